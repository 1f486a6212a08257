"""Whole-app test of the Changes panel: a file edited from a worktree's
shell shows with its line counts, is staged, committed and pushed to a bare
origin by clicks, the history marks the commit pushed, and the diff view
shows both sides."""

import os
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from tarn_app import TarnApp, wait_until
from workspace_app_test import Window, git, sample_repo


class ChangesPanel(unittest.TestCase):
    def setUp(self):
        self.app = TarnApp()
        home = self.app.env["HOME"]
        self.repo = sample_repo(home)
        git("-C", self.repo, "config", "user.name", "Tarn")
        git("-C", self.repo, "config", "user.email", "tarn@localhost")
        self.origin = os.path.join(home, "code", "origin.git")
        git("init", "-q", "--bare", self.origin)
        git("-C", self.repo, "remote", "add", "origin", self.origin)
        git("-C", self.repo, "push", "-q", "-u", "origin", "main")
        self.app.start()
        self.addCleanup(self.app.stop)
        self.w = Window(self.app)

    def add_project(self):
        # As a person would: once the sidebar has loaded.
        self.w.find(".projects-panel .empty")
        self.app.driver.execute_script(
            """
            const h = window.webkit.messageHandlers.tarnShell;
            const real = h.postMessage.bind(h);
            h.postMessage = (m) => m && m.op === 'dialog.open'
              ? Promise.resolve({ok: true, json: JSON.stringify(arguments[0])}) : real(m);
            """, self.repo)
        self.w.click('[aria-label="Add to workspace"]')
        self.w.click('[role="menuitem"]', "Add project")
        self.w.click("button.choice strong", "Browse project", within=self.w.dialog("Add project"))
        self.w.no_dialog()

    def test_edit_stage_commit_push_and_diff(self):
        w = self.w
        self.add_project()
        w.find(".worktree-row .worktree-select", timeout=30).click()
        w.click("button.terminal-new", "New shell")
        w.type_in_terminal("printf 'one\\ntwo\\n' >> README.md" + Keys.ENTER)

        # The poll finds the edit: unstaged, two lines added.
        row = w.find('[data-change="README.md"][data-side="unstaged"]', timeout=20)
        self.assertEqual(row.find_element(By.CSS_SELECTOR, "[data-lines]").get_attribute("data-lines"), "2/0")

        w.click('[aria-label="Stage README.md"]')
        staged = w.find('[data-change="README.md"][data-side="staged"]', timeout=20)
        self.assertEqual(staged.find_element(By.CSS_SELECTOR, "[data-lines]").get_attribute("data-lines"), "2/0")

        w.find('input[aria-label="Summary"]').send_keys("Say more")
        w.click('[data-sync-action="commit"]')
        entry = w.find('[data-commit] .commit-subject', "Say more", timeout=20)
        commit = entry.find_element(By.XPATH, "ancestor::li[@data-commit]")
        self.assertEqual(commit.find_element(By.CSS_SELECTOR, "[data-pushed]").get_attribute("data-pushed"), "false")

        w.find('[data-sync-action="push"]', timeout=20).click()
        wait_until(lambda: w.find('[data-commit] .commit-subject', "Say more").find_element(
            By.XPATH, "ancestor::li[@data-commit]").find_element(
            By.CSS_SELECTOR, "[data-pushed]").get_attribute("data-pushed") == "true", timeout=30)
        self.assertEqual(git("-C", self.origin, "log", "-1", "--format=%s", "main"), "Say more")

        # Both sides of a modified file in the diff view.
        w.type_in_terminal("echo three >> README.md" + Keys.ENTER)
        w.find('[data-change="README.md"][data-side="unstaged"] .change-path', timeout=20).click()
        dialog = w.dialog("README.md")
        view = w.find(".cm-mergeView", within=dialog, timeout=20)
        editors = view.find_elements(By.CSS_SELECTOR, ".cm-content")
        self.assertEqual(len(editors), 2)
        texts = [e.get_attribute("textContent") for e in editors]
        self.assertIn("two", texts[0])
        self.assertNotIn("three", texts[0])
        self.assertIn("three", texts[1])


if __name__ == "__main__":
    unittest.main()
