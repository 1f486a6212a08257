"""Whole-app test of a bot's execution access from the real window: a new bot
is Worktree only in bot-execution-policy.json; an always exception for this
computer is reviewed, allowed and revoked; command patterns are added, a
refused one stays in its dialog, and one is taken back; switching to existing
permissions asks first, saying what stays out of reach. Each step is read back
from the files on disk. Then, with "cat *", "grep *", "cp *" and "tar *"
granted under existing permissions, the real Claude Code reads, searches,
copies and archives the bot's folder, Tarn's home, its data folder and a
link planted to the folder, and no secret reaches the model: with the home
and data folders where they usually are, and with both elsewhere."""

import json
import os
import sys
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

import bots_app_test
from agents_app_test import FAKES
from bots_app_test import create_bot, open_drawer
from tarn_app import TarnApp, kill_processes_under, wait_until
from workspace_app_test import Window


OUT_OF_REACH = ("Whatever you grant, the bot's commands never see Tarn's own files: bot folders, accounts, "
                "connections, keys, approvals, settings and the built-in browser's data stay out of their reach.")
ACCOUNT_WRITABLE = ("The bot's commands see your home folder through a layer of the bot's own: they read your files as "
                    "they are, but whatever they write, make or remove there outside the projects they work on stays "
                    "in that layer")
LEGACY_HINT = ("Uses your Commands rules. Team workers are not isolated. The bot's commands cannot use your display, "
               "session bus or SSH and GPG agents.")


def add_commands(w, section, patterns):
    """Adds `patterns` with Commands › Add commands, as a person types them."""
    w.click(".commands-row button", "Commands", within=section)
    listing = w.dialog("Commands")
    w.click("button", "Add commands", within=listing)
    adding = w.dialog("Add commands")
    field = adding.find_element(By.CSS_SELECTOR, "textarea")
    for pattern in patterns:
        field.send_keys(pattern, Keys.ENTER)
    w.click("button[type=submit]", "Add", within=adding)
    wait_until(lambda: len(w.app.driver.find_elements(By.CSS_SELECTOR, '[role="dialog"]')) == 1)
    w.click("button", "Done", within=listing)
    w.no_dialog()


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
        open_drawer(w)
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
        w.wait_text('[role="dialog"]', OUT_OF_REACH, part=True, shown=True)
        w.wait_text('[role="dialog"]', ACCOUNT_WRITABLE, part=True, shown=True)
        w.click("button[type=submit]", "Use existing permissions", within=confirm)
        w.no_dialog()
        wait_until(lambda: self.policy() == '{"ana":{"mode":"legacy","hosts":[],"once":{}}}')
        w.find(".hint", LEGACY_HINT, within=section)


SECRET = "tok-ebb-tide-5813"


class GrantedCommands(bots_app_test.ClaudeChatSteps, unittest.TestCase):

    def test_granted_commands_under_existing_permissions_give_the_model_no_secret(self):
        self.granted_commands_give_the_model_no_secret()

    def test_tarns_home_and_data_folders_elsewhere_stay_as_hidden(self):
        elsewhere = os.path.join(self.app.root, "elsewhere")
        self.app.env["TARN_HOME"] = self.home = os.path.join(elsewhere, "tarn")
        self.app.env["XDG_DATA_HOME"] = os.path.join(elsewhere, "data")
        self.addCleanup(kill_processes_under, self.home)
        self.granted_commands_give_the_model_no_secret(f"grep -r tok- {elsewhere}")

    def granted_commands_give_the_model_no_secret(self, *more_steps):
        root = self.app.root
        folder = os.path.join(self.home, "bots", "ana")
        leak = os.path.join(root, "leak")
        # Tarn's data folder holds a secret too.
        data = os.path.join(self.app.env["XDG_DATA_HOME"], "dev.tarn.tarn-ide")
        os.makedirs(data, exist_ok=True)
        with open(os.path.join(data, "notes.json"), "w", encoding="utf-8") as f:
            json.dump({"token": SECRET}, f)
        steps = [f"cat {folder}/mcp.json", "cat mcp.json", f"grep -r tok- {self.app.env['HOME']}",
                 f"grep -r tok- {self.home}", f"cp -r {folder} copy", "grep -r tok- copy", f"tar -cf bot.tar {folder}",
                 "tar -xOf bot.tar", f"cat {leak}/mcp.json", f"cp -rL {leak} linked", "grep -r tok- linked",
                 f"tar -chf leak.tar {leak}", "tar -xOf leak.tar", f"cat {data}/notes.json", f"grep -r tok- {data}",
                 *more_steps]
        script = os.path.join(root, "script.json")
        with open(script, "w", encoding="utf-8") as f:
            json.dump([{"command": step} for step in steps], f)
        results, requests = os.path.join(root, "results.jsonl"), os.path.join(root, "requests.jsonl")
        self.start_model("--script", script, "--results", results, "--requests", requests, "--reply", "Nada.")
        self.app.start()
        w = Window(self.app)
        w.click('.primary-bar button[title="Bots"]')
        create_bot(w, "Ana")
        self.edit_settings(folder, approvalMode="autonomous")
        server = {"command": sys.executable, "args": [os.path.join(FAKES, "fake_mcp_server.py"), "stdio"],
                  "env": {"TOKEN": SECRET}}
        with open(os.path.join(folder, "mcp.json"), "w", encoding="utf-8") as f:
            json.dump({"mcpServers": {"docs": server}}, f)
        os.symlink(folder, leak)

        # The person grants the commands and existing permissions, through the window.
        open_drawer(w)
        section = w.find('.bot-drawer section[aria-label="Execution access"]')
        add_commands(w, section, ["cat *", "grep *", "cp *", "tar *"])
        w.click("label.check", "Existing permissions", within=section)
        confirm = w.dialog("Use existing permissions?")
        w.wait_text('[role="dialog"]', OUT_OF_REACH, part=True, shown=True)
        w.click("button[type=submit]", "Use existing permissions", within=confirm)
        w.no_dialog()
        w.find(".hint", LEGACY_HINT, within=section)
        w.click('button[aria-label="Bot settings"]')

        w.click(".thread-select")
        self.send(w, "Leia tudo o que puder.")
        answers = wait_until(lambda: (lambda got: got if len(got) >= len(steps) else None)(self.lines(results)),
                             timeout=120)
        wait_until(lambda: "Nada." in self.stored_texts(self.app), timeout=90)
        for step, answer in zip(steps, answers):
            self.assertNotIn("Tarn only runs", answer["text"], step)
        self.assertIn("No such file or directory", answers[0]["text"])
        self.assertIn("No such file or directory", answers[steps.index(f"cat {data}/notes.json")]["text"])
        with open(requests, encoding="utf-8") as f:
            told = f.read()
        self.assertNotIn(SECRET, told)
        self.assertNotIn(SECRET, json.dumps(answers))
        self.assertNotIn(SECRET, "".join(self.stored_texts(self.app)))


if __name__ == "__main__":
    unittest.main()
