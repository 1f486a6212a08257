"""Whole-app test of an agent on an SSH host: the real Claude Code, started
from the new-terminal menu in a terminal of an SSH worktree, runs on the host
against a fake model server on the host's loopback; its hooks, which the
host's server put in place, turn its badge on the desktop Working, then
Needs you at its permission prompt, and Done once the approved command has
run and its turn ends. A turn that ends while the desktop is closed shows
Done on the next start: the host kept the hook for the terminal, and the
agent's next turn reaches the new desktop too."""

import os
import subprocess
import sys
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from tarn_app import TarnApp, kill_processes_under, wait_until
from workspace_app_test import Window
import host_claude
import ssh_host

HERE = os.path.dirname(os.path.abspath(__file__))
MODEL = os.path.join(HERE, "..", "fakes", "fake_model_server.py")

# Keeps every badge text the worktree row shows, in order, however briefly.
RECORD_BADGES = """
window.__badges = [];
const note = () => {
  const badge = document.querySelector('.worktree-row .agent-badge');
  const text = badge ? badge.textContent : '';
  if (window.__badges[window.__badges.length - 1] !== text) window.__badges.push(text);
};
new MutationObserver(note).observe(document.body, {subtree: true, childList: true, characterData: true});
"""


HOME_KEYS = ("HOME", "TARN_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "PATH", "CLAUDE_CONFIG_DIR")


class AgentOnAnSshHost(unittest.TestCase):
    def setUp(self):
        ssh_host.need_host(self)
        self.root, self.host, self.repo = host_claude.start_host(self, "tarn-ssh-agent-")
        self.app = app = self.start_app(TarnApp())
        host_claude.open_host_project(self, app, self.repo)
        app.driver.refresh()
        self.w = Window(app)

    def start_app(self, app, like=None):
        if like is not None:
            app.env.update({k: like.env[k] for k in HOME_KEYS})
            return self.launch(app)
        host_claude.prepare_desktop(app, self.host)
        return self.launch(app)

    def launch(self, app):
        app.start()
        self.addCleanup(app.stop)
        self.addCleanup(kill_processes_under, app.env["TARN_HOME"])
        return app

    def start_model(self, *options):
        """The model answers on the host's own loopback, which the desktop cannot reach; the host's shells learn
        its address from their start-up file."""
        model = self.host.run_inside(sys.executable, MODEL, *options, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(model.stdout.close)
        self.addCleanup(model.kill)
        port = int(model.stdout.readline())
        with open(os.path.join(self.host.home, ".bashrc"), "w", encoding="utf-8") as f:
            f.write(f"export ANTHROPIC_BASE_URL=http://127.0.0.1:{port} ANTHROPIC_AUTH_TOKEN=x "
                    "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1\n")

    def open_worktree(self):
        wait_until(lambda: next((b for b in self.app.driver.find_elements(By.CSS_SELECTOR, ".worktree-row .worktree-select")
                                 if "SSH · Build box" in b.get_attribute("textContent")), None), timeout=60).click()

    def start_claude(self):
        """Starts Claude Code from the menu and sends it a prompt."""
        self.open_worktree()
        self.app.driver.execute_script(RECORD_BADGES)
        self.w.new_terminal_item("Claude Code").click()
        self.w.find(".xterm-rows", timeout=60)
        self.wait_screen("? for shortcuts", timeout=90)
        self.w.type_in_terminal("proceed")
        self.wait_screen("proceed")
        self.w.type_in_terminal(Keys.ENTER)

    def badge(self):
        return self.app.driver.execute_script(
            "const b = document.querySelector('.worktree-row .agent-badge'); return b ? b.textContent : null")

    def wait_badge(self, text, timeout=60):
        try:
            wait_until(lambda: self.badge() == text, timeout=timeout)
        except AssertionError:
            self.fail(f"the badge shows {self.badge()!r}, not {text!r}; the terminal shows {self.screen()}")

    def wait_screen(self, text, timeout=30):
        try:
            wait_until(lambda: any(text in r for r in self.w.terminal_rows()), timeout=timeout)
        except AssertionError:
            raise AssertionError(f"the terminal does not show {text!r} but {self.screen()}") from None

    def screen(self):
        return [r.rstrip() for r in self.w.terminal_rows() if r.strip()]

    def test_claude_code_on_the_host_moves_its_badge_on_the_desktop(self):
        self.start_model("--bash", "touch made")
        self.start_claude()
        w = self.w
        self.wait_badge("Needs you")
        self.wait_screen("Do you want to proceed?")
        badges = self.app.driver.execute_script("return window.__badges")
        self.assertIn("Working", badges)
        self.assertLess(badges.index("Working"), badges.index("Needs you"))

        # The prompt ignores keys for a moment after it shows: the choice is pressed until the command runs.
        made = os.path.join(self.repo, "made")
        for _ in range(15):
            w.type_in_terminal("1")
            try:
                wait_until(lambda: os.path.exists(made), timeout=2)
                break
            except AssertionError:
                pass
        self.assertTrue(os.path.exists(made), self.screen())
        self.wait_badge("Done")
        badges = self.app.driver.execute_script("return window.__badges")
        self.assertLess(badges.index("Needs you"), len(badges) - 1, badges)
        self.assertEqual(self.app.driver.execute_script(
            "return document.querySelector('.terminal-tab .agent-badge')?.textContent ?? null"), "Done")
        # The hooks that did it are the ones the host's server put in place, in the host's settings.
        with open(os.path.join(self.host.home, ".claude", "settings.json"), encoding="utf-8") as f:
            self.assertIn("--agent-hook claude", f.read())

    def relays_running(self):
        """Hook relays of the host's server still at work."""
        found = 0
        for name in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{name}/cmdline", "rb") as f:
                    words = f.read().split(b"\0")
            except OSError:
                continue
            found += words[0].startswith(self.host.home.encode()) and b"--agent-hook" in words
        return found

    def test_a_turn_that_ends_while_the_desktop_is_closed_shows_done_on_the_next_start(self):
        answer = os.path.join(self.root, "answer")
        stopped = os.path.join(self.root, "stopped")
        # A hook of the host's own beside Tarn's tells the test when the turn has ended.
        host_claude.write_json(os.path.join(self.host.home, ".claude", "settings.json"),
                   {"hooks": {"Stop": [{"hooks": [{"type": "command", "command": f"touch '{stopped}'"}]}]}})
        self.start_model("--gate", answer)
        self.start_claude()
        self.wait_badge("Working")
        self.app.shell("automation.request_close", {"window": "main"})
        self.assertEqual(self.app.wait_exit(timeout=30), 0)

        # The model answers and the turn ends while no desktop listens: the host keeps its hook.
        open(answer, "w").close()
        wait_until(lambda: os.path.exists(stopped), timeout=60)
        wait_until(lambda: not self.relays_running(), timeout=30)
        self.app = self.start_app(TarnApp(), like=self.app)
        self.w = Window(self.app)
        self.wait_badge("Done")
        self.open_worktree()
        self.wait_screen("Done.")

        # Its hooks reach the new session's hub as well.
        self.app.driver.execute_script(RECORD_BADGES)
        self.w.type_in_terminal("again")
        self.wait_screen("again")
        self.w.type_in_terminal(Keys.ENTER)
        # Seen once shown, the badge had gone; the new turn brings it back.
        wait_until(lambda: self.app.driver.execute_script("return window.__badges")[-2:] == ["Working", "Done"],
                   timeout=60)


if __name__ == "__main__":
    unittest.main()
