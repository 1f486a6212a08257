"""Whole-app test of the Changes panel: a file edited from a worktree's
shell shows with its line counts, is staged, committed and pushed to a bare
origin by clicks, the history marks the commit pushed, and the diff view
shows both sides; a Sync that meets a colleague's conflicting commit is
undone and offers no force push over that commit."""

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

    def test_conflicting_sync_is_undone_and_offers_no_force_push(self):
        w = self.w
        home = self.app.env["HOME"]
        colleague = os.path.join(home, "code", "colleague")
        git("clone", "-q", "-b", "main", self.origin, colleague)
        with open(os.path.join(colleague, "README.md"), "a", encoding="utf-8") as f:
            f.write("theirs\n")
        git("-C", colleague, "-c", "user.name=Colleague", "-c", "user.email=c@localhost", "commit", "-q", "-am", "Theirs")
        git("-C", colleague, "push", "-q", "origin", "main")
        with open(os.path.join(self.repo, "README.md"), "a", encoding="utf-8") as f:
            f.write("mine\n")
        git("-C", self.repo, "commit", "-q", "-am", "Mine")

        self.add_project()
        w.find(".worktree-row .worktree-select", timeout=30).click()
        w.find('[data-sync-action="sync"]', timeout=30).click()
        title = w.find(".toast .toast-title", "Sync failed", timeout=60)
        said = title.find_element(By.XPATH, "..").find_element(By.CSS_SELECTOR, ".toast-description")
        self.assertEqual(said.get_attribute("textContent"),
                         "your commits conflict with the remote's, so the pull was undone and the branch is as it was")
        self.assertEqual(git("-C", self.origin, "log", "-1", "--format=%s", "main"), "Theirs")
        self.assertEqual(git("-C", self.repo, "log", "-1", "--format=%s"), "Mine")

        # One more commit of ours: the panel reads the branch afresh, and the
        # colleague's commit the rebase visited is still no reason to force push.
        with open(os.path.join(self.repo, "more.txt"), "w", encoding="utf-8") as f:
            f.write("more\n")
        git("-C", self.repo, "add", "more.txt")
        git("-C", self.repo, "commit", "-q", "-m", "More")
        w.find(".changes-head .hint", "↑2 ↓1", timeout=30)
        self.assertEqual(w.find("[data-sync-action]").get_attribute("data-sync-action"), "sync")


if __name__ == "__main__":
    unittest.main()
