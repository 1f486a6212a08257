"""Whole-app test of a bot's own tools: a bot answered by the real Claude Code
calls bot_read_self from its shell through the tool command line during a
turn, the hub hands the call to the bot tool executor, and the reply the
person reads quotes what the tool told the model of the bot's settings."""

import json
import os
import shutil
import unittest

from selenium.webdriver.common.keys import Keys

from bots_app_test import ClaudeChatSteps, create_bot
from tarn_app import TARN_IDE, wait_until
from workspace_app_test import Window


class BotTools(ClaudeChatSteps, unittest.TestCase):
    def test_a_bot_reads_its_own_profile_during_a_turn(self):
        # The engine allows the tool command line of the running program only.
        program = os.path.realpath(shutil.which(TARN_IDE) or TARN_IDE)
        results = os.path.join(self.app.root, "results.jsonl")
        script = os.path.join(self.app.root, "script.json")
        with open(script, "w", encoding="utf-8") as f:
            json.dump([{"command": f"{program} --cli bot_read_self '{{}}'"}], f)
        self.start_model("--script", script, "--results", results,
                         "--reply", "Sou {{result:profile.name}}, {{result:profile.title}}, "
                                    "na cor {{result:profile.color}}.")
        self.app.start()
        w = Window(self.app)
        w.click('.primary-bar button[title="Bots"]')
        create_bot(w, "Ana")
        # What only the bot's own file says; autonomous, as in Ask mode every command waits on the person.
        self.edit_settings(os.path.join(self.home, "bots", "ana"), title="Guia de viagens", color="teal",
                           approvalMode="autonomous")
        w.click(".thread-select")
        box = w.find(".message-box textarea")
        box.send_keys("Quem é você?")
        box.send_keys(Keys.ENTER)

        # What the tool printed to Claude Code's shell, as the model got it back.
        answers = wait_until(lambda: self.lines(results), timeout=90)
        self.assertEqual(len(answers), 1, answers)
        self.assertFalse(answers[0]["isError"], answers[0])
        settings = json.loads(answers[0]["text"])
        self.assertEqual(settings["profile"]["name"], "Ana")
        self.assertEqual(settings["instructions"], "Answer questions on the docs.")
        self.assertEqual(settings["approvalMode"], "autonomous")
        # Nothing of the bot's folder or the home reaches the model.
        self.assertNotIn(self.home, answers[0]["text"])
        w.find(".bot-conversation .chat-message:not(.live-reply) .chat-text",
               "Sou Ana, Guia de viagens, na cor teal.", timeout=60)


if __name__ == "__main__":
    unittest.main()
