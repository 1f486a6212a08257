"""Whole-app tests of starting agents: the new-terminal menu offers the fake
Claude Code once it is on, starts it with the launch line the settings make
(read back from the fake's argument log) and its badge follows its hooks; a
Codex terminal runs through the title bridge and its tab takes the name the
conversation gets."""

import json
import os
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from tarn_app import TarnApp, wait_until
from workspace_app_test import Window, git, sample_repo

FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes")


class StartingAgents(unittest.TestCase):
    def setUp(self):
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        bin_dir = os.path.join(self.app.root, "bin")
        os.makedirs(bin_dir)
        for agent in ("claude", "codex"):
            os.symlink(os.path.abspath(os.path.join(FAKES, agent)), os.path.join(bin_dir, agent))
        self.app.env["PATH"] = bin_dir + ":/usr/bin:/bin"
        # A terminal runs a login shell, which sets PATH anew: the user's profile puts the agents on it.
        with open(os.path.join(self.app.env["HOME"], ".profile"), "w", encoding="utf-8") as f:
            f.write(f'export PATH="{bin_dir}:$PATH"\n')
        self.app.env["CLAUDE_CONFIG_DIR"] = os.path.join(self.app.root, "claude-config")
        self.app.env["CODEX_HOME"] = os.path.join(self.app.root, "codex-home")
        self.app.env["OPENCODE_CONFIG_DIR"] = os.path.join(self.app.root, "opencode-config")
        self.argv_log = os.path.join(self.app.root, "argv.jsonl")
        self.app.env["TARN_FAKE_AGENT_ARGV_LOG"] = self.argv_log
        self.repo = sample_repo(self.app.env["HOME"])
        self.app.start()
        ok, answer = self.app.invoke("add_repo", {"path": self.repo, "folderId": None})
        self.assertTrue(ok, answer)
        self.app.driver.refresh()
        self.w = Window(self.app)
        self.w.find(".worktree-row")

    def runs(self):
        try:
            with open(self.argv_log, encoding="utf-8") as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def config(self):
        with open(os.path.join(self.app.env["TARN_HOME"], "config.json"), encoding="utf-8") as f:
            return json.load(f)

    def menu_item(self, label):
        """The new-terminal menu's entry for `label`, opening the menu first."""
        def look():
            for item in self.app.driver.find_elements(By.CSS_SELECTOR, ".terminal-presets [role=menuitem]"):
                if item.get_attribute("textContent").startswith(label) and item.is_enabled():
                    return item
            return None
        if not self.app.driver.find_elements(By.CSS_SELECTOR, ".terminal-presets [role=menu]"):
            self.w.click('.terminal-presets button[aria-label="New terminal"]')
        return wait_until(look, timeout=15)

    def tab_badge(self):
        return self.app.driver.execute_script(
            "const b = document.querySelector('.terminal-tab .agent-badge'); return b ? b.textContent : null")

    def test_claude_code_starts_from_the_menu_with_the_launch_line_of_the_settings(self):
        w = self.w
        w.click('.terminal-presets button[aria-label="New terminal"]')
        self.assertIsNone(next((i for i in self.app.driver.find_elements(By.CSS_SELECTOR, ".terminal-presets [role=menuitem]")
                                if i.get_attribute("textContent").startswith("Codex") and i.is_enabled()), None))
        w.click('.terminal-presets button[aria-label="New terminal"]')

        w.click('.primary-bar [aria-label="Settings"]')
        w.click("nav button", "Agents & Team")
        w.click('input[aria-label="Use Claude Code in Tarn"]')
        w.click("#agent-arguments-on-claude-input")
        field = w.find("#agent-arguments-claude-input")
        field.send_keys("  --model opus " + Keys.ENTER)
        Select(w.find("#agents-launch-mode-input")).select_by_visible_text("YOLO")
        dialog = w.dialog("Start agents in YOLO mode?")
        w.click("button", "Turn on YOLO", within=dialog)
        self.assertTrue(wait_until(lambda: self.config().get("agents") == {
            "launchMode": "yolo", "launchArguments": {"claude": "--model opus"}}, timeout=15), self.config())
        # The file is written a moment before the settings the app runs with are read back from it.
        wait_until(lambda: "--dangerously-skip-permissions" in self.app.invoke("agent_launch_line", {"harness": "claude"})[1])
        w.click("button", "Back to workspace Esc")

        def active():
            item = self.menu_item("Claude Code")
            return item if "Active" in item.get_attribute("textContent") else None
        wait_until(active).click()
        wait_until(lambda: self.runs(), timeout=30)
        self.assertEqual(self.runs()[0]["program"], "claude")
        self.assertEqual(self.runs()[0]["args"], ["--dangerously-skip-permissions", "--model", "opus"])
        self.assertEqual(self.runs()[0]["cwd"], self.repo)

        w.wait_terminal_line("claude fake ready", timeout=30)
        w.type_in_terminal("fix it" + Keys.ENTER)
        self.assertTrue(wait_until(lambda: self.tab_badge() == "Needs you", timeout=30), self.tab_badge())
        w.wait_terminal_line("Allow Bash? (y/n)")
        w.type_in_terminal("y" + Keys.ENTER)
        self.assertTrue(wait_until(lambda: self.tab_badge() == "Done", timeout=30), self.tab_badge())

    def test_a_codex_tab_takes_the_name_of_its_conversation(self):
        reply = self.app.call("tarnInvoke", {"command": "install_hooks", "args": {"harness": "codex"}})
        self.assertTrue(reply["ok"], reply)
        self.menu_item("Codex").click()
        self.w.wait_terminal_line("codex fake ready", timeout=30)
        self.w.type_in_terminal("Fix the login page" + Keys.ENTER)
        tab = lambda: self.w.find('.terminal-tab [role=tab]').get_attribute("textContent")  # noqa: E731
        self.assertTrue(wait_until(lambda: tab().startswith("Fix the login page"), timeout=30), tab())
        runs = self.runs()
        self.assertEqual(runs[0]["args"][0], "app-server")
        self.assertEqual(runs[1]["args"][:1], ["--remote"])
        self.assertTrue(runs[1]["remoteToken"])

    def test_fix_with_ai_hands_a_failed_commit_to_claude_code(self):
        reply = self.app.call("tarnInvoke", {"command": "install_hooks", "args": {"harness": "claude"}})
        self.assertTrue(reply["ok"], reply)
        git("-C", self.repo, "config", "user.name", "Tarn Test")
        git("-C", self.repo, "config", "user.email", "test@example.invalid")
        hook = os.path.join(self.repo, ".git", "hooks", "pre-commit")
        with open(hook, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\necho 'lint: README.md has a trailing space' >&2\nexit 1\n")
        os.chmod(hook, 0o755)
        with open(os.path.join(self.repo, "README.md"), "a", encoding="utf-8") as f:
            f.write("More \n")
        w = self.w
        w.click(".worktree-row .worktree-select")
        w.click('[aria-label="Stage README.md"]')
        w.find('[data-change="README.md"][data-side="staged"]', timeout=20)
        w.find('input[aria-label="Summary"]').send_keys("Say more")
        w.wait_enabled('[data-sync-action="commit"]')
        w.click('[data-sync-action="commit"]')
        w.wait_attribute("button[data-fix-with-ai]", "title", "Starts an agent in this worktree with the error and what to do.",
                         "Fix with AI", timeout=20)
        w.click("button[data-fix-with-ai]", "Fix with AI")

        self.assertTrue(wait_until(lambda: self.runs(), timeout=30), self.app.stderr())
        args = self.runs()[0]["args"]
        self.assertEqual(len(args), 1, args)
        self.assertTrue(args[0].startswith("Read ") and args[0].endswith(" and follow the instructions in it."), args)
        with open(args[0][len("Read "):-len(" and follow the instructions in it.")], encoding="utf-8") as f:
            prompt = f.read()
        self.assertTrue(prompt.startswith("A git commit in this repository failed. Find out why and fix it.\n\nRules:\n"))
        self.assertIn("Commit message that was attempted:\nSay more\n\nStaged files:\n- README.md\n\nWhat git printed:\n```\n", prompt)
        self.assertIn("lint: README.md has a trailing space", prompt)
        w.find(".toast .toast-title", "Claude Code is on it. Follow it in the new tab.", timeout=15)


if __name__ == "__main__":
    unittest.main()
