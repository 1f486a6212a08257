"""Whole-app soak: the window idles past the time WebKit keeps an unused
message context, with and without a shell's output polls parked, reloads, and
gains and loses worktrees and shells; the app stays up throughout and ends
cleanly. TARN_SOAK_SECONDS lengthens the run (the default keeps it short
enough for every test run)."""

import os
import signal
import subprocess
import time
import unittest

from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from tarn_app import TarnApp, wait_until
from workspace_app_test import Window, sample_repo

SOAK_SECONDS = float(os.environ.get("TARN_SOAK_SECONDS", "50"))
# Longer than the ~10 s after which WebKit drops an idle message context.
IDLE_SECONDS = 12


class SoakWindow(Window):
    """Lists here re-render as worktrees come and go: an element replaced
    while it is read is looked up again."""

    def find(self, css, text=None, within=None, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            try:
                return super().find(css, text, within, max(0.1, deadline - time.monotonic()))
            except StaleElementReferenceException:
                if time.monotonic() > deadline:
                    raise


class Soak(unittest.TestCase):
    def setUp(self):
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        self.repo = sample_repo(self.app.env["HOME"])
        self.app.start()
        ok, answer = self.app.invoke("add_repo", {"path": self.repo, "folderId": None})
        self.assertTrue(ok, answer)
        self.repo_id = answer["id"]
        self.reload()

    def reload(self):
        self.app.driver.refresh()
        wait_until(lambda: self.app.driver.execute_script(
            "return document.readyState === 'complete' && !!window.__TARN_WINDOW_LABEL__"))
        self.w = SoakWindow(self.app)
        self.w.find(".project-row .row-name", "sample", timeout=45)

    def assert_alive(self):
        code = self.app.process.poll()
        if code is not None:
            self.fail(f"tarn-ide ended with {code}{self.signal_name(code)}: {self.app.stderr()[-4000:]}")

    @staticmethod
    def signal_name(code):
        return f" ({signal.Signals(-code).name})" if code < 0 else ""

    def idle(self):
        """No input for a spell: the app must still be running at its end."""
        try:
            code = self.app.process.wait(timeout=IDLE_SECONDS)
        except subprocess.TimeoutExpired:  # still running, as it should be
            return
        self.fail(f"tarn-ide ended while idle with {code}{self.signal_name(code)}: {self.app.stderr()[-4000:]}")

    def new_worktree(self, name):
        w = self.w

        def open_dialog():
            try:
                project = w.find(".project-row .row-name", "sample")
                project.find_element(By.XPATH, "ancestor::div[contains(@class,'row-head')]") \
                    .find_element(By.CSS_SELECTOR, '[aria-label="New worktree"]').click()
                return True
            except StaleElementReferenceException:
                return False
        wait_until(open_dialog)
        dialog = w.dialog("New worktree")
        w.find('[role="option"]', "main", within=dialog)
        dialog.find_element(By.CSS_SELECTOR, 'input[placeholder="feature/login"]').send_keys(name)
        w.click('button[type="submit"]', "Create worktree", within=dialog)
        return w.find(".worktree-row .worktree-select span", name, timeout=30)

    def worktree_path(self, name):
        ok, worktrees = self.app.invoke("list_worktrees", {"repoId": self.repo_id})
        self.assertTrue(ok, worktrees)
        return next(t["path"] for t in worktrees if t.get("branch") == name)

    def terminals(self):
        ok, terminals = self.app.invoke("list_terminals", {})
        self.assertTrue(ok, terminals)
        return terminals

    def session_screen(self, name):
        """What the backend holds of the screen of worktree `name`'s shell, read on a channel of its own."""
        path = self.worktree_path(name)
        session = next(t["id"] for t in self.terminals() if t["worktreePath"] == path)
        return self.app.terminal_snapshot(session).get("data", "")

    def why_missing(self, name, line, typed):
        """Whether `line` reaches the page late or not at all, whether a redraw
        shows what the page holds but did not draw, and whether the shell got
        the keys. The session's own screen is read last: that attach takes the
        session's output from the page."""
        w = self.w
        try:
            w.wait_terminal_line(line, timeout=60)
            told = f"the row came late, {time.monotonic() - typed:.1f} s after the keys"
        except AssertionError:
            told = f"the row had not come {time.monotonic() - typed:.0f} s after the keys"
            size = self.app.driver.get_window_size()
            self.app.driver.set_window_size(size["width"] - 40, size["height"] - 40)
            try:
                w.wait_terminal_line(line, timeout=10)
                told += ", and a resize of the window drew it"
            except AssertionError:
                told += ", nor did a resize of the window draw it"
        return (f"{told}; the page shows session {self.shown_session()!r}; "
                f"its session's own screen ends {self.session_screen(name)[-600:]!r}")

    def shown_session(self):
        return self.app.driver.execute_script(
            "return document.querySelector('[data-terminal]')?.dataset.terminalId ?? null")

    def test_idle_reloads_and_churn_leave_the_app_running(self):
        try:
            self.soak()
        except Exception:
            # A driver call that failed because the app died says less than its
            # end, which may take a moment (a core is being written).
            try:
                self.app.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                pass
            self.assert_alive()
            raise

    def soak(self):
        w = self.w
        # No shell yet, so nothing polls: WebKit drops its idle message context.
        self.idle()
        self.assert_alive()
        started = time.monotonic()
        cycle = 0
        while cycle < 2 or time.monotonic() - started < SOAK_SECONDS:
            cycle += 1
            name = f"soak-{cycle}"
            # A worktree and a shell in it, made as a person makes them.
            self.new_worktree(name).click()
            w.click("button.terminal-new", "New shell")
            w.find(".xterm-rows")
            w.type_in_terminal(f"echo {name}-$((40+2))" + Keys.ENTER)
            w.wait_terminal_line(f"{name}-42")

            # Idle with the shell's output polls parked; output after it still arrives.
            self.idle()
            w.type_in_terminal(f"echo {name}-after-$((6*7))" + Keys.ENTER)
            typed = time.monotonic()
            try:
                w.wait_terminal_line(f"{name}-after-42")
            except AssertionError as missing:
                raise AssertionError(f"{missing}; {self.why_missing(name, f'{name}-after-42', typed)}") from None
            self.assert_alive()

            if cycle % 2 == 0:
                # A reload drops the page's listeners and channels mid-life.
                self.reload()
                self.idle()
                self.assert_alive()

            # Churn: the previous cycle's shell and worktree go.
            if cycle > 1:
                old = f"soak-{cycle - 1}"
                old_path = self.worktree_path(old)
                for terminal in self.terminals():
                    if terminal["worktreePath"] == old_path:
                        ok, answer = self.app.invoke("close_terminal", {"id": terminal["id"]})
                        self.assertTrue(ok, answer)
                ok, answer = self.app.invoke("remove_worktree",
                                             {"repoId": self.repo_id, "worktreePath": old_path, "force": True})
                self.assertTrue(ok, answer)
                ok, worktrees = self.app.invoke("list_worktrees", {"repoId": self.repo_id})
                self.assertNotIn(old_path, [t["path"] for t in worktrees])
            self.assert_alive()

        # The window closes with a shell still running: its session ends with
        # the app, which exits cleanly.
        self.assertTrue(any(t["running"] for t in self.terminals()))
        self.app.post("tarnShell", {"op": "automation.request_close", "args": {"window": "main"}})
        code = self.app.wait_exit(timeout=30)
        self.assertEqual(code, 0, f"exit {code}{self.signal_name(code)}: {self.app.stderr()[-4000:]}")


if __name__ == "__main__":
    unittest.main()
