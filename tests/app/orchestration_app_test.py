"""Whole-app test of orchestration as a person follows it in the Team view: a
fake Claude Code started from the new-terminal menu is made its worktree's
orchestrator, hands a task to a worker that gets a worktree and a terminal of
its own, hears the worker's report once, and lands the worker's branch on its
own branch with a merge commit; a worker kept running across a quit with
"Keep them running" goes on, reports and lands after the restart."""

import json
import os
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from team_steps import TeamSteps
from tarn_app import TarnApp, kill_processes_under, wait_until
from workspace_app_test import Window, git, sample_repo

FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes")
SAME_HOME = ("HOME", "TARN_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "PATH", "CLAUDE_CONFIG_DIR", "CODEX_HOME",
             "OPENCODE_CONFIG_DIR", "TARN_FAKE_SCRIPTED", "TARN_FAKE_LOG")


class TeamViewApp(TeamSteps, unittest.TestCase):
    # Terminals in the terminal daemon, which can outlive the desktop.
    pty_daemon = False

    def setUp(self):
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        root, home = self.app.root, self.app.env["HOME"]
        bin_dir = os.path.join(root, "bin")
        os.makedirs(bin_dir)
        os.symlink(os.path.abspath(os.path.join(FAKES, "claude")), os.path.join(bin_dir, "claude"))
        self.app.env["PATH"] = bin_dir + ":/usr/bin:/bin"
        # Terminals run login shells, which set PATH anew: the user's profile puts the agent on it.
        with open(os.path.join(home, ".profile"), "w", encoding="utf-8") as f:
            f.write(f'export PATH="{bin_dir}:$PATH"\n')
        self.log_path = os.path.join(root, "agents.jsonl")
        self.app.env.update({
            "CLAUDE_CONFIG_DIR": os.path.join(root, "claude-config"),
            "CODEX_HOME": os.path.join(root, "codex-home"),
            "OPENCODE_CONFIG_DIR": os.path.join(root, "opencode-config"),
            # The fake agents carry out the directives of their prompts.
            "TARN_FAKE_SCRIPTED": "1",
            "TARN_FAKE_LOG": self.log_path,
        })
        self.repo = sample_repo(home)
        git("-C", self.repo, "config", "user.name", "Tarn Test")
        git("-C", self.repo, "config", "user.email", "test@example.invalid")
        # The orchestrator works on a feature branch of its own, not on the primary worktree.
        self.team_worktree = os.path.join(os.path.dirname(self.repo), "sample-worktrees", "feature-login")
        git("-C", self.repo, "worktree", "add", "-q", "-b", "feature/login", self.team_worktree)
        self.main_head = git("-C", self.repo, "rev-parse", "main")
        if self.pty_daemon:
            os.makedirs(self.app.env["TARN_HOME"])
            with open(os.path.join(self.app.env["TARN_HOME"], "config.json"), "w", encoding="utf-8") as f:
                json.dump({"terminal": {"ptyDaemon": True}}, f)
            self.addCleanup(kill_processes_under, self.app.env["TARN_HOME"])
        self.app.start()
        reply = self.app.call("tarnInvoke", {"command": "add_repo", "args": {"path": self.repo, "folderId": None}})
        self.assertTrue(reply["ok"], reply)
        self.app.driver.refresh()
        self.w = Window(self.app)
        # The worktree list comes from git, which a busy machine slows down.
        self.w.find(".worktree-row .worktree-select span", "feature/login", timeout=45)

    def session_size(self, session):
        """(cols, rows) a session runs at: what its screen takes when it attaches."""
        snapshot = self.app.terminal_snapshot(session)
        return [snapshot["cols"], snapshot["rows"]]

    def select_worktree(self, branch):
        self.w.click(".worktree-row .worktree-select span", branch)
        wait_until(lambda: self.app.driver.find_elements(
            By.XPATH, f"//li[contains(@class,'worktree-row') and @aria-current='true']//span[text()='{branch}']"))

    def terminals(self):
        return json.loads(self.app.call("tarnInvoke", {"command": "list_terminals", "args": {}})["json"])


