"""Whole-app test of the Bots view from the real window: three bots named Ana
are made with New bot and get the folders ana, ana-2 and ana-3 under the bots
folder; one is renamed from its drawer, and deleting it shows what it removes
before it removes its folder."""

import json
import os
import unittest

from selenium.webdriver.common.by import By

from tarn_app import TarnApp, wait_until
from workspace_app_test import Window


class BotsView(unittest.TestCase):
    def setUp(self):
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        self.app.start()
        self.w = Window(self.app)
        self.bots_root = os.path.join(self.app.env["TARN_HOME"], "bots")

    def names(self):
        return [e.get_attribute("textContent") for e in self.app.driver.find_elements(By.CSS_SELECTOR, ".bot-list .row-name")]

    def folders(self):
        try:
            return sorted(os.listdir(self.bots_root))
        except FileNotFoundError:
            return []

    def create(self, name):
        w = self.w
        w.click(".bots-panel .panel-header button", "New bot")
        dialog = w.dialog("New bot")
        fields = dialog.find_elements(By.CSS_SELECTOR, "input")
        fields[0].send_keys(name)
        dialog.find_element(By.CSS_SELECTOR, "textarea").send_keys("Answer questions on the docs.")
        w.click("button[type=submit]", "Create bot", within=dialog)
        w.no_dialog()

    def test_create_three_rename_and_delete_with_its_impact_first(self):
        w = self.w
        w.click('.primary-bar button[title="Bots"]')
        w.find(".bots-panel .empty-text", "No bots yet")

        for _ in range(3):
            self.create("Ana")
        wait_until(lambda: self.names() == ["Ana", "Ana", "Ana"])
        self.assertEqual(self.folders(), ["ana", "ana-2", "ana-3"])

        # The last one made is open: it is renamed from its drawer, and its folder keeps its name.
        w.find(".bot-page-head h2", "Ana")
        w.click('button[aria-label="Bot settings"]')
        profile = w.find('.bot-drawer form[aria-label="Profile"]')
        name = profile.find_element(By.CSS_SELECTOR, "input")
        name.clear()
        name.send_keys("Bea")
        w.click("button[type=submit]", "Save profile", within=profile)
        wait_until(lambda: sorted(self.names()) == ["Ana", "Ana", "Bea"])
        renamed = [f for f in self.folders() if self.stored_name(f) == "Bea"]
        self.assertEqual(len(renamed), 1)

        # Deleting shows what it removes first, then removes only that folder.
        w.click(".bot-drawer button", "Delete bot…")
        dialog = w.dialog("Delete Bea")
        self.assertIn("Deleting Bea removes its folder", dialog.get_attribute("textContent"))
        self.assertIn(renamed[0], self.folders())
        w.click("button[type=submit]", "Delete bot", within=dialog)
        w.no_dialog()
        wait_until(lambda: self.names() == ["Ana", "Ana"])
        self.assertEqual(len(self.folders()), 2)
        self.assertNotIn(renamed[0], self.folders())
        w.find(".bots-workspace .empty-text", "Choose a bot to see its threads")

    def stored_name(self, folder):
        with open(os.path.join(self.bots_root, folder, "bot.json"), encoding="utf-8") as f:
            return json.load(f)["name"]


if __name__ == "__main__":
    unittest.main()
