"""Whole-app test of a bot asking for a project itself: the real Claude Code,
answered by the fake model server, runs bot_request through the tool command
line during a turn; the card the tool filed appears in the chat, Approve
grants the project, and the bot is woken with the approval."""

import json
import os
import shutil
import unittest

from selenium.webdriver.common.keys import Keys

import bots_app_test
from bots_access_app_test import texts_of
from tarn_app import TARN_IDE, wait_until
from workspace_app_test import sample_repo

APPROVED = ("A pessoa aprovou seu acesso a sample para ler o contexto e coordenar workers. "
            "Retome a tarefa de onde parou.")
ASKED = "Pedi à pessoa: acessar sample. Ela aprova no chat, e você retoma a tarefa depois da aprovação."


class BotRequestsAProject(bots_app_test.ClaudeChatSteps, unittest.TestCase):
    """The real Claude Code runs bot_request during a turn."""

    def test_the_bot_asks_for_a_project_the_person_approves_and_the_bot_is_woken(self):
        app = self.app
        root = app.root
        repo = sample_repo(app.env["HOME"])
        # The engine allows the tool command line of the running program only.
        program = os.path.realpath(shutil.which(TARN_IDE) or TARN_IDE)
        arguments = json.dumps({"kind": "project", "items": ["sample"], "reason": "Quero ler o projeto."},
                               ensure_ascii=False)
        script = os.path.join(root, "script.json")
        with open(script, "w", encoding="utf-8") as f:
            json.dump([{"command": f"{program} --cli bot_request '{arguments}'"}], f, ensure_ascii=False)
        results = os.path.join(root, "results.jsonl")
        requests = os.path.join(root, "model-requests.jsonl")
        w = self.start("--script", script, "--results", results, "--requests", requests)
        ok, project = app.invoke("add_repo", {"path": repo, "folderId": None})
        self.assertTrue(ok, project)
        # Autonomous, so the tool's shell call runs without a held approval.
        self.edit_settings(os.path.join(self.home, "bots", "ana"), approvalMode="autonomous")

        box = w.find(".message-box textarea")
        box.send_keys("Olha o projeto sample.")
        box.send_keys(Keys.ENTER)

        answers = wait_until(lambda: self.lines(results), timeout=90)
        self.assertFalse(answers[0]["isError"], answers[0])
        self.assertEqual(answers[0]["text"].strip(), ASKED)
        w.find(".request-card .request-items li", "sample", timeout=60)
        w.wait_text(".request-card .request-asks", "Access to a project", shown=True)
        wait_until(lambda: self.REPLY in self.stored_texts(app), timeout=90)
        w.click("button", "Approve", within=".request-card")

        w.find(".request-card .request-state", "Approved", timeout=90)
        ok, grants = app.invoke("bots_grants", {"id": "ana"})
        self.assertTrue(ok, grants)
        self.assertEqual(grants, [{"id": project["id"], "name": "sample"}])
        wait_until(lambda: any(t.endswith("[Tarn] " + APPROVED)
                               for line in self.lines(requests) for t in texts_of(line)), timeout=90)


if __name__ == "__main__":
    unittest.main()
