"""Whole-app test of a bot's execution access from the real window: a new bot
is Worktree only in bot-execution-policy.json; an always exception for this
computer is reviewed, allowed and revoked; command patterns are added, a
refused one stays in its dialog, and one is taken back; switching to existing
permissions asks first. Each step is read back from the files on disk."""

import json
import os
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from bots_app_test import create_bot
from tarn_app import TarnApp, wait_until
from workspace_app_test import Window


class BotExecutionAccess(unittest.TestCase):
    def setUp(self):
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        self.app.start()
        self.w = Window(self.app)
        self.home = self.app.env["TARN_HOME"]

    def policy(self):
        try:
            with open(os.path.join(self.home, "bot-execution-policy.json"), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def commands(self):
        with open(os.path.join(self.home, "bots", "ana", "bot.json"), encoding="utf-8") as f:
            return json.load(f)["commands"]

    def section(self):
        return self.w.find('.bot-drawer section[aria-label="Execution access"]')

    def status(self, text):
        self.w.find('[role="status"]', text, within=self.section())

    def test_an_exception_and_patterns_are_added_and_taken_back(self):
        w = self.w
        w.click('.primary-bar button[title="Bots"]')
        create_bot(w, "Ana")
        w.find(".bot-page-head h2", "Ana")
        self.assertEqual(self.policy(), '{"ana":{"mode":"worktree","hosts":[],"once":{}}}')
        w.click('button[aria-label="Bot settings"]')
        section = self.section()
        w.find("details summary", "Isolated local commands available", within=section)

        # An always exception for this computer, after its review.
        w.click("button", "Add exception", within=section)
        w.click("label.check", "Always for a host", within=section)
        host = w.find('form[aria-label="Add exception"] select', within=section)
        wait_until(lambda: "This computer" in [o.text for o in Select(host).options])
        Select(host).select_by_visible_text("This computer")
        w.click("button", "Review access", within=section)
        review = w.dialog("Allow host access?")
        w.wait_text('[role="dialog"]', "Applies to future tasks on this host until revoked.", part=True, shown=True)
        w.click("button", "Allow access", within=review)
        self.status("Host exception added.")
        wait_until(lambda: self.policy() == '{"ana":{"mode":"worktree","hosts":["local"],"once":{}}}')
        w.find(".status", "Always", within=section)

        # Revoking moves the focus back to Add exception.
        w.click('button[aria-label="Revoke host access on This computer"]', within=section)
        self.status("Host exception revoked.")
        wait_until(lambda: self.policy() == '{"ana":{"mode":"worktree","hosts":[],"once":{}}}')
        wait_until(lambda: self.app.driver.switch_to.active_element.text == "Add exception")
        w.find(".hint", "No host exceptions.", within=section)

        # Command patterns: a launcher stays refused in the dialog, the rest are stored trimmed.
        w.find(".commands-row .hint", "0 configured", within=section)
        w.click(".commands-row button", "Commands", within=section)
        listing = w.dialog("Commands")
        w.find(".hint", "No commands yet.", within=listing)
        w.click("button", "Add commands", within=listing)
        adding = w.dialog("Add commands")
        field = adding.find_element(By.CSS_SELECTOR, "textarea")
        field.send_keys("python3 *")
        w.click("button[type=submit]", "Add", within=adding)
        w.find('[role="alert"]', 'that command pattern is not allowed: "python3 *" runs any command it is given, '
               "so it would allow everything", within=adding)
        self.assertEqual(self.commands(), [])
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys("npm run *", Keys.ENTER, Keys.ENTER, "  git log *  ")
        w.click("button[type=submit]", "Add", within=adding)
        wait_until(lambda: len(self.app.driver.find_elements(By.CSS_SELECTOR, '[role="dialog"]')) == 1)
        wait_until(lambda: self.commands() == ["npm run *", "git log *"])
        w.find("code", "git log *", within=listing)
        w.click('button[aria-label="Remove npm run *"]', within=listing)
        wait_until(lambda: self.commands() == ["git log *"])
        w.click("button", "Done", within=listing)
        w.no_dialog()
        w.find(".commands-row .hint", "1 configured", within=section)

        # Existing permissions only after the confirmation.
        w.click("label.check", "Existing permissions", within=section)
        confirm = w.dialog("Use existing permissions?")
        w.click("button[type=submit]", "Use existing permissions", within=confirm)
        w.no_dialog()
        wait_until(lambda: self.policy() == '{"ana":{"mode":"legacy","hosts":[],"once":{}}}')
        w.find(".hint", "Uses your Commands rules. Team workers are not isolated.", within=section)


if __name__ == "__main__":
    unittest.main()
