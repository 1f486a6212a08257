"""Whole-app test of the Team view: members added and removed through
commands and through the view's own buttons show up without a reload, and so
do a question between members and the changes of a member's turn. A member
added in the view starts its agent (a fake Claude Code) in its own terminal,
or leaves again when that terminal cannot start; a task's text and what it
waits for are saved together or not at all."""

import json
import os
import shutil
import sqlite3
import subprocess
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from real_claude import CLAUDE, answer_offline
from tarn_app import TARN_IDE, TarnApp, wait_until
from workspace_app_test import Window, git, sample_repo

FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes")


class TeamView(unittest.TestCase):
    def setUp(self):
        self.app = TarnApp()
        root, home = self.app.root, self.app.env["HOME"]
        bin_dir = os.path.join(root, "bin")
        os.makedirs(bin_dir)
        os.symlink(os.path.abspath(os.path.join(FAKES, "claude")), os.path.join(bin_dir, "claude"))
        self.app.env["PATH"] = bin_dir + ":/usr/bin:/bin"
        # Terminals run login shells, which set PATH anew: the user's profile puts the agent on it.
        with open(os.path.join(home, ".profile"), "w", encoding="utf-8") as f:
            f.write(f'export PATH="{bin_dir}:$PATH"\n')
        self.app.env.update({
            "CLAUDE_CONFIG_DIR": os.path.join(root, "claude-config"),
            "CODEX_HOME": os.path.join(root, "codex-home"),
            "OPENCODE_CONFIG_DIR": os.path.join(root, "opencode-config"),
        })
        self.repo = sample_repo(home)
        self.app.start()
        self.addCleanup(self.app.stop)
        self.w = Window(self.app)

    def open_worktree(self, branch="main"):
        """Registers the project, loads the page anew and selects the worktree of `branch`."""
        ok, repo = self.app.invoke("add_repo", {"path": self.repo, "folderId": None})
        self.assertTrue(ok, repo)
        d = self.app.driver
        d.refresh()
        wait_until(lambda: d.execute_script("return document.readyState === 'complete'"))
        # The worktree list comes from git, which a busy machine slows down.
        self.w.click(".worktree-row .worktree-select span", branch, timeout=45)
        wait_until(lambda: d.find_elements(
            By.XPATH, f"//li[contains(@class,'worktree-row') and @aria-current='true']//span[text()='{branch}']"))
        self.w.find("[data-team-view] .team-empty", timeout=20)

    def add(self, worktree, role, **extra):
        member = {"kind": "agent", "role": role, "harness": None, "parentId": None, "orchestrator": False,
                  "task": "", "acceptance": "", "dependsOn": [], "worktree": worktree, "sessionId": None}
        member.update(extra)
        ok, added = self.app.invoke("team_add_member", {"member": member})
        self.assertTrue(ok, added)
        return added

    def snapshot_member(self, role):
        ok, snapshot = self.app.invoke("team_snapshot", {})
        self.assertTrue(ok, snapshot)
        return next((m for m in snapshot["members"] if m["role"] == role), None)

    def open_add_member(self):
        """Opens the dialog a member is added in, from the Team's Add member button."""
        self.w.click("[data-team-view] .team-head button", "Add member")
        return self.w.dialog("New member")

    def add_in_the_view(self, role, opened=False):
        if not opened:
            self.open_add_member()
        self.w.find('[data-team-view] input[aria-label="Role of the new member"]').send_keys(role)
        self.w.click('[data-team-view] .team-add button[type="submit"]', "Add member")

    def keep_question_and_report(self, asker, target):
        """Writes what the orchestration keeps, as a second writer of app.db:
        a question between two members, and a report with its turn's changes."""
        path = os.path.join(self.app.env["XDG_DATA_HOME"], "dev.tarn.tarn-ide", "app.db")
        now = int(time.time())
        changes = {"startedAt": now - 60, "endedAt": now, "shared": False, "truncated": False,
                   "files": [{"path": "src/login.ts", "originalPath": None, "kind": "modified"}]}
        db = sqlite3.connect(path, timeout=20)
        try:
            db.execute("PRAGMA foreign_keys = ON")
            with db:
                db.execute("INSERT INTO team_queries (id, worktree, asker_id, target_id, state, question, created_at)"
                           " VALUES ('q-1', ?, ?, ?, 'waiting', 'Which branch should I use?', ?)",
                           (self.repo, asker, target, now))
                db.execute("INSERT INTO team_messages (id, member_id, kind, body, created_at, work_item_id)"
                           " VALUES ('report-1', ?, 'done', 'Fixed the login', ?, ?)", (target, now, target))
                db.execute("INSERT INTO team_turn_changes (message_id, changes) VALUES ('report-1', ?)",
                           (json.dumps(changes),))
        finally:
            db.close()

    def roles(self):
        return self.app.driver.execute_script(
            "return [...document.querySelectorAll('[data-team-view] [data-member-role]')]"
            ".map((e) => e.dataset.memberRole)")

    def test_view_follows_members_added_and_removed(self):
        w, d = self.w, self.app.driver
        # The project is registered before the page loads its workspace; the
        # Team part below then runs on that one page, never reloaded.
        ok, repo = self.app.invoke("add_repo", {"path": self.repo, "folderId": None})
        self.assertTrue(ok, repo)
        d.refresh()
        wait_until(lambda: d.execute_script("return document.readyState === 'complete'"))
        # The worktree list comes from git, which a busy machine slows down.
        w.click(".worktree-row .worktree-select", timeout=45)
        w.find("[data-team-view] .team-empty", timeout=20)
        d.execute_script("window.__sameTeamPage = true")

        ok, lead = self.app.invoke("team_add_member", {"member": {
            "kind": "agent", "role": "Lead", "harness": None, "parentId": None, "orchestrator": True,
            "task": "", "acceptance": "", "dependsOn": [], "worktree": self.repo, "sessionId": None}})
        self.assertTrue(ok, lead)
        wait_until(lambda: self.roles() == ["Lead"])

        # A person adds a worker in the view and puts it under the lead, through the worker's menu.
        self.add_in_the_view("Reviewer")
        wait_until(lambda: self.roles() == ["Lead", "Reviewer"])
        w.click('button[aria-label="Actions for Reviewer"]')
        w.click(".menu-sub summary", "Move under")
        w.click('[role="menuitemradio"]', "Lead")
        row = f'[data-member-id="{lead["id"]}"] .team-children [data-member-role="Reviewer"]'
        w.wait_text(row, "Done when:", part=True)

        # The lead asks the reviewer; the reviewer's turn ends with a report. The
        # rows show with the next "team-changed", here from opening the lead again.
        reviewer = w.find(row).get_attribute("data-member-id")
        self.keep_question_and_report(lead["id"], reviewer)
        ok, _ = self.app.invoke("team_set_expanded", {"memberId": lead["id"], "expanded": True})
        self.assertTrue(ok)
        question = '[data-team-view] .team-question[data-query-id="q-1"]'
        w.wait_text(question, "Lead asked Reviewer: Which branch should I use?", part=True)
        w.wait_attribute(".team-question-state", "textContent", "waiting", within=question)
        w.wait_text(f'[data-member-id="{reviewer}"] .team-last', "done: Fixed the login", part=True)
        w.click(f'[data-member-id="{reviewer}"] .team-last button', "Show changes")
        w.wait_attribute(f'[data-member-id="{reviewer}"] [data-turn-file="src/login.ts"]', "textContent",
                         "modified src/login.ts")

        # The lead leaves through a command: its worker stays, as a root.
        ok, answer = self.app.invoke("team_dismiss_member", {"memberId": lead["id"]})
        self.assertEqual((ok, answer), (True, None))
        wait_until(lambda: self.roles() == ["Reviewer"])
        w.choose("Actions for Reviewer", "Dismiss")
        w.find("[data-team-view] .team-empty")
        ok, snapshot = self.app.invoke("team_snapshot", {})
        self.assertEqual((ok, snapshot["members"]), (True, []))
        self.assertTrue(d.execute_script("return window.__sameTeamPage === true"), "the page never reloaded")


    def test_a_member_added_in_the_view_starts_its_agent_or_leaves_when_it_cannot(self):
        w = self.w
        # Claude Code is on: Tarn's hooks are in its settings.
        ok, hooks = self.app.invoke("install_hooks", {"harness": "claude"})
        self.assertTrue(ok, hooks)
        gone = os.path.join(os.path.dirname(self.repo), "sample-worktrees", "gone")
        git("-C", self.repo, "worktree", "add", "-q", "-b", "gone", gone)
        self.open_worktree()

        self.open_add_member()
        w.wait_value('[data-team-view] select[aria-label="Agent of the new member"]', "claude", timeout=15)
        self.add_in_the_view("Builder", opened=True)
        w.wait_terminal_line("claude fake ready", timeout=60)
        builder = wait_until(lambda: (m := self.snapshot_member("Builder")) and m["sessionId"] and m)
        self.assertEqual(builder["harness"], "claude")
        ok, terminals = self.app.invoke("list_terminals")
        self.assertTrue(ok, terminals)
        self.assertEqual([(t["id"], t["worktreePath"], t["command"]) for t in terminals],
                         [(builder["sessionId"], self.repo, "claude")])
        # Its row names it as its tab does, with its agent's status.
        builder_row = '[data-team-view] [data-member-role="Builder"]'
        w.wait_text(f"{builder_row} .team-terminal", terminals[0]["title"] or terminals[0]["command"])
        wait_until(lambda: w.find(f"{builder_row} :is(.team-terminal-state, .agent-badge)").get_attribute("textContent")
                   in ("running", "idle", "Working", "Needs you"))
        # Started, the member is in: its dialog closes, and the next one starts empty.
        w.no_dialog()
        self.open_add_member()
        w.wait_value('input[aria-label="Role of the new member"]', "")
        w.click('[role="dialog"] button', "Cancel")
        w.no_dialog()

        # A worktree whose folder went away cannot hold a terminal: the member goes again, and the person is told why.
        w.click(".worktree-row .worktree-select span", "gone")
        w.find("[data-team-view] .team-empty", timeout=20)
        shutil.rmtree(gone)
        self.add_in_the_view("Ghost")
        w.wait_toast("Could not start Ghost, so it left the team again", f"working directory does not exist: {gone}",
                     timeout=20)
        wait_until(lambda: self.snapshot_member("Ghost") is None)
        w.find("[data-team-view] .team-empty")
        w.wait_value('input[aria-label="Role of the new member"]', "Ghost")
        ok, terminals = self.app.invoke("list_terminals")
        self.assertEqual([t["id"] for t in terminals if t["running"]], [builder["sessionId"]])

    def test_a_task_change_whose_dependencies_are_refused_saves_nothing(self):
        w = self.w
        self.open_worktree()
        lead = self.add(self.repo, "Lead", orchestrator=True)
        builder = self.add(self.repo, "Builder", parentId=lead["id"], task="Build it")
        self.add(self.repo, "Tester", parentId=lead["id"], task="Test it", dependsOn=[builder["id"]])
        row = '[data-member-role="Builder"]'
        w.find(row)

        # The person gives the builder a new task that waits for the tester, which already waits for it.
        w.choose("Actions for Builder", "Edit task", within=row)
        text = w.find('textarea[aria-label="Task of Builder"]')
        text.clear()
        text.send_keys("Build it twice")
        w.find(".team-waits label", "Tester", within=row).find_element(By.CSS_SELECTOR, "input").click()
        w.click("button", "Save task", within=row)
        w.find(".toast .toast-description", "a task cannot wait for itself, or for a task that waits for it")
        stored = self.snapshot_member("Builder")
        self.assertEqual((stored["task"], stored["dependsOn"]), ("Build it", []))
        w.wait_text('[data-member-role="Builder"] .team-task', "Task: Build it", part=True)

        # Without the wait the same text is saved.
        w.find(".team-waits label", "Tester", within=row).find_element(By.CSS_SELECTOR, "input").click()
        w.click("button", "Save task", within=row)
        wait_until(lambda: self.snapshot_member("Builder")["task"] == "Build it twice")
        self.assertEqual(self.snapshot_member("Builder")["dependsOn"], [])

        # A bot made from a terminal joins the team from the Team's actions, under its name.
        made = subprocess.run([TARN_IDE, "bot", "create", "--name", "Ana", "--instructions", "-"], input="Help.",
                              env=self.app.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(made.returncode, 0, made.stderr)
        w.choose("Team actions", "Add a bot")
        dialog = w.dialog("Add a bot")
        w.wait_value('select[aria-label="Bot to add"]', "ana", within=dialog)
        w.click('button[type="submit"]', "Add bot", within=dialog)
        w.no_dialog()
        wait_until(lambda: "Ana" in self.roles())
        bot = self.snapshot_member("Ana")
        self.assertEqual((bot["kind"], bot["botId"], bot["worktree"]), ("bot", "ana", self.repo))


class RealClaudeMember(unittest.TestCase):
    """A member's terminal with the real Claude Code, answered by the fake model server."""

    def setUp(self):
        self.assertTrue(os.path.exists(CLAUDE), "scripts/setup installs the real claude")
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        root, env = self.app.root, self.app.env
        bin_dir = os.path.join(root, "bin")
        os.makedirs(bin_dir)
        os.symlink(os.path.realpath(CLAUDE), os.path.join(bin_dir, "claude"))
        env["PATH"] = bin_dir + ":/usr/bin:/bin"
        with open(os.path.join(env["HOME"], ".profile"), "w", encoding="utf-8") as f:
            f.write(f'export PATH="{bin_dir}:$PATH"\n')
        self.repo = os.path.realpath(sample_repo(env["HOME"]))
        answer_offline(self, env, root, self.repo)
        self.app.start()
        self.w = Window(self.app)

    def screen_shows(self, text, timeout):
        try:
            wait_until(lambda: any(text in r for r in self.w.terminal_rows()), timeout=timeout)
        except AssertionError:
            rows = [r.rstrip() for r in self.w.terminal_rows() if r.strip()]
            raise AssertionError(f"the terminal does not show {text!r} but {rows}") from None

    def test_the_row_and_the_tab_follow_claude_code_back_to_the_shell(self):
        w, app = self.w, self.app
        ok, hooks = app.invoke("install_hooks", {"harness": "claude"})
        self.assertTrue(ok, hooks)
        ok, repo = app.invoke("add_repo", {"path": self.repo, "folderId": None})
        self.assertTrue(ok, repo)
        app.driver.refresh()
        w.click(".worktree-row .worktree-select span", "main", timeout=45)
        w.find("[data-team-view] .team-empty", timeout=20)

        w.click("[data-team-view] .team-head button", "Add member")
        w.dialog("New member")
        w.wait_value('[data-team-view] select[aria-label="Agent of the new member"]', "claude", timeout=15)
        w.find('[data-team-view] input[aria-label="Role of the new member"]').send_keys("Builder")
        w.click('[data-team-view] .team-add button[type="submit"]', "Add member")
        self.screen_shows("shift+tab to cycle", 90)
        row = '[data-team-view] [data-member-role="Builder"]'
        state = f"{row} :is(.team-terminal-state, .agent-badge)"
        w.wait_text(f"{row} .team-terminal", "claude")
        w.wait_read(state, lambda el: el.get_attribute("textContent"), lambda t: t in ("running", "idle"))
        w.wait_text('.terminal-tab [role="tab"]', "claude")

        # The person leaves Claude Code; its shell shows its prompt again.
        w.type_in_terminal("/exit")
        self.screen_shows("/exit", 15)
        w.type_in_terminal(Keys.ENTER)
        last_row = lambda: ([r.strip() for r in w.terminal_rows() if r.strip()] or [""])[-1]  # noqa: E731
        self.assertTrue(wait_until(lambda: last_row().endswith(("#", "$")), timeout=30), last_row())
        w.wait_text(f"{row} .team-terminal-state", "agent exited", timeout=20)
        ok, terminals = app.invoke("list_terminals", {})
        self.assertTrue(ok, terminals)
        self.assertEqual([(t["harness"], t["agentStatus"], t["running"]) for t in terminals], [(None, None, True)])
        w.wait_text(f"{row} .team-terminal", terminals[0]["shell"])
        w.wait_text('.terminal-tab [role="tab"]', terminals[0]["shell"])


if __name__ == "__main__":
    unittest.main()
