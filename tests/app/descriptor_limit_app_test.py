"""Whole-app test of the descriptor limit: the start raises the soft limit to
the hard one, and with both at 512 the window keeps answering while in-process
terminals take what the limit allows and the rest are refused (1,024 and twice
the terminals show the same, at twice the time)."""

import json
import os
import unittest

from selenium.webdriver.common.keys import Keys

from tarn_app import TarnApp, kill_processes_under
from workspace_app_test import Window, sample_repo

REFUSAL = "could not start the terminal: Tarn has run out of file descriptors"


def open_files_limits(pid):
    """The soft and hard "Max open files" of a process, as the kernel lists them."""
    with open(f"/proc/{pid}/limits", encoding="utf-8") as f:
        for line in f:
            if line.startswith("Max open files"):
                return tuple(line[len("Max open files"):].split()[:2])
    return None


class DescriptorLimit(unittest.TestCase):
    def start(self, nofile, daemon=False):
        app = TarnApp(prefix=["prlimit", f"--nofile={nofile}"])
        self.addCleanup(app.stop)
        home = app.env["TARN_HOME"]
        self.addCleanup(kill_processes_under, home)
        os.makedirs(home)
        # The daemon off unless asked for: every terminal is opened in the desktop process.
        with open(os.path.join(home, "config.json"), "w", encoding="utf-8") as f:
            json.dump({"terminal": {"ptyDaemon": daemon}}, f)
        return app

    def open_shell(self, app):
        """Starts `app` with the sample project and opens a shell in its window."""
        repo = sample_repo(app.env["HOME"])
        app.start()
        ok, _ = app.invoke("add_repo", {"path": repo, "folderId": None})
        self.assertTrue(ok)
        app.driver.refresh()
        w = Window(app)
        w.click("button.terminal-new", "New shell")
        return w

    def test_the_window_runs_with_its_soft_limit_raised_to_the_hard_one(self):
        app = self.start("256:4096")
        app.start()
        self.assertEqual(open_files_limits(app.process.pid), ("4096", "4096"))

    def test_a_shell_starts_with_the_soft_limit_the_window_started_with(self):
        # The raised limit is for Tarn's own descriptors: a program in a terminal
        # starts with the session's, as it would outside (select() breaks past 1,024).
        for daemon in (True, False):
            with self.subTest(daemon=daemon):
                app = self.start("256:4096", daemon)
                try:
                    w = self.open_shell(app)
                    # The variable that carries the limit between Tarn's processes stays among them.
                    w.type_in_terminal("echo soft-$(ulimit -Sn)-hard-$(ulimit -Hn)-${TARN_CHILDREN_NOFILE-unset}"
                                       + Keys.ENTER)
                    w.wait_terminal_line("soft-256-hard-4096-unset")
                finally:
                    app.stop()

    def test_at_a_limit_that_cannot_be_raised_every_terminal_command_answers(self):
        app = self.start("512:512")
        w = self.open_shell(app)
        w.type_in_terminal("echo first-$((6*7))" + Keys.ENTER)
        w.wait_terminal_line("first-42")

        # The rest open in another folder, so their tabs leave the screen its size.
        elsewhere = os.path.join(app.root, "elsewhere")
        os.makedirs(elsewhere)
        created, refusals = [], []
        for _ in range(149):
            ok, answer = app.invoke("create_terminal",
                                    {"worktreePath": elsewhere, "command": None, "cols": 80, "rows": 24})
            if ok:
                created.append(answer["id"])
            else:
                refusals.append(answer["message"])
        # Each terminal holds a few descriptors: fewer than ten leave room for this many.
        self.assertGreater(len(created), 45)
        self.assertGreater(len(refusals), 0)

        ok, listed = app.invoke("list_terminals")
        self.assertTrue(ok, listed)
        self.assertEqual(len(listed), len(created) + 1)
        # A person asking for one more is told why, and the open shell still answers.
        w.click("button.terminal-new", "New shell")
        w.find(".toast .toast-description", REFUSAL, timeout=15)
        w.type_in_terminal("echo still-$((40+2))" + Keys.ENTER)
        w.wait_terminal_line("still-42")

        for id in created:
            ok, answer = app.invoke("close_terminal", {"id": id})
            self.assertTrue(ok, answer)
        ok, listed = app.invoke("list_terminals")
        self.assertEqual(len(listed), 1)
        self.assertEqual(set(refusals), {REFUSAL})


if __name__ == "__main__":
    unittest.main()
