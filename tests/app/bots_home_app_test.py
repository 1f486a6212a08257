"""Whole-app test of a bot's home from its drawer: the memory is edited and
saved with the revision it was read at, shows how much of it loads each turn,
and a second save from that revision after the file changed underneath is
shown as a conflict, leaving the other writer's text in place until reloaded.
A finished reply is then published as a report, which the home lists at once,
and publishing it again under the same name is refused."""

import json
import os
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import bots_app_test
from bots_app_test import create_bot, open_drawer
from tarn_app import wait_until


class BotHome(unittest.TestCase):
    # The Bots view's own start and helpers, without its tests.
    setUp = bots_app_test.BotsView.setUp
    press = bots_app_test.BotsView.press
    read = bots_app_test.BotsView.read

    def home(self):
        return self.w.find('.bot-drawer section[aria-label="Home"]')

    def memory_field(self):
        return self.home().find_element(By.CSS_SELECTOR, "textarea")

    def type_memory(self, text):
        """Types over the memory as a person does, one line and its Enter at a time."""
        field = self.memory_field()
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(Keys.DELETE)
        for line in text.splitlines():
            field.send_keys(line)
            field.send_keys(Keys.ENTER)

    def save(self):
        self.press(self.w.find("button", "Save document", within=self.home()))

    def test_saving_memory_twice_from_one_revision_shows_the_conflict(self):
        w = self.w
        w.click('.primary-bar button[title="Bots"]')
        create_bot(w, "Ana")
        folder = os.path.join(self.bots_root, "ana")
        w.find(".bot-page-head h2", "Ana")
        open_drawer(w)
        w.find('[aria-label="Memory load"]', "The memory is empty.", within=self.home())

        self.type_memory("- Mora em Lisboa\n- senha: hunter2\n")
        self.save()
        w.find('[role="status"]', "Saved", within=self.home())
        # A pasted secret is kept out of the file, and the editor shows what was stored.
        stored = "- Mora em Lisboa\n- senha: «redacted 7 chars»\n"
        wait_until(lambda: self.read(folder, "MEMORY.md") == stored)
        wait_until(lambda: self.memory_field().get_attribute("value") == stored)
        w.find('[aria-label="Memory load"]', "2 lines: all of it loads into each turn (at most 200 lines and 24576 bytes load).", within=self.home())

        # The bot notes something meanwhile; the window still holds the revision it saved.
        other = stored + "- [2026-12-20] Tem um gato (percebido)\n"
        with open(os.path.join(folder, "MEMORY.md"), "w", encoding="utf-8") as f:
            f.write(other)
        self.type_memory("- Mora no Porto\n")
        self.save()
        w.find('[aria-label="Save conflict"] p',
               "This document changed since you opened it. Reload it to see the current text before saving.",
               within=self.home())
        conflict = w.find('[aria-label="Save conflict"]', within=self.home())
        self.assertEqual(self.read(folder, "MEMORY.md"), other)

        # Reloading shows the other writer's text, and a save from it goes through.
        self.press(w.find("button", "Reload document", within=conflict))
        wait_until(lambda: self.memory_field().get_attribute("value") == other)
        wait_until(lambda: not self.app.driver.find_elements(By.CSS_SELECTOR, '[aria-label="Save conflict"]'))
        w.find('[aria-label="Memory load"]', "3 lines: all of it loads into each turn (at most 200 lines and 24576 bytes load).", within=self.home())
        self.type_memory(other + "- Mora no Porto\n")
        self.save()
        w.find('[role="status"]', "Saved", within=self.home())
        wait_until(lambda: self.read(folder, "MEMORY.md") == other + "- Mora no Porto\n")

        # A finished reply of the bot is published as a report, and the home lists it at once.
        threads = os.path.join(folder, "threads")
        thread = wait_until(lambda: os.path.isdir(threads) and next(iter(os.listdir(threads)), None))
        reply = "# Plano\n\n1. Mudar para o Porto.\n"
        with open(os.path.join(threads, thread, "conversation.json"), "w", encoding="utf-8") as f:
            json.dump([{"id": "q1", "author": "user", "text": "Qual é o plano?", "at": 1},
                       {"id": "r1", "author": "bot", "text": reply, "at": 2}], f)
        w.click(".thread-select")
        self.press(w.find('[data-message-id="r1"] button', "Save as report"))
        dialog = w.dialog("Save as report")
        # Its backdrop covers the window, not only the conversation box it was opened from.
        self.assertEqual(self.app.driver.execute_script(
            "const b = dialog => dialog.closest('.dialog-backdrop').getBoundingClientRect();"
            "const r = b(arguments[0]); return [r.left, r.top, r.width === innerWidth, r.height === innerHeight]",
            dialog), [0, 0, True, True])
        dialog.find_element(By.CSS_SELECTOR, "input").send_keys("plano")
        w.click('button[type="submit"]', "Save report", within=dialog)
        w.no_dialog()
        w.find('[data-message-id="r1"] [role="status"]', "Saved as the report plano")
        self.assertEqual(self.read(os.path.join(folder, "artifacts", "plano", "versions"), "000001.md"), reply)
        w.find('option[value="report:plano:1"]', "Report: plano (version 1)", within=self.home())

        # The same name again is refused in the words of a taken name.
        self.press(w.find('[data-message-id="r1"] button', "Save as report"))
        dialog = w.dialog("Save as report")
        dialog.find_element(By.CSS_SELECTOR, "input").send_keys("plano")
        w.click('button[type="submit"]', "Save report", within=dialog)
        w.find('[role="alert"]', "There’s already a report with that name.", within=dialog)


if __name__ == "__main__":
    unittest.main()