class OrchestrationInTheTeamView(TeamViewApp):
    def test_a_worker_starts_reports_once_and_lands_while_the_team_view_follows(self):
        w, d = self.w, self.app.driver
        self.turn_on_claude_code_and_coordination()
        self.select_worktree("feature/login")
        w.find("[data-team-view] .team-empty")
        self.start_claude_code_from_the_menu()
        orchestrator = json.loads(self.app.call("tarnInvoke", {"command": "list_terminals", "args": {}})["json"])[0]
        self.assertEqual((orchestrator["worktreePath"], orchestrator["command"]), (self.team_worktree, "claude"))

        # The agent joined the worktree's Team; the person makes it the orchestrator and opens it.
        lead = self.member("Claude Code")
        self.wait_member_text("Claude Code", ".team-kind", "agent")
        w.choose("Actions for Claude Code", "Orchestrator", role="menuitemcheckbox", within=lead)
        wait_until(lambda: self.text(self.member("Claude Code"), ".team-kind") == "orchestrator")
        w.click('[aria-label="Open Claude Code"]')
        w.find('[aria-label="Close Claude Code"]')

        # The person asks the orchestrator to hand a task to a new worker in a
        # worktree of its own, and to wait for its report.
        gate = os.path.join(self.app.root, "go-on")
        task = f"@wait-file {gate} ;; @write result.txt built ;; @commit Build the result ;; @report done wrote result.txt"
        task_file = os.path.join(self.app.root, "build.task")
        with open(task_file, "w", encoding="utf-8") as f:
            f.write(task + "\n")
        delegate = f"@delegate Builder new {task_file} ;; @check 120"
        w.type_in_terminal(delegate + Keys.ENTER)

        # The worker shows under the orchestrator with its task and done-when line, running.
        builder = '[data-member-role="Claude Code"] .team-children [data-member-role="Builder"]'
        builder_id = w.find(builder, timeout=60).get_attribute("data-member-id")
        w.wait_text(".team-task", f"Task: {task}", within=builder, part=True)
        w.wait_text(".team-task", "Done when: the task's own report", within=builder, part=True)
        wait_until(lambda: self.text(self.member("Builder"), ".team-worker") == "worker running", timeout=30)
        self.wait_member_text("Builder", ".team-state", "running")
        w.wait_text("[data-team-workers]", "Workers: 1 running")

        # Its tools answered: the member was added and its worker started in the new worktree.
        branch = "tarn-task-" + builder_id[:8]
        calls = self.entries(orchestrator["id"], "tool", 2)
        worker_worktree = json.loads(calls[1]["out"])["worktree"]
        self.assertEqual([c["code"] for c in calls[:2]], [0, 0], calls)
        self.assertEqual(json.loads(calls[1]["out"]), {"memberId": builder_id, "agent": "claude", "worktree": worker_worktree})
        self.assertNotEqual(worker_worktree, self.team_worktree)
        self.assertEqual(git("-C", worker_worktree, "branch", "--show-current"), branch)

        # The new worktree shows in the sidebar with the worker's terminal, 120x32,
        # running the command line built for it.
        w.find(".worktree-row .worktree-select span", branch, timeout=30)
        terminals = json.loads(self.app.call("tarnInvoke", {"command": "list_terminals", "args": {}})["json"])
        worker = next(t for t in terminals if t["worktreePath"] == worker_worktree)
        self.assertTrue(worker["running"])
        self.assertRegex(worker["command"], r'^claude -- "\$\(cat \S+\)"$')
        self.assertEqual(self.session_size(worker["id"]), [120, 32])
        self.select_worktree(branch)
        # Its tab reads the command line, and its badge shows the agent at work on the task.
        tab = '.terminal-tab [role="tab"]'
        w.wait_text(".agent-badge", "Working", within=tab, timeout=30)
        w.wait_text(tab, worker["command"] + "Working")
        w.wait_terminal_line("claude fake ready", timeout=30)

        # The worker goes on and reports: its state changes in the orchestrator's Team.
        self.select_worktree("feature/login")
        self.wait_member_text("Builder", ".team-worker", "worker running")
        with open(gate, "w", encoding="utf-8") as f:
            f.write("go\n")
        wait_until(lambda: self.text(self.member("Builder"), ".team-worker") == "worker done", timeout=60)
        self.wait_member_text("Builder", ".team-state", "done")
        self.wait_member_text("Builder", ".team-last-text", "done: wrote result.txt")
        w.wait_text("[data-team-workers]", "Workers: 1 done")
        w.click('[data-member-role="Builder"] .team-last button', "Show changes")
        w.find('[data-member-role="Builder"] [data-turn-file="result.txt"]', "committed result.txt")

        # The orchestrator's check got the report, and its screen shows it.
        calls = self.entries(orchestrator["id"], "tool", 3)
        self.assertEqual(calls[2]["tool"], "tarn_check")
        check = json.loads(calls[2]["out"])
        self.assertEqual(check["messages"], [{"kind": "done", "memberId": builder_id, "body": "wrote result.txt"}])
        wait_until(lambda: '"body":"wrote result.txt"' in self.screen_text(), timeout=30)
        w.wait_terminal_line("Done.", timeout=30)

        # Then the person has it stop and land the worker, and check again.
        land = "@stop Builder ;; @land Builder ;; @check 0"
        w.type_in_terminal(land + Keys.ENTER)
        calls = self.entries(orchestrator["id"], "tool", 6)
        self.assertEqual([c["tool"] for c in calls],
                         ["tarn_member_add", "tarn_worker_start", "tarn_check", "tarn_worker_stop",
                          "tarn_worker_land", "tarn_check"])
        self.assertEqual([c["code"] for c in calls], [0] * 6, calls)
        self.assertEqual(json.loads(calls[4]["out"]), {"memberId": "Builder", "landed": f"merged {branch}"})
        # The report reached the orchestrator once: the next check had nothing new,
        # and no digest was pasted into its terminal.
        self.assertEqual(json.loads(calls[5]["out"])["messages"], [])
        prompts = self.entries(orchestrator["id"], "prompt", 2)
        self.assertEqual([(p["text"], p["pasted"]) for p in prompts], [(delegate, False), (land, False)])

        # The worker's terminal ended, and the Team still shows the task done.
        wait_until(lambda: not any(
            t["worktreePath"] == worker_worktree and t["running"]
            for t in json.loads(self.app.call("tarnInvoke", {"command": "list_terminals", "args": {}})["json"])),
            timeout=30)
        self.wait_member_text("Builder", ".team-worker", "worker done")

        # The orchestrator's branch has a merge commit whose second parent is the worker's commit.
        worker_head = git("-C", worker_worktree, "rev-parse", "HEAD")
        parents = git("-C", self.team_worktree, "rev-list", "--parents", "-n", "1", "HEAD").split()
        self.assertEqual(len(parents), 3, parents)
        self.assertEqual(parents[2], worker_head)
        self.assertEqual(git("-C", self.team_worktree, "branch", "--show-current"), "feature/login")
        with open(os.path.join(self.team_worktree, "result.txt"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "built\n")
        self.assertEqual(git("-C", self.repo, "rev-parse", "main"), self.main_head)
        # The orchestrator's screen told of the landing, and its worktree's history shows the merge on top.
        wait_until(lambda: f'"landed":"merged {branch}"' in self.screen_text(), timeout=30)
        subjects = lambda: d.execute_script(  # noqa: E731
            "return [...document.querySelectorAll('.history .commit-subject')].map((e) => e.textContent)")
        wait_until(lambda: subjects()[:2] == [f"Merge commit '{worker_head}' into feature/login", "Build the result"],
                   timeout=30)


class AWorkerKeptRunningAcrossAQuit(TeamViewApp):
    pty_daemon = True

    def test_a_worker_kept_running_across_a_quit_goes_on_reports_and_lands_after_the_restart(self):
        w = self.w
        self.turn_on_claude_code_and_coordination()
        self.select_worktree("feature/login")
        w.find("[data-team-view] .team-empty")
        self.start_claude_code_from_the_menu()
        orchestrator = self.terminals()[0]
        w.choose("Actions for Claude Code", "Orchestrator", role="menuitemcheckbox", within=self.member("Claude Code"))
        wait_until(lambda: self.text(self.member("Claude Code"), ".team-kind") == "orchestrator")

        # The orchestrator hands a task to a worker and waits for its report; the worker waits for the file.
        gate = os.path.join(self.app.root, "go-on")
        task = f"@wait-file {gate} ;; @write result.txt built ;; @commit Build the result ;; @report done wrote result.txt"
        task_file = os.path.join(self.app.root, "build.task")
        with open(task_file, "w", encoding="utf-8") as f:
            f.write(task + "\n")
        w.type_in_terminal(f"@delegate Builder new {task_file} ;; @check 120" + Keys.ENTER)
        builder_id = w.find('[data-member-role="Builder"]', timeout=60).get_attribute("data-member-id")
        branch = "tarn-task-" + builder_id[:8]
        calls = self.entries(orchestrator["id"], "tool", 2)
        self.assertEqual([(c["tool"], c["code"]) for c in calls[:2]],
                         [("tarn_member_add", 0), ("tarn_worker_start", 0)], calls)
        worker_worktree = json.loads(calls[1]["out"])["worktree"]
        wait_until(lambda: self.text(self.member("Builder"), ".team-worker") == "worker running", timeout=30)
        ids = sorted(t["id"] for t in self.terminals())

        # The person quits while the orchestrator waits in its check and keeps both agents running.
        self.app.shell("automation.request_close", {"window": "main"})
        dialog = w.dialog("Close Tarn?")
        w.wait_text('[role="dialog"] .dialog-description', "2 terminals are still running in the background.",
                    shown=True)
        w.click_closing("button", "Keep them running", within=dialog)
        self.assertEqual(self.app.wait_exit(timeout=30), 0)

        first = self.app
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        self.app.env.update({k: first.env[k] for k in SAME_HOME})
        self.app.start()
        self.w = w = Window(self.app)
        wait_until(lambda: sorted(t["id"] for t in self.terminals() if t["running"]) == ids, timeout=60)
        self.select_worktree("feature/login")
        # The worker still runs in its Team: the quit did not fail it.
        wait_until(lambda: self.text(self.member("Builder"), ".team-worker") == "worker running", timeout=60)
        self.wait_member_text("Builder", ".team-state", "running")

        # It goes on and reports; the idle orchestrator gets the report by itself.
        with open(gate, "w", encoding="utf-8") as f:
            f.write("go\n")
        wait_until(lambda: self.text(self.member("Builder"), ".team-worker") == "worker done", timeout=60)
        self.wait_member_text("Builder", ".team-last-text", "done: wrote result.txt")
        calls = self.entries(orchestrator["id"], "tool", 3)
        self.assertEqual([calls[2][k] for k in ("tool", "code")], ["tarn_check", 1], calls)
        pasted = wait_until(lambda: [p for p in self.entries(orchestrator["id"], "prompt", 1)
                                     if p["pasted"] and builder_id in p["text"]], timeout=60)
        self.assertIn("wrote result.txt", pasted[0]["text"])

        # The orchestrator stops and lands the worker.
        self.select_worktree("feature/login")
        wait_until(lambda: w.terminal_rows() and "Done." in "".join(w.terminal_rows()), timeout=30)
        w.type_in_terminal("@stop Builder ;; @land Builder" + Keys.ENTER)
        calls = self.entries(orchestrator["id"], "tool", 5)[3:]
        self.assertEqual([(c["tool"], c["code"]) for c in calls], [("tarn_worker_stop", 0), ("tarn_worker_land", 0)],
                         calls)
        self.assertEqual(json.loads(calls[1]["out"]), {"memberId": "Builder", "landed": f"merged {branch}"})
        parents = git("-C", self.team_worktree, "rev-list", "--parents", "-n", "1", "HEAD").split()
        self.assertEqual(len(parents), 3, parents)
        self.assertEqual(parents[2], git("-C", worker_worktree, "rev-parse", "HEAD"))


if __name__ == "__main__":
    unittest.main()
