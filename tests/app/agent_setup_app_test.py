"""Whole-app test of Settings > Agents: with a fake claude on PATH the four
agents are listed, turning Claude Code on writes Tarn's hooks into its
settings file, and turning it off gives the user's file back byte for byte."""

import os
import unittest

from selenium.webdriver.common.by import By

from tarn_app import TarnApp, wait_until
from workspace_app_test import Window

FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes")
USER_SETTINGS = '{\n  "model": "opus",\n  "permissions": {\n    "allow": [\n      "Bash(npm test)"\n    ]\n  }\n}\n'


class AgentSetup(unittest.TestCase):
    def setUp(self):
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        bin_dir = os.path.join(self.app.root, "bin")
        os.makedirs(bin_dir)
        os.symlink(os.path.abspath(os.path.join(FAKES, "claude")), os.path.join(bin_dir, "claude"))
        # Only the fake agent is found: no other agent program on this PATH.
        self.app.env["PATH"] = bin_dir + ":/usr/bin:/bin"
        self.config = os.path.join(self.app.root, "claude-config")
        os.makedirs(self.config)
        self.settings = os.path.join(self.config, "settings.json")
        with open(self.settings, "w", encoding="utf-8") as f:
            f.write(USER_SETTINGS)
        self.app.env["CLAUDE_CONFIG_DIR"] = self.config
        self.app.env["CODEX_HOME"] = os.path.join(self.app.root, "codex-home")
        self.app.env["OPENCODE_CONFIG_DIR"] = os.path.join(self.app.root, "opencode-config")
        self.app.start()
        self.w = Window(self.app)

    def read_settings(self):
        with open(self.settings, encoding="utf-8") as f:
            return f.read()

    def badge(self, harness):
        return self.w.find(f"#agent-{harness} .agent-setup-badge").get_attribute("textContent")

    def test_turning_claude_code_on_and_off(self):
        w = self.w
        w.click('.primary-bar [aria-label="Settings"]')
        w.click("nav button", "Agents & Team")
        self.assertTrue(wait_until(lambda: self.badge("claude") == "Detected", timeout=15), self.badge("claude"))
        names = [e.get_attribute("textContent") for e in self.app.driver.find_elements(By.CSS_SELECTOR, ".agent-setup-row strong")]
        self.assertEqual(names, ["Claude Code", "Codex", "OpenCode", "OMP"])
        self.assertEqual(self.badge("codex"), "Not found on this computer")
        w.find("p.hint", "Turning an agent on lets it run Tarn's CLI without asking and, for Codex, marks Tarn's own hooks as trusted.")

        w.click('input[aria-label="Use Claude Code in Tarn"]')
        self.assertTrue(wait_until(lambda: self.badge("claude") == "Active", timeout=15), self.badge("claude"))
        text = self.read_settings()
        self.assertIn("--agent-hook claude", text)
        self.assertIn('"model": "opus"', text)
        self.assertTrue(os.path.exists(os.path.join(self.config, "skills", "tarn", "SKILL.md")))

        w.click('input[aria-label="Use Claude Code in Tarn"]')
        self.assertTrue(wait_until(lambda: self.badge("claude") == "Detected", timeout=15), self.badge("claude"))
        self.assertEqual(self.read_settings(), USER_SETTINGS)
        self.assertFalse(os.path.exists(os.path.join(self.config, "skills", "tarn")))


if __name__ == "__main__":
    unittest.main()
