"""Whole-app test of agent status: a fake Claude Code started in a Tarn
terminal runs its hook commands, the relay posts them to the hub, and the
worktree's badge, the terminal tab and the sidebar counts follow. The tool
command line works inside that terminal. An approved command reads Working
while it runs, and a kept terminal shows its agent's status after a restart.
The real Claude Code's Done stays on its shown tab after a restart, whatever
focus reports the screen sends it, until the person types there."""

import json
import os
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from real_claude import CLAUDE, answer_offline
from tarn_app import TARN_IDE, TarnApp, kill_processes_under, wait_until
from workspace_app_test import Window, sample_repo

HERE = os.path.dirname(os.path.abspath(__file__))
FAKES = os.path.join(HERE, "..", "fakes")
EVENTS = ("SessionStart", "UserPromptSubmit", "PreToolUse", "PermissionRequest", "Notification",
          "PostToolUse", "Stop", "SessionEnd")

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


HOME_KEYS = ("HOME", "TARN_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "CLAUDE_CONFIG_DIR")


class AgentStatus(unittest.TestCase):
    def setUp(self):
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        config = os.path.join(self.app.root, "claude-config")
        self.app.env["CLAUDE_CONFIG_DIR"] = config
        self.tool_wait = os.path.join(self.app.root, "tool-may-end")
        self.app.env["TARN_FAKE_AGENT_TOOL_WAIT"] = self.tool_wait
        command = f"'{os.path.abspath(TARN_IDE)}' --agent-hook claude"
        hooks = {event: [{"hooks": [{"type": "command", "command": command}]}] for event in EVENTS}
        os.makedirs(config)
        with open(os.path.join(config, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"hooks": hooks}, f)
        # Terminals live in the daemon, so that they can be kept across a quit.
        os.makedirs(self.app.env["TARN_HOME"])
        with open(os.path.join(self.app.env["TARN_HOME"], "config.json"), "w", encoding="utf-8") as f:
            json.dump({"terminal": {"ptyDaemon": True}}, f)
        self.repo = sample_repo(self.app.env["HOME"])
        self.app.start()
        ok, answer = self.app.invoke("add_repo", {"path": self.repo, "folderId": None})
        self.assertTrue(ok, answer)
        self.app.driver.refresh()
        self.w = Window(self.app)

    def tearDown(self):
        # The daemon and the shells it kept carry the test's own TARN_HOME.
        kill_processes_under(self.app.env["TARN_HOME"])

    def start_fake_claude(self):
        self.w.find(".worktree-row")
        self.app.driver.execute_script(RECORD_BADGES)
        self.w.click("button.terminal-new", "New shell")
        self.w.find(".xterm-rows")
        self.w.type_in_terminal(os.path.abspath(os.path.join(FAKES, "claude")) + " 'fix it'" + Keys.ENTER)
        self.assertTrue(wait_until(lambda: self.badge() == "Needs you", timeout=30), self.badge())
        self.w.wait_terminal_line("Allow Bash? (y/n)")

    def badge(self):
        return self.app.driver.execute_script(
            "const b = document.querySelector('.worktree-row .agent-badge'); return b ? b.textContent : null")

    def wait_collapsed_summary(self, expected):
        """Collapses the project, waits until its summary reads `expected`, and opens it again."""
        self.w.click(".project-row .row-toggle")
        self.w.wait_attribute(".project-row .summary", "textContent", expected)
        self.w.click(".project-row .row-toggle")
        self.w.find(".worktree-row")

    def test_fake_claude_moves_the_badge_and_the_counts(self):
        self.start_fake_claude()
        badges = self.app.driver.execute_script("return window.__badges")
        self.assertIn("Working", badges)
        self.assertLess(badges.index("Working"), badges.index("Needs you"))
        self.w.wait_attribute(".terminal-tab .agent-badge", "textContent", "Needs you")
        self.wait_collapsed_summary("1 worktree · 1 agent running · 1 agent needs you")

        self.w.type_in_terminal("y" + Keys.ENTER)
        # No hook comes while the approved command runs: the answer itself tells.
        self.assertTrue(wait_until(lambda: self.badge() == "Working", timeout=30), self.badge())
        self.w.wait_terminal_line("Running Bash")
        self.assertEqual(self.badge(), "Working")
        with open(self.tool_wait, "w", encoding="utf-8"):
            pass
        self.assertTrue(wait_until(lambda: self.badge() == "Done", timeout=30), self.badge())
        self.wait_collapsed_summary("1 worktree · 1 agent running")

        # The fake ends its session on the next line; then the tool list.
        self.w.type_in_terminal(Keys.ENTER)
        self.assertTrue(wait_until(lambda: self.badge() is None, timeout=30), self.badge())
        # Type only once the shell shows its prompt again, or the echo of the
        # command and its answer interleave on the screen.
        last_row = lambda: ([r.strip() for r in self.w.terminal_rows() if r.strip()] or [""])[-1]  # noqa: E731
        self.assertTrue(wait_until(lambda: last_row().endswith(("#", "$")), timeout=20), last_row())
        self.w.type_in_terminal(f"'{os.path.abspath(TARN_IDE)}' --cli list | grep -c '\"name\": \"browser_'" + Keys.ENTER)
        self.assertTrue(self.w.wait_terminal_line("12", timeout=20))

    def test_a_kept_terminal_shows_its_agents_status_after_a_restart(self):
        self.start_fake_claude()
        with open(self.tool_wait, "w", encoding="utf-8"):
            pass
        self.w.type_in_terminal("y" + Keys.ENTER)
        self.assertTrue(wait_until(lambda: self.badge() == "Done", timeout=30), self.badge())

        self.app.shell("automation.request_close", {"window": "main"})
        dialog = self.w.dialog("Close Tarn?")
        self.w.click_closing("button", "Keep them running", within=dialog)
        self.assertEqual(self.app.wait_exit(timeout=20), 0)

        second = TarnApp()
        self.addCleanup(second.stop)
        second.env.update({k: self.app.env[k] for k in HOME_KEYS})
        second.start()
        w = Window(second)
        w.find(".worktree-row")
        badge = lambda: second.driver.execute_script(  # noqa: E731
            "const b = document.querySelector('.worktree-row .agent-badge'); return b ? b.textContent : null")
        self.assertTrue(wait_until(lambda: badge() == "Done", timeout=30), badge())



class RealClaudeSeen(unittest.TestCase):
    """The real Claude Code, which turns on focus reports, answered by the fake model server."""

    def setUp(self):
        self.assertTrue(os.path.exists(CLAUDE), "scripts/setup installs the real claude")
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        root, env = self.app.root, self.app.env
        os.makedirs(env["TARN_HOME"])
        self.addCleanup(kill_processes_under, env["TARN_HOME"])
        with open(os.path.join(env["TARN_HOME"], "config.json"), "w", encoding="utf-8") as f:
            json.dump({"terminal": {"ptyDaemon": True}}, f)
        self.repo = os.path.realpath(sample_repo(env["HOME"]))
        # The terminal's login shell sets its own PATH: Claude Code is started by its path.
        self.claude = os.path.join(root, "bin", "claude")
        os.makedirs(os.path.dirname(self.claude))
        os.symlink(os.path.realpath(CLAUDE), self.claude)
        answer_offline(self, env, root, self.repo)

    def wait_screen(self, w, text, timeout):
        try:
            wait_until(lambda: any(text in r for r in w.terminal_rows()), timeout=timeout)
        except AssertionError:
            rows = [r.rstrip() for r in w.terminal_rows() if r.strip()]
            raise AssertionError(f"the terminal does not show {text!r} but {rows}") from None

    def status(self, app):
        ok, terminals = app.invoke("list_terminals", {})
        self.assertTrue(ok, terminals)
        return [t["agentStatus"] for t in terminals]

    def tab_badge(self, app):
        return app.driver.execute_script(
            "const b = document.querySelector('.terminal-tab .agent-badge'); return b ? b.textContent : null")

    def test_done_stays_on_the_shown_tab_after_a_restart_until_the_person_types(self):
        app = self.start_app_with_claude_on()
        w = Window(app)
        w.click(".worktree-row .worktree-select", timeout=30)
        w.click("button.terminal-new", "New shell")
        w.type_in_terminal(self.claude + " --permission-mode default" + Keys.ENTER)
        self.wait_screen(w, "? for shortcuts", 90)
        w.type_in_terminal("say done")
        self.wait_screen(w, "say done", 15)
        w.type_in_terminal(Keys.ENTER)
        wait_until(lambda: self.tab_badge(app) == "Done", timeout=60)

        app.shell("automation.request_close", {"window": "main"})
        w.click_closing("button", "Keep them running", within=w.dialog("Close Tarn?"))
        self.assertEqual(app.wait_exit(timeout=20), 0)

        second = TarnApp()
        self.addCleanup(second.stop)
        second.env.update({k: app.env[k] for k in HOME_KEYS + ("ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN")})
        second.start()
        w = Window(second)
        w.click(".worktree-row .worktree-select", timeout=30)
        # The screen is attached and focused, and Claude Code has had its focus report.
        self.wait_screen(w, "say done", 30)
        terminal = w.find("[data-terminal-id]", timeout=30).get_attribute("data-terminal-id")
        self.assertEqual(self.status(second), ["done"])
        self.assertEqual(self.tab_badge(second), "Done")

        w.type_in_terminal("x")
        wait_until(lambda: self.tab_badge(second) is None, timeout=30)
        self.assertEqual(self.status(second), ["idle"], terminal)

    def start_from_the_menu(self, app, label):
        """Opens the selected worktree's new-terminal menu and starts `label` from it."""
        w = Window(app)
        w.click(".worktree-row .worktree-select", timeout=30)
        w.click('.terminal-presets button[aria-label="New terminal"]')
        item = wait_until(lambda: next((i for i in app.driver.find_elements(By.CSS_SELECTOR, ".terminal-presets [role=menuitem]")
                                        if i.get_attribute("textContent").startswith(label) and i.is_enabled()), None),
                          timeout=15)
        item.click()
        return w

    def start_app_with_claude_on(self):
        app = self.app
        app.start()
        ok, answer = app.invoke("add_repo", {"path": self.repo, "folderId": None})
        self.assertTrue(ok, answer)
        ok, answer = app.invoke("install_hooks", {"harness": "claude"})
        self.assertTrue(ok, answer)
        app.driver.refresh()
        return app

    def test_claude_code_found_on_tarns_path_starts_in_a_new_tab(self):
        # Only Tarn's PATH has its folder: the terminal's login shell sets a PATH of its own (/etc/profile).
        self.app.env["PATH"] = os.path.dirname(self.claude) + ":" + self.app.env["PATH"]
        app = self.start_app_with_claude_on()
        w = self.start_from_the_menu(app, "Claude Code")
        # Its own screen: the name and version it draws at the top.
        self.wait_screen(w, "Claude Code v2.", 90)
        self.assertFalse(any("command not found" in r for r in w.terminal_rows()))
        self.assertEqual(app.driver.find_elements(By.CSS_SELECTOR, ".terminal-link"), [])

    def test_the_pane_says_when_the_shell_cannot_run_the_agent(self):
        app = self.start_app_with_claude_on()
        w = self.start_from_the_menu(app, "Claude Code")
        w.find(".terminal-link p", 'Claude Code did not start: the terminal\'s shell could not run "claude". Check that it is '
               "installed and that its folder is on the PATH your login shell sets (for example in ~/.profile).", timeout=30)
        w.click('.terminal-link [aria-label="Dismiss"]')
        wait_until(lambda: not app.driver.find_elements(By.CSS_SELECTOR, ".terminal-link"), timeout=15)


if __name__ == "__main__":
    unittest.main()
