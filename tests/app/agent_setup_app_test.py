"""Whole-app test of Settings > Agents: with a fake claude on PATH the four
agents are listed, turning Claude Code on writes Tarn's hooks into its
settings file, and turning it off gives the user's file back byte for byte.
A linked settings file is edited at its target, a read-only one is refused
with a clear text, and the user's own files in the skill folder stay. Codex,
not yet on, reads as an invitation; turning it on edits a config.toml written
with inline tables and dotted keys, and turning it off leaves no warning."""

import os
import unittest

from selenium.webdriver.common.by import By

from recording_app_test import RealInput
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
        self.assertEqual(w.texts(".agent-setup-row strong"), ["Claude Code", "Codex", "OpenCode", "OMP"])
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

    def test_escape_closes_the_settings_after_a_switch_that_leaves_the_focus_on_the_body(self):
        w, d = self.w, self.app.driver
        keys = RealInput()
        self.addCleanup(keys.close)
        w.click('.primary-bar [aria-label="Settings"]')
        w.click("nav button", "Agents & Team")
        switch = 'input[aria-label="Use Claude Code in Tarn"]'
        w.find(switch)
        # The person's own click and key (XTest), not WebDriver's.
        keys.click(*d.execute_script(
            "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return [r.left + r.width / 2 + window.screenX, r.top + r.height / 2 + window.screenY];", switch))
        wait_until(lambda: w.selected(switch), timeout=30)
        # The agent's row is drawn again with its hooks on, and the focus is left on the page's body.
        wait_until(lambda: d.execute_script("return document.activeElement === document.body"), timeout=10)
        keys.key("Escape")
        wait_until(lambda: not d.find_elements(By.CSS_SELECTOR, "[data-settings-page]"), timeout=10)

    def test_a_linked_file_stays_a_link_the_users_skill_files_stay_and_a_read_only_file_is_refused(self):
        w = self.w
        target = os.path.join(self.app.root, "dotfiles", "claude-settings.json")
        os.makedirs(os.path.dirname(target))
        os.replace(self.settings, target)
        os.symlink(target, self.settings)
        skill = os.path.join(self.config, "skills", "tarn")
        os.makedirs(skill)
        with open(os.path.join(skill, "notes.md"), "w", encoding="utf-8") as f:
            f.write("my notes\n")
        w.click('.primary-bar [aria-label="Settings"]')
        w.click("nav button", "Agents & Team")
        self.assertTrue(wait_until(lambda: self.badge("claude") == "Detected", timeout=15), self.badge("claude"))

        w.click('input[aria-label="Use Claude Code in Tarn"]')
        self.assertTrue(wait_until(lambda: self.badge("claude") == "Active", timeout=15), self.badge("claude"))
        self.assertTrue(os.path.islink(self.settings))
        with open(target, encoding="utf-8") as f:
            self.assertIn("--agent-hook claude", f.read())
        w.click('input[aria-label="Use Claude Code in Tarn"]')
        self.assertTrue(wait_until(lambda: self.badge("claude") == "Detected", timeout=15), self.badge("claude"))
        self.assertTrue(os.path.islink(self.settings))
        self.assertEqual(self.read_settings(), USER_SETTINGS)
        self.assertEqual(sorted(os.listdir(skill)), ["notes.md"])

        os.chmod(target, 0o444)
        w.click('input[aria-label="Use Claude Code in Tarn"]')
        w.find(".toast .toast-title", "Could not update the agent settings")
        w.find(".toast .toast-description", f"{self.settings} is read-only, so Tarn left it unchanged")
        self.assertTrue(wait_until(lambda: self.badge("claude") == "Detected", timeout=15), self.badge("claude"))
        self.assertEqual(self.read_settings(), USER_SETTINGS)


INVITATION = "Enable Tarn integration for session tracking and the new terminal menu."
CODEX_CONFIG = (
    '# by hand\nmodel = "gpt-5"\nfeatures = { codex_hooks = false } # off for now\n'
    'hooks.state = { "/elsewhere/hooks.json:stop:0:0" = { trusted_hash = "sha256:0" } }\n'
)


class CodexSetup(unittest.TestCase):
    def setUp(self):
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        bin_dir = os.path.join(self.app.root, "bin")
        os.makedirs(bin_dir)
        os.symlink(os.path.abspath(os.path.join(FAKES, "codex")), os.path.join(bin_dir, "codex"))
        self.app.env["PATH"] = bin_dir + ":/usr/bin:/bin"
        self.app.env["CLAUDE_CONFIG_DIR"] = os.path.join(self.app.root, "claude-config")
        self.codex = os.path.join(self.app.root, "codex-home")
        os.makedirs(self.codex)
        self.config = os.path.join(self.codex, "config.toml")
        with open(self.config, "w", encoding="utf-8") as f:
            f.write(CODEX_CONFIG)
        self.app.env["CODEX_HOME"] = self.codex
        self.app.env["OPENCODE_CONFIG_DIR"] = os.path.join(self.app.root, "opencode-config")
        self.app.start()
        self.w = Window(self.app)

    def row_text(self, part):
        return self.w.find(f"#agent-codex {part}").get_attribute("textContent")

    def no_warning(self):
        return not self.app.driver.find_elements(By.CSS_SELECTOR, '.file-banner[role="alert"]')

    def test_codex_reads_as_an_invitation_and_its_users_config_is_edited(self):
        w = self.w
        w.click('.primary-bar [aria-label="Settings"]')
        w.click("nav button", "Agents & Team")
        self.assertTrue(wait_until(lambda: self.row_text(".agent-setup-badge") == "Detected", timeout=15))
        self.assertEqual(self.row_text("p.hint"), INVITATION)
        self.assertTrue(self.no_warning())

        w.click('input[aria-label="Use Codex in Tarn"]')
        self.assertTrue(wait_until(lambda: self.row_text(".agent-setup-badge") == "Active", timeout=15),
                        self.row_text("p.hint"))
        self.assertEqual(self.row_text("p.hint"), "Session tracking is ready.")
        with open(self.config, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("[features] # off for now\ncodex_hooks = false\nhooks = true\n", text)
        self.assertIn('"/elsewhere/hooks.json:stop:0:0" = { trusted_hash = "sha256:0" }', text)
        self.assertIn('# by hand\nmodel = "gpt-5"\n', text)

        w.click('input[aria-label="Use Codex in Tarn"]')
        self.assertTrue(wait_until(lambda: self.row_text(".agent-setup-badge") == "Detected", timeout=15))
        self.assertEqual(self.row_text("p.hint"), INVITATION)
        self.assertTrue(self.no_warning())


if __name__ == "__main__":
    unittest.main()
