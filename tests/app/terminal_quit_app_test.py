"""Whole-app test of daemon-held terminals across a quit: the quit dialog,
"Keep them running", the rejoin with scrollback at the next start, and
"End them"; agent tabs keep their names and their places across the restart;
a SIGTERM ends the desktop through its exit steps and keeps the terminals;
a one-task worker's terminal is closed by the next start or by the quit."""

import glob
import json
import os
import re
import signal
import tempfile
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from browser_app_test import FAKE_HOST, lay_engine, start_in_sample_worktree
from tarn_app import TARN_IDE, TarnApp, kill_processes_under, wait_until
from workspace_app_test import Window, sample_repo

HOME_KEYS = ("HOME", "TARN_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "CLAUDE_CONFIG_DIR")
FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes")
HOOK_EVENTS = ("SessionStart", "UserPromptSubmit", "PreToolUse", "PermissionRequest", "Notification",
               "PostToolUse", "Stop", "SessionEnd")
# The label of each tab, without its badge.
TAB_LABELS = """return [...document.querySelectorAll('.terminal-tab [role="tab"]')]
  .map((b) => b.childNodes[0] ? b.childNodes[0].textContent : '')"""
# The badge of the newest tab.
LAST_BADGE = """const b = [...document.querySelectorAll('.terminal-tab')].pop()?.querySelector('.agent-badge');
  return b ? b.textContent : null"""


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


class KeepAndEnd(unittest.TestCase):
    def start(self, home_from=None):
        app = TarnApp()
        if home_from is not None:
            app.env.update({k: home_from.env[k] for k in HOME_KEYS if k in home_from.env})
        self.addCleanup(app.stop)
        return app

    def tearDown(self):
        # Nothing the runs left behind outlives the test: the daemon and its
        # shells carry the test's own TARN_HOME.
        kill_processes_under(getattr(self, "home", None) or "/nonexistent")

    def invoke(self, app, command, args=None):
        reply = app.call("tarnInvoke", {"command": command, "args": args or {}})
        self.assertTrue(reply["ok"], (command, reply))
        return json.loads(reply["json"])

    def shell_pid(self, w, tag):
        # Output rows only: the typed line holds "$$", not digits.
        w.type_in_terminal(f"echo {tag}-$$" + Keys.ENTER)
        row = w.wait_terminal_line_matching(rf"{tag}-(\d+)")
        return int(re.fullmatch(rf"{tag}-(\d+)", row).group(1))

    def close_with(self, app, w, sessions_text, choice):
        app.shell("automation.request_close", {"window": "main"})
        dialog = w.dialog("Close Tarn?")
        w.wait_text('[role="dialog"] .dialog-description', sessions_text, shown=True)
        w.click_closing("button", choice, within=dialog)
        self.assertEqual(app.wait_exit(timeout=20), 0)

    def with_daemon(self, app):
        self.home = app.env["TARN_HOME"]
        os.makedirs(self.home)
        with open(os.path.join(self.home, "config.json"), "w", encoding="utf-8") as f:
            json.dump({"terminal": {"ptyDaemon": True}}, f)

    def test_agent_tabs_keep_their_names_and_places_after_keep_them_running(self):
        first = self.start()
        self.with_daemon(first)
        # A fresh Claude Code configuration: hooks, but no "projects" folder yet.
        config = os.path.join(first.root, "claude-config")
        first.env["CLAUDE_CONFIG_DIR"] = config
        os.makedirs(config)
        hook = f"'{os.path.abspath(TARN_IDE)}' --agent-hook claude"
        with open(os.path.join(config, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"hooks": {e: [{"hooks": [{"type": "command", "command": hook}]}] for e in HOOK_EVENTS}}, f)
        repo = sample_repo(first.env["HOME"])
        first.start()
        self.invoke(first, "add_repo", {"path": repo, "folderId": None})
        first.driver.refresh()
        w = Window(first)

        # Agent tabs until their ids are out of opening order, so id order cannot pass for it.
        opened = []
        while len(opened) < 3 or opened == sorted(opened):
            n = len(opened) + 1
            w.click("button.terminal-new", "New shell")
            new_id = wait_until(lambda: next((t["id"] for t in self.invoke(first, "list_terminals")
                                              if t["id"] not in opened), None))
            opened.append(new_id)
            wait_until(lambda: first.driver.execute_script(
                "const s = document.querySelector('.terminal-screen'); return s && s.dataset.terminalId") == new_id)
            w.type_in_terminal(f"{os.path.abspath(os.path.join(FAKES, 'claude'))} --resume task-{n} 'fix it'"
                               + Keys.ENTER)
            # Its status shows the hooks arrived, so the title is being followed.
            wait_until(lambda: first.driver.execute_script(LAST_BADGE) == "Needs you", timeout=30)
            # Claude Code writes its transcript below "projects" once prompted.
            folder = os.path.join(config, "projects", "-repo")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, f"task-{n}.jsonl"), "a", encoding="utf-8") as f:
                f.write(json.dumps({"type": "custom-title", "customTitle": f"Task {n}"}) + "\n")
            wait_until(lambda: first.driver.execute_script(TAB_LABELS)[-1] == f"Task {n}", timeout=15)
        names = [f"Task {i + 1}" for i in range(len(opened))]
        self.assertEqual(first.driver.execute_script(TAB_LABELS), names)

        self.close_with(first, w, f"{len(opened)} terminals are still running in the background.",
                        "Keep them running")
        second = self.start(home_from=first)
        second.start()
        listed = wait_until(lambda: [t for t in self.invoke(second, "list_terminals") if t["running"]] or None)
        self.assertEqual([t["id"] for t in listed], opened)
        self.assertEqual([t["title"] for t in listed], names)
        wait_until(lambda: second.driver.execute_script(TAB_LABELS) == names, timeout=15)

    def test_keep_running_rejoins_with_scrollback_then_end_them_ends_them(self):
        first = self.start()
        self.with_daemon(first)
        repo = sample_repo(first.env["HOME"])
        first.start()
        self.invoke(first, "add_repo", {"path": repo, "folderId": None})
        first.driver.refresh()
        w = Window(first)

        w.click("button.terminal-new", "New shell")
        w.find(".xterm-rows")
        w.type_in_terminal("echo first-$((6*7))" + Keys.ENTER)
        w.wait_terminal_line("first-42")
        pid_one = self.shell_pid(w, "one")
        w.click("button.terminal-new", "New shell")
        wait_until(lambda: len(first.driver.find_elements(By.CSS_SELECTOR, ".terminal-tab")) == 2)
        wait_until(lambda: not any(r.strip() == "first-42" for r in w.terminal_rows()))
        w.type_in_terminal("echo second-$((6*7))" + Keys.ENTER)
        w.wait_terminal_line("second-42")
        pid_two = self.shell_pid(w, "two")
        self.assertEqual(self.invoke(first, "pty_daemon_status")["sessions"], 2)

        self.close_with(first, w, "2 terminals are still running in the background.", "Keep them running")
        self.assertTrue(alive(pid_one) and alive(pid_two))

        second = self.start(home_from=first)
        second.start()
        w = Window(second)
        rejoined = wait_until(lambda: [t for t in self.invoke(second, "list_terminals") if t["running"]] or None)
        self.assertEqual(len(rejoined), 2)
        self.assertEqual({os.path.realpath(t["worktreePath"]) for t in rejoined}, {os.path.realpath(repo)})
        wait_until(lambda: len(second.driver.find_elements(By.CSS_SELECTOR, '.terminal-tab [role="tab"]')) == 2)
        # Each tab shows what its shell printed before the restart, and answers.
        seen = set()
        for i in range(2):
            tabs = second.driver.find_elements(By.CSS_SELECTOR, '.terminal-tab [role="tab"]')
            tabs[i].click()
            wait_until(lambda: tabs[i].get_attribute("aria-selected") == "true")
            # The other tab's screen may still be drawn for a moment.
            left = {"first-42", "second-42"} - seen
            line = wait_until(lambda: next((r.strip() for r in w.terminal_rows() if r.strip() in left), None),
                              timeout=15)
            seen.add(line)
            w.type_in_terminal(f"echo back-$((40+{i}))" + Keys.ENTER)
            w.wait_terminal_line(f"back-{40 + i}")
        self.assertEqual(seen, {"first-42", "second-42"})
        self.assertTrue(alive(pid_one) and alive(pid_two), "the shells were rejoined, not started again")

        self.close_with(second, w, "2 terminals are still running in the background.", "End them")
        wait_until(lambda: not alive(pid_one) and not alive(pid_two), timeout=15)

    def test_sigterm_runs_the_exit_steps_and_keeps_the_daemons_terminals(self):
        app = self.start()
        self.with_daemon(app)
        lay_engine(app.env["TARN_HOME"], FAKE_HOST)
        w = start_in_sample_worktree(self, app)
        w.click("button.terminal-new", "New shell")
        w.find(".xterm-rows")
        pid = self.shell_pid(w, "kept")
        # A browser page starts the engine host, with its run folder in shared memory.
        w.click("[data-browser-panel] button.browser-new", "New page")
        base = "/dev/shm" if os.path.isdir("/dev/shm") else tempfile.gettempdir()
        # The run folders live in one private folder of the user's.
        run_folders = lambda: glob.glob(os.path.join(base, f"tarn-browser-{os.geteuid()}",
                                                     f"tarn-browser-{app.process.pid}-*"))
        wait_until(lambda: run_folders() or None, timeout=40)

        app.process.send_signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(timeout=20), 0)
        self.assertEqual(app.log().count("exit steps finished"), 1)
        self.assertEqual(run_folders(), [])
        # No one was asked: the terminals stay, as "Keep them running" leaves them.
        self.assertTrue(alive(pid))

    def record_one_task_workers(self, app, ids):
        # The bots' registry of one-task workers, beside the bots folder.
        path = os.path.join(app.env["TARN_HOME"], "bot-one-task-terminals.json")
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(sorted(ids), f)
        return path

    def new_shell(self, app, w, tag):
        known = {t["id"] for t in self.invoke(app, "list_terminals")}
        w.click("button.terminal-new", "New shell")
        new_id = wait_until(lambda: next((t["id"] for t in self.invoke(app, "list_terminals")
                                          if t["id"] not in known), None))
        wait_until(lambda: app.driver.execute_script(
            "const s = document.querySelector('.terminal-screen'); return s && s.dataset.terminalId") == new_id)
        w.find(".xterm-rows")
        return new_id, self.shell_pid(w, tag)

    def test_a_one_task_worker_outlives_neither_a_restart_nor_the_quit(self):
        first = self.start()
        self.with_daemon(first)
        w = start_in_sample_worktree(self, first)
        worker, worker_pid = self.new_shell(first, w, "worker")
        other, other_pid = self.new_shell(first, w, "other")
        registry = self.record_one_task_workers(first, [worker])
        # A run that never reached its exit steps leaves both in the daemon.
        first.process.kill()
        first.process.wait(timeout=20)
        self.assertTrue(alive(worker_pid) and alive(other_pid))

        second = self.start(home_from=first)
        second.start()
        wait_until(lambda: not alive(worker_pid), timeout=20)
        running = wait_until(lambda: [t["id"] for t in self.invoke(second, "list_terminals") if t["running"]] or None)
        self.assertEqual(running, [other])
        self.assertTrue(alive(other_pid), "a terminal nobody recorded is rejoined")
        with open(registry, encoding="utf-8") as f:
            self.assertEqual(json.load(f), [])

        w = Window(second)
        w.click(".worktree-row .worktree-select", timeout=30)
        wait_until(lambda: len(second.driver.find_elements(By.CSS_SELECTOR, '.terminal-tab [role="tab"]')) == 1)
        late, late_pid = self.new_shell(second, w, "late")
        self.record_one_task_workers(second, [late])
        self.close_with(second, w, "2 terminals are still running in the background.", "Keep them running")
        wait_until(lambda: not alive(late_pid), timeout=20)
        self.assertTrue(alive(other_pid), "the quit keeps every other terminal")
        with open(registry, encoding="utf-8") as f:
            self.assertEqual(json.load(f), [])


if __name__ == "__main__":
    unittest.main()
