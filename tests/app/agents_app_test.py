"""Whole-app test of agent status: a fake Claude Code started in a Tarn
terminal runs its hook commands, the relay posts them to the hub, and the
worktree's badge, the terminal tab and the sidebar counts follow. The tool
command line works inside that terminal. An approved command reads Working
while it runs, and a kept terminal shows its agent's status after a restart."""

import json
import os
import unittest

from selenium.webdriver.common.keys import Keys

from tarn_app import TARN_IDE, TarnApp, kill_processes_under, wait_until
from workspace_app_test import Window, sample_repo

FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes")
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

    def collapsed_summary(self):
        self.w.click(".project-row .row-toggle")
        summary = self.w.find(".project-row .summary").get_attribute("textContent")
        self.w.click(".project-row .row-toggle")
        self.w.find(".worktree-row")
        return summary

    def test_fake_claude_moves_the_badge_and_the_counts(self):
        self.start_fake_claude()
        badges = self.app.driver.execute_script("return window.__badges")
        self.assertIn("Working", badges)
        self.assertLess(badges.index("Working"), badges.index("Needs you"))
        self.assertEqual(self.w.find(".terminal-tab .agent-badge").get_attribute("textContent"), "Needs you")
        self.assertEqual(self.collapsed_summary(), "1 worktree · 1 agent running · 1 agent needs you")

        self.w.type_in_terminal("y" + Keys.ENTER)
        # No hook comes while the approved command runs: the answer itself tells.
        self.assertTrue(wait_until(lambda: self.badge() == "Working", timeout=30), self.badge())
        self.w.wait_terminal_line("Running Bash")
        self.assertEqual(self.badge(), "Working")
        with open(self.tool_wait, "w", encoding="utf-8"):
            pass
        self.assertTrue(wait_until(lambda: self.badge() == "Done", timeout=30), self.badge())
        self.assertEqual(self.collapsed_summary(), "1 worktree · 1 agent running")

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
        self.w.click("button", "Keep them running", within=dialog)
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


if __name__ == "__main__":
    unittest.main()
