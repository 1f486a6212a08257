"""Whole-app tests of the files panel and the editor: a file opened from the
explorer and changed from a terminal shows the reload offer, is saved after
reloading, and the Changes panel follows without a refresh; a commit message
is drafted by a fake claude first on PATH."""

import os
import shutil
import tempfile
import unittest

from selenium.webdriver.common.keys import Keys

from tarn_app import TarnApp, wait_until
from workspace_app_test import Window, git, sample_repo

FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes")


class FilesPanel(unittest.TestCase):
    def start(self, extra_env=None, before=None):
        self.app = TarnApp(extra_env)
        self.repo = sample_repo(self.app.env["HOME"])
        if before:
            before()
        self.app.start()
        self.addCleanup(self.app.stop)
        self.w = Window(self.app)
        # The project is registered by command before the page loads its workspace.
        ok, answer = self.app.invoke("add_repo", {"path": self.repo, "folderId": None})
        self.assertTrue(ok, answer)
        self.app.driver.refresh()
        wait_until(lambda: self.app.driver.execute_script("return document.readyState === 'complete'"))
        # The worktree list comes from git, which a busy machine slows down.
        self.w.click(".worktree-row .worktree-select", timeout=45)

    def id_folder(self):
        folder = tempfile.mkdtemp(prefix="tarn-files-app-")
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def editor_text(self):
        return self.w.find('[data-file-editor="README.md"] .cm-content', timeout=30).get_attribute("textContent")

    def test_reload_offer_save_and_changes_follow(self):
        self.start()
        w = self.w
        w.click("button.files-toggle", "Files")
        w.click('[data-files-panel] [data-file="README.md"] .file-name')
        wait_until(lambda: "# Sample" in self.editor_text(), timeout=30)

        # An edit of our own, then another writer: the editor offers to reload.
        content = w.find('[data-file-editor="README.md"] .cm-content')
        content.click()
        content.send_keys(Keys.CONTROL, Keys.END)
        content.send_keys("mine")
        w.click("button.terminal-new", "New shell")
        w.type_in_terminal("echo from-terminal >> README.md" + Keys.ENTER)
        w.find("[data-file-offer]", timeout=30)
        # Without a refresh, the Changes panel shows the terminal's edit.
        w.find('[data-change="README.md"][data-side="unstaged"]', timeout=30)

        w.click("[data-file-offer] button", "Reload")
        wait_until(lambda: "from-terminal" in self.editor_text() and "mine" not in self.editor_text(), timeout=30)
        content = w.find('[data-file-editor="README.md"] .cm-content')
        content.click()
        content.send_keys(Keys.CONTROL, Keys.END)
        content.send_keys(Keys.ENTER + "saved from the editor")
        w.click(".file-editor-head button.primary", "Save")
        readme = os.path.join(self.repo, "README.md")
        wait_until(lambda: open(readme, encoding="utf-8").read().endswith("from-terminal\n\nsaved from the editor"),
                   timeout=30)
        self.assertEqual(open(readme, encoding="utf-8").read(), "# Sample\nfrom-terminal\n\nsaved from the editor")
        self.assertFalse(self.app.driver.find_elements("css selector", "[data-file-offer]"))

    def test_draft_commit_message_with_the_installed_agent(self):
        def stage():
            with open(os.path.join(self.repo, "README.md"), "a", encoding="utf-8") as f:
                f.write("More words.\n")
            git("-C", self.repo, "add", "README.md")

        # A fake claude first on PATH writes the message.
        fake_bin = os.path.join(self.id_folder(), "bin")
        os.makedirs(fake_bin)
        os.symlink(os.path.realpath(os.path.join(FAKES, "claude")), os.path.join(fake_bin, "claude"))
        self.start({"PATH": fake_bin + ":" + os.environ["PATH"],
                    "TARN_FAKE_AGENT_ANSWER": "Say more in the readme\n\nThe sample was too short.\n"}, stage)
        w = self.w
        w.find('[data-change="README.md"][data-side="staged"]', timeout=30)
        w.click("[data-changes-panel] button", "Draft commit message")
        wait_until(lambda: w.find('input[aria-label="Summary"]').get_attribute("value") == "Say more in the readme",
                   timeout=60)
        w.wait_value('textarea[aria-label="Description"]', "The sample was too short.")
        w.find("[data-drafted-by]", "Drafted by Claude Code")


if __name__ == "__main__":
    unittest.main()
