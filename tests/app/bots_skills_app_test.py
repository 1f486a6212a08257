"""Whole-app test of a bot's skills: steps recorded on Debian's Chromium in a
worktree's tab are saved as a skill of a chosen bot, which its drawer then
lists with its SKILL.md; the skill is switched off and on there; and a folder
that changes after its review is refused at install."""

import os
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from bots_app_test import open_drawer
from browser_app_test import lay_engine, serve_site, start_in_sample_worktree
from recording_app_test import FORM, RealInput, page_point, page_title
from tarn_app import TarnApp, wait_until

NEW_BOT = {"name": "Shopper", "color": "sky", "provider": "claude", "model": None,
           "instructions": "Buy what is asked.", "team": None}

SKILLS = '.bot-drawer section[aria-label="Skills"]'


class BotSkills(unittest.TestCase):
    def setUp(self):
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        home = self.app.env["TARN_HOME"]
        os.makedirs(home)
        lay_engine(home)
        self.site = serve_site(self, self.app.root, {"index.html": FORM})
        self.w = start_in_sample_worktree(self, self.app)
        self.input = RealInput()
        self.addCleanup(self.input.close)
        ok, made = self.app.invoke("bots_create", {"bot": NEW_BOT})
        self.assertTrue(ok, made)
        self.bot = made["id"]
        self.skills = os.path.join(home, "bots", self.bot, ".claude", "skills")

    def record_a_click(self):
        """Opens the form, records one real click on its button and stops; gives the recorded steps."""
        w, d = self.w, self.app.driver
        w.click("[data-browser-panel] button.browser-new", "New page")
        wait_until(lambda: d.find_elements(By.CSS_SELECTOR, ".browser-page-row"), timeout=40)
        w.wait_enabled('input[aria-label="Address"]', timeout=20)
        bar = w.find('input[aria-label="Address"]')
        page = int(d.find_elements(By.CSS_SELECTOR, ".browser-page-row")[0].get_attribute("data-page"))
        bar.clear()
        bar.send_keys(self.site + Keys.ENTER)
        wait_until(lambda: page_title(self.app, page) == "Order form", timeout=30)
        self.assertEqual(self.app.invoke("browser_page_assign_agent", {"page": page}), (True, None))
        self.assertEqual(self.app.invoke("browser_page_take_control", {"page": page}), (True, None))
        w.click("[data-recording-panel] button", "Record steps")
        w.find("[data-recording-panel] .recording-dot", "Recording your steps…")
        self.input.click(*page_point(self.app, 100, 130))
        wait_until(lambda: page_title(self.app, page) == "Saved order", timeout=20)
        w.click("[data-recording-panel] button", "Stop recording")
        steps = w.find('[data-recording-panel] textarea[aria-label="Recorded steps"]')
        wait_until(lambda: 'Click the button "Save"' in steps.get_attribute("value"), timeout=20)
        return steps.get_attribute("value")

    def open_drawer_skills(self):
        w = self.w
        w.click('.primary-bar button[title="Bots"]')
        w.click(".bot-list .row-name", "Shopper")
        open_drawer(w)
        return w.find(SKILLS)

    def test_recorded_steps_saved_for_a_bot_show_in_its_skills_with_their_skill_file(self):
        steps = self.record_a_click()
        w = self.w
        w.find('[data-recording-panel] input[aria-label="Skill name"]').send_keys("save-order")
        w.find('[data-recording-panel] input[aria-label="Description"]').send_keys('Saves the "order" form')
        # Enter in the form saves it, as its button does.
        w.find('[data-recording-panel] input[aria-label="Bot"]').send_keys(self.bot + Keys.ENTER)
        w.find("[data-recording-panel] .recording-saved",
               f"Saved save-order to the skills of {self.bot}: save-order.")
        written = "---\nname: save-order\ndescription: \"Saves the \\\"order\\\" form\"\n---\n" + steps
        with open(os.path.join(self.skills, "save-order", "SKILL.md"), encoding="utf-8") as f:
            self.assertEqual(f.read(), written)
        self.assertEqual(os.listdir(os.path.join(self.app.env["TARN_HOME"], "bots", self.bot, ".skill-drafts")), [])

        self.open_drawer_skills()
        row = f"{SKILLS} li.skill-row"
        w.wait_text(".skill-name", "save-order", within=row, shown=True)
        w.wait_text(".skill-description", 'Saves the "order" form', within=row, shown=True)
        w.click("button", "View", within=row)
        dialog = w.dialog("The skill save-order")
        w.wait_attribute('pre[aria-label="SKILL.md"]', "textContent", written, within='[role="dialog"]')
        w.wait_text('[aria-label="Skill files"]', "SKILL.md", within='[role="dialog"]', shown=True)
        w.click("button", "Close", within=dialog)
        w.no_dialog()

        # Off moves it out of what the engine loads; on brings it back.
        w.click('input[aria-label="Use save-order"]', within=SKILLS)
        wait_until(lambda: not os.path.exists(os.path.join(self.skills, "save-order")), timeout=20)
        inactive = os.path.join(os.path.dirname(self.skills), "inactive-skills", "save-order", "SKILL.md")
        self.assertTrue(os.path.isfile(inactive))
        wait_until(lambda: not w.selected('input[aria-label="Use save-order"]', within=SKILLS))
        w.click('input[aria-label="Use save-order"]', within=SKILLS)
        wait_until(lambda: os.path.isfile(os.path.join(self.skills, "save-order", "SKILL.md")), timeout=20)

    def test_a_folder_changed_after_its_review_is_refused_and_an_unchanged_one_installs(self):
        folder = os.path.join(self.app.root, "picked", "greet")
        os.makedirs(folder)
        with open(os.path.join(folder, "SKILL.md"), "w", encoding="utf-8") as f:
            f.write("---\ndescription: Greets\n---\nSay hello.\n")
        ok, shown = self.app.invoke("bots_skill_preview", {"id": self.bot, "path": folder})
        self.assertTrue(ok, shown)
        self.assertEqual((shown["name"], shown["files"]), ("greet", ["SKILL.md"]))
        with open(os.path.join(folder, "extra.md"), "w", encoding="utf-8") as f:
            f.write("added after the review")
        review = {"id": self.bot, "path": folder, "name": "greet", "digest": shown["digest"]}
        ok, refused = self.app.invoke("bots_skill_install_reviewed", review)
        self.assertFalse(ok)
        self.assertEqual(refused["message"],
                         "the configuration request is invalid: the skill changed after the request; ask again")
        self.assertFalse(os.path.exists(os.path.join(self.skills, "greet")))
        os.remove(os.path.join(folder, "extra.md"))
        ok, inventory = self.app.invoke("bots_skill_install_reviewed", review)
        self.assertTrue(ok, inventory)
        self.assertEqual(inventory, [{"name": "greet", "description": "Greets", "enabled": True}])
        self.open_drawer_skills()
        self.w.wait_text(f"{SKILLS} li.skill-row .skill-name", "greet", shown=True)


if __name__ == "__main__":
    unittest.main()
