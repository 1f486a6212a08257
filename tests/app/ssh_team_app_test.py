"""Whole-app test of a Team on an SSH host, against a private sshd in its own
network namespace with the real tarn-server that the desktop installs there:
a fake Claude Code started in a worktree on the host is made its Team's
orchestrator, hands a task to a worker that gets a worktree and a terminal of
its own on the host, the desktop shows the worker's terminal and its state,
and the worker's branch is landed on the orchestrator's branch on the host
with a merge commit; the same worker also outlives a restart of the desktop
and lands after it."""

import json
import os
import shutil
import tempfile
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from team_steps import TeamSteps
from tarn_app import TarnApp, kill_processes_under, wait_until
from workspace_app_test import Window, git, sample_repo, without_prompt
import ssh_host

FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes")
HOME_KEYS = ("HOME", "TARN_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "PATH", "CLAUDE_CONFIG_DIR")


def worktree_id(checkout):
    return "tarn-ssh://" + checkout["id"]


class TeamOnAnSshHost(TeamSteps, unittest.TestCase):
    def setUp(self):
        ssh_host.need_host(self)
        self.root = tempfile.mkdtemp(prefix="tarn-ssh-team-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.log_path = os.path.join(self.root, "agents.jsonl")
        # The fake agents on the host carry out the directives of their prompts.
        self.host = ssh_host.SshHost(self.root, {"TARN_FAKE_SCRIPTED": "1", "TARN_FAKE_LOG": self.log_path})
        self.addCleanup(self.host.stop)
        host_bin = os.path.join(self.host.home, "bin")
        os.symlink(os.path.realpath(os.path.join(FAKES, "claude")), os.path.join(host_bin, "claude"))
        # Terminals on the host run login shells, which set PATH anew: the profile puts the agent on it.
        with open(os.path.join(self.host.home, ".profile"), "w", encoding="utf-8") as f:
            f.write(f'export PATH="{host_bin}:$PATH"\n')
        # The host account's own git identity, for the merge made there.
        with open(os.path.join(self.host.home, ".gitconfig"), "w", encoding="utf-8") as f:
            f.write("[user]\n\tname = Host User\n\temail = host@localhost\n")
        self.repo = os.path.realpath(sample_repo(os.path.join(self.host.home, "web")))
        self.main_head = git("-C", self.repo, "rev-parse", "main")

        self.app = self.start_app(TarnApp())

        ok, host = self.app.invoke("remote_host_save",
                                   {"id": None, "label": "Build box", "alias": "buildbox", "serverDirectory": None})
        self.assertTrue(ok, host)
        ok, checkout = self.app.invoke("remote_project_import", {"hostId": host["id"], "path": self.repo,
                                                                 "scopeId": None})
        self.assertTrue(ok, checkout)
        self.team_worktree = worktree_id(checkout)
        self.app.driver.refresh()
        self.w = Window(self.app)

    def start_app(self, app, like=None):
        if like is None:
            home = app.env["HOME"]
            self.host.add_alias(home, "buildbox")
            # The new-terminal menu offers the agents this computer has and Tarn uses.
            os.symlink(os.path.realpath(os.path.join(FAKES, "claude")), os.path.join(home, "bin", "claude"))
            app.env["PATH"] = os.path.join(home, "bin") + ":" + os.environ["PATH"]
            app.env["CLAUDE_CONFIG_DIR"] = os.path.join(app.root, "claude-config")
        else:
            app.env.update({k: like.env[k] for k in HOME_KEYS})
        app.start()
        self.addCleanup(app.stop)
        self.addCleanup(kill_processes_under, app.env["TARN_HOME"])
        return app

    def terminals(self):
        ok, listed = self.app.invoke("list_terminals")
        self.assertTrue(ok, listed)
        return listed

    def turn_ended(self):
        """The agent on the screen finished its turn and waits for the next prompt."""
        rows = [without_prompt(r) for r in self.w.terminal_rows() if r.strip()]
        return bool(rows) and rows[-1] == "Done."

    def worktree_row(self, text, timeout=60):
        d = self.app.driver
        return wait_until(lambda: next((b for b in d.find_elements(By.CSS_SELECTOR, ".worktree-row .worktree-select")
                                        if text in b.get_attribute("textContent")), None), timeout=timeout)

    def delegate_to_a_builder(self):
        """An orchestrator on the host hands a task to a worker that waits for the file `self.gate`;
        answers the orchestrator's terminal, the worker's member id, its worktree and its checkout on the host."""
        w = self.w
        self.turn_on_claude_code_and_coordination()
        self.worktree_row("SSH · Build box").click()
        w.find("[data-team-view] .team-empty", timeout=30)
        self.start_claude_code_from_the_menu()
        orchestrator = self.terminals()[0]
        self.assertEqual((orchestrator["worktreePath"], orchestrator["command"]), (self.team_worktree, "claude"))

        # The agent on the host joined the worktree's Team; the person makes it the orchestrator.
        lead = self.member("Claude Code")
        w.choose("Actions for Claude Code", "Orchestrator", role="menuitemcheckbox", within=lead)
        wait_until(lambda: self.text(self.member("Claude Code"), ".team-kind") == "orchestrator")

        # It hands a task to a new worker in a worktree of its own on the host.
        self.gate = os.path.join(self.root, "go-on")
        task = f"@wait-file {self.gate} ;; @write result.txt built ;; @commit Build the result ;; @report done wrote result.txt"
        task_file = os.path.join(self.root, "build.task")
        with open(task_file, "w", encoding="utf-8") as f:
            f.write(task + "\n")
        delegate = f"@delegate Builder new {task_file} ;; @check 120"
        w.type_in_terminal(delegate + Keys.ENTER)

        builder_id = w.find('[data-member-role="Claude Code"] .team-children [data-member-role="Builder"]',
                            timeout=60).get_attribute("data-member-id")
        # Its tools answered: the worker started in a new worktree on the host.
        branch = "tarn-task-" + builder_id[:8]
        calls = self.entries(orchestrator["id"], "tool", 2)
        self.assertEqual([(c["tool"], c["code"]) for c in calls[:2]],
                         [("tarn_member_add", 0), ("tarn_worker_start", 0)], calls)
        wait_until(lambda: self.text(self.member("Builder"), ".team-worker") == "worker running", timeout=60)
        self.wait_member_text("Builder", ".team-state", "running")
        w.wait_text("[data-team-workers]", "Workers: 1 running")
        started = json.loads(calls[1]["out"])
        worker_worktree = started["worktree"]
        self.assertEqual(started, {"memberId": builder_id, "agent": "claude", "worktree": worker_worktree})
        self.assertTrue(worker_worktree.startswith("tarn-ssh://"), worker_worktree)
        ok, checkouts = self.app.invoke("remote_checkouts")
        self.assertTrue(ok, checkouts)
        on_host = next(c["checkout"] for c in checkouts if worktree_id(c) == worker_worktree)
        self.assertEqual((on_host["path"], on_host["branch"]),
                         (os.path.join(os.path.dirname(self.repo), branch), branch))
        self.assertEqual(git("-C", on_host["path"], "branch", "--show-current"), branch)

        # The desktop shows the worker's worktree and its terminal on the host, running its command line.
        worker = next(t for t in self.terminals() if t["worktreePath"] == worker_worktree)
        self.assertTrue(worker["running"])
        self.assertRegex(worker["command"], r'^claude -- "\$\(cat \S+\)"$')
        self.worktree_row(branch).click()
        # Its tab reads the command line, and its badge shows the agent on the host at work on the task.
        tab = '.terminal-tab [role="tab"]'
        w.wait_text(".agent-badge", "Working", within=tab, timeout=30)
        w.wait_text(tab, worker["command"] + "Working")
        w.wait_terminal_line("claude fake ready", timeout=60)
        return orchestrator, builder_id, worker_worktree, on_host

    def report_and_land(self, orchestrator, builder_id, worker_worktree, on_host, restarted=False):
        """The worker goes on, reports and is landed by the orchestrator: the merge happens on the host."""
        w, d = self.w, self.app.driver
        branch = on_host["branch"]
        self.worktree_row("SSH · Build box").click()
        with open(self.gate, "w", encoding="utf-8") as f:
            f.write("go\n")
        wait_until(lambda: self.text(self.member("Builder"), ".team-worker") == "worker done", timeout=90)
        self.wait_member_text("Builder", ".team-state", "done")
        self.wait_member_text("Builder", ".team-last-text", "done: wrote result.txt")
        w.wait_text("[data-team-workers]", "Workers: 1 done")
        w.click('[data-member-role="Builder"] .team-last button', "Show changes")
        w.find('[data-member-role="Builder"] [data-turn-file="result.txt"]', "committed result.txt")
        calls = self.entries(orchestrator["id"], "tool", 3)
        if restarted:
            # The quit cut its waiting check short. Idle at its prompt on the host, the
            # orchestrator gets the report typed in as a local one would; a check then finds nothing new.
            self.assertEqual([calls[2][k] for k in ("tool", "code", "err")],
                             ["tarn_check", 1, "The Tarn desktop did not answer. Check the connection."])
            prompts = self.entries(orchestrator["id"], "prompt", 2)
            self.assertTrue(prompts[1]["pasted"], prompts)
            self.assertIn(builder_id, prompts[1]["text"])
            self.assertTrue(prompts[1]["text"].endswith("\nwrote result.txt"), prompts)
            wait_until(self.turn_ended, timeout=30)
            w.type_in_terminal("@check 0" + Keys.ENTER)
        # The report reached the orchestrator once: its waiting check got it (its screen on the desktop
        # shows it), or else the paste did.
        first = 3 if restarted else 2
        calls = self.entries(orchestrator["id"], "tool", first + 1)
        self.assertEqual(json.loads(calls[first]["out"])["messages"],
                         [] if restarted else [{"kind": "done", "memberId": builder_id, "body": "wrote result.txt"}])
        if not restarted:
            wait_until(lambda: '"body":"wrote result.txt"' in self.screen_text(), timeout=30)
        wait_until(self.turn_ended, timeout=30)

        # The orchestrator stops and lands the worker: the merge happens on the host.
        w.type_in_terminal("@stop Builder ;; @land Builder ;; @check 0" + Keys.ENTER)
        calls = self.entries(orchestrator["id"], "tool", first + 4)[first:]
        self.assertEqual([(c["tool"], c["code"]) for c in calls],
                         [("tarn_check", 0), ("tarn_worker_stop", 0), ("tarn_worker_land", 0), ("tarn_check", 0)], calls)
        self.assertEqual(json.loads(calls[2]["out"]), {"memberId": "Builder", "landed": f"merged {branch}"})
        wait_until(lambda: not any(t["worktreePath"] == worker_worktree and t["running"] for t in self.terminals()),
                   timeout=30)

        worker_head = git("-C", on_host["path"], "rev-parse", "HEAD")
        parents = git("-C", self.repo, "rev-list", "--parents", "-n", "1", "HEAD").split()
        self.assertEqual(len(parents), 3, parents)
        self.assertEqual(parents[1:], [self.main_head, worker_head])
        self.assertEqual(git("-C", self.repo, "branch", "--show-current"), "main")
        with open(os.path.join(self.repo, "result.txt"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "built\n")
        # The orchestrator's screen told of the landing, and its worktree's history shows the merge on top.
        wait_until(lambda: f'"landed":"merged {branch}"' in self.screen_text(), timeout=30)
        self.wait_member_text("Builder", ".team-worker", "worker done")
        subjects = lambda: d.execute_script(  # noqa: E731
            "return [...document.querySelectorAll('.history .commit-subject')].map((e) => e.textContent)")
        wait_until(lambda: subjects()[:3] == [git("-C", self.repo, "log", "-1", "--format=%s"), "Build the result",
                                              "Start"], timeout=30)
        self.assertTrue(subjects()[0].startswith(f"Merge commit '{worker_head}'"), subjects())

    def test_a_worker_on_the_host_starts_reports_and_lands_there(self):
        self.report_and_land(*self.delegate_to_a_builder())

    def test_a_worker_on_the_host_outlives_a_restart_of_the_desktop_and_lands_after_it(self):
        orchestrator, builder_id, worker_worktree, on_host = self.delegate_to_a_builder()
        # The desktop quits while the worker waits; the host keeps both agents running.
        self.app.shell("automation.request_close", {"window": "main"})
        self.assertEqual(self.app.wait_exit(timeout=30), 0)
        self.app = self.start_app(TarnApp(), like=self.app)
        self.w = Window(self.app)
        # Both terminals rejoin their sessions on the host.
        running = lambda: sorted((t["worktreePath"], t["id"] == orchestrator["id"])  # noqa: E731
                                 for t in self.terminals() if t["running"])
        wait_until(lambda: running() == sorted([(self.team_worktree, True), (worker_worktree, False)]), timeout=60)
        self.worktree_row("SSH · Build box").click()
        # Its Team still shows the worker at work, as the host still runs it.
        wait_until(lambda: self.text(self.member("Builder"), ".team-worker") == "worker running", timeout=60)
        self.wait_member_text("Builder", ".team-state", "running")
        self.report_and_land(orchestrator, builder_id, worker_worktree, on_host, restarted=True)


if __name__ == "__main__":
    unittest.main()
