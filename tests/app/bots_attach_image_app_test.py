"""Whole-app test of a bot showing a picture: the real Claude Code, answered by
the fake model server, runs bot_attach_image through the tool command line
during a turn; the PNG from the granted project's worktree appears in the
chat below the reply, and stays there after the thread is read again."""

import json
import os
import shutil
import unittest

from selenium.webdriver.common.keys import Keys

import bots_app_test
from tarn_app import TARN_IDE, wait_until
from workspace_app_test import sample_repo


class BotAttachesAnImage(bots_app_test.ClaudeChatSteps, unittest.TestCase):
    """The real Claude Code runs bot_attach_image during a turn."""

    def test_a_png_of_a_granted_worktree_is_shown_in_the_chat(self):
        app = self.app
        root = app.root
        repo = sample_repo(app.env["HOME"])
        os.makedirs(os.path.join(repo, "shots"))
        with open(os.path.join(repo, "shots", "plot.png"), "wb") as f:
            f.write(bots_app_test.png_bytes(7, 5))
        program = os.path.realpath(shutil.which(TARN_IDE) or TARN_IDE)
        # The arguments name the project's id, known once the app has added it.
        arguments = os.path.join(root, "arguments.json")
        script = os.path.join(root, "script.json")
        with open(script, "w", encoding="utf-8") as f:
            json.dump([{"command": f"{program} --cli bot_attach_image '{{{{file:{arguments}}}}}'"}], f)
        results = os.path.join(root, "results.jsonl")
        w = self.start("--script", script, "--results", results)
        ok, project = app.invoke("add_repo", {"path": repo, "folderId": None})
        self.assertTrue(ok, project)
        with open(arguments, "w", encoding="utf-8") as f:
            json.dump({"projectId": project["id"], "path": "shots/plot.png"}, f)
        # The project is granted, and the shell call runs without a held approval.
        self.edit_settings(os.path.join(self.home, "bots", "ana"), approvalMode="autonomous",
                           projects=[{"id": project["id"], "name": "sample"}])

        box = w.find(".message-box textarea")
        box.send_keys("Mostra o gráfico.")
        box.send_keys(Keys.ENTER)

        answers = wait_until(lambda: self.lines(results), timeout=90)
        self.assertFalse(answers[0]["isError"], answers[0])
        self.assertEqual(answers[0]["text"].strip(), "Anexei a imagem PNG a este chat.")
        w.wait_attribute(".bot-conversation .chat-image img", "alt", "plot.png", timeout=60)
        wait_until(lambda: self.REPLY in self.stored_texts(app), timeout=90)
        # Read again, the picture sits below the reply of its turn.
        order = lambda: app.driver.execute_script(
            "return [...document.querySelectorAll('.bot-conversation .chat-message:not(.live-reply)')]"
            ".map(e => e.querySelector('.chat-image img') ? 'image' : e.querySelector('.chat-text')?.textContent)")
        w.click('.primary-bar button[title="Bots"]')
        wait_until(lambda: order()[-2:] == [self.REPLY, "image"] or None, timeout=30)
        width = app.driver.execute_script(
            "return document.querySelector('.bot-conversation .chat-image img').naturalWidth")
        self.assertEqual(width, 7)


if __name__ == "__main__":
    unittest.main()
