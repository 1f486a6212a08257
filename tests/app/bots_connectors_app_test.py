"""Whole-app test of the connector tools: the owner connects an official
GitHub account through the broker fake and grants its repository to one bot
with the catalogue's requests. That bot, answered by the real Claude Code,
reads the repository's open pull request from its shell with the tool command
line, and its reply names the pull request; a second bot, without the grant,
is refused."""

import json
import os
import shutil
import subprocess
import sys
import unittest

from selenium.webdriver.common.keys import Keys

from agents_app_test import FAKES
from bots_app_test import ClaudeChatSteps, create_bot, end_process
from tarn_app import TARN_IDE, wait_until
from workspace_app_test import Window

sys.path.insert(0, os.path.join(FAKES, "github"))
import fake_broker  # noqa: E402


class BotConnectors(ClaudeChatSteps, unittest.TestCase):
    def start_broker(self):
        """The broker fake, with the app trusting its authority and pointed at it."""
        folder = os.path.join(self.app.root, "broker")
        os.makedirs(folder)
        broker = subprocess.Popen([sys.executable, os.path.join(FAKES, "github", "fake_broker.py"), "--dir", folder],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(end_process, broker)
        started = json.loads(broker.stdout.readline())
        base = started["origin"] + "/api/github/"
        self.app.env.update({"TARN_TEST_CA_FILE": started["ca"], "TARN_OFFICIAL_GITHUB_BROKER_URL": base})

    def catalog(self, bot, request):
        ok, view = self.app.invoke("bots_catalog", {"botId": bot, "request": request})
        self.assertTrue(ok, view)
        return view

    def connect_and_grant(self, bot):
        """Signs in to GitHub through the broker, as the owner pasting the connection code, and grants its repository."""
        flow = self.catalog(None, {"action": "start", "provider": "github"})["prompt"]["id"]
        accounts = self.catalog(None, {"action": "finishGitHub", "flowId": flow, "code": fake_broker.CODE})["accounts"]
        account = accounts[0]["id"]
        repositories = self.catalog(bot, {"action": "repositories", "accountId": account})["repositories"]
        self.assertEqual([r["label"] for r in repositories], ["octo/tarn"])
        granted = self.catalog(bot, {"action": "assign", "accountId": account, "repositoryId": repositories[0]["id"],
                                     "canComment": False})
        self.assertTrue(granted["accounts"][0]["assigned"], granted)

    def ask(self, w, name, text):
        w.click(".bot-list .row-name", name)
        w.click(".thread-select")
        box = w.find(".message-box textarea")
        box.send_keys(text)
        box.send_keys(Keys.ENTER)

    def test_a_granted_bot_reads_the_pull_request_and_another_is_refused(self):
        self.start_broker()
        program = os.path.realpath(shutil.which(TARN_IDE) or TARN_IDE)
        results = os.path.join(self.app.root, "results.jsonl")
        script = os.path.join(self.app.root, "script.json")
        arguments = json.dumps({"number": fake_broker.NUMBER})
        with open(script, "w", encoding="utf-8") as f:
            json.dump([{"command": f"{program} --cli bot_github_read_pull_request '{arguments}'"}], f)
        requests = os.path.join(self.app.root, "requests.jsonl")
        self.start_model("--script", script, "--results", results, "--requests", requests,
                         "--reply", "O PR se chama {{result:title}}.")
        self.app.start()
        w = Window(self.app)
        w.click('.primary-bar button[title="Bots"]')
        for name in ("Ana", "Bia"):
            create_bot(w, name)
            # Autonomous, as in Ask mode every command waits on the person.
            self.edit_settings(os.path.join(self.home, "bots", name.lower()), approvalMode="autonomous")
        self.connect_and_grant("ana")

        self.ask(w, "Ana", "Qual é o PR aberto?")
        answers = wait_until(lambda: self.lines(results), timeout=90)
        self.assertEqual(len(answers), 1, answers)
        self.assertFalse(answers[0]["isError"], answers[0])
        details = json.loads(answers[0]["text"])
        self.assertEqual(details["number"], fake_broker.NUMBER)
        self.assertEqual(details["repository"]["fullName"], "octo/tarn")
        w.find(".bot-conversation .chat-message:not(.live-reply) .chat-text",
               "O PR se chama " + fake_broker.DETAILS["title"] + ".", timeout=60)
        self.assertNotIn(fake_broker.GRANT, answers[0]["text"])

        # Bia's turn runs the same call; the results file keeps the first conversation's only.
        self.ask(w, "Bia", "E o PR aberto, qual é?")
        refused = wait_until(lambda: [r for r in self.tool_results(requests) if "E o PR" in r[0]], timeout=90)
        # Claude Code puts the command's exit code before what it printed.
        self.assertEqual(refused[0][1].splitlines()[-1], "This bot has not been granted this connection.")
        self.assertTrue(refused[0][2], refused)
        # One pull request read reached the broker, Ana's, under the grant's own token.
        asked = self.lines(os.path.join(self.app.root, "broker", "requests.jsonl"))
        pulls = [r["headers"].get("authorization") for r in asked if r["path"].endswith("/v1/pull")]
        self.assertEqual(pulls, ["Bearer " + fake_broker.GRANT])

    def tool_results(self, requests):
        """(first message, result text, error mark) of each tool result Claude Code sent the model."""
        found = []
        for request in self.lines(requests):
            messages = request.get("messages") or []
            first = messages[0].get("content") if messages else ""
            if isinstance(first, list):
                first = " ".join(b.get("text", "") for b in first if isinstance(b, dict))
            for message in messages:
                for block in message.get("content") if isinstance(message.get("content"), list) else []:
                    if isinstance(block, dict) and block.get("type") == "tool_result":
                        body = block.get("content")
                        if isinstance(body, list):
                            body = "\n".join(b.get("text", "") for b in body if isinstance(b, dict))
                        found.append((first or "", body or "", bool(block.get("is_error"))))
        return found


if __name__ == "__main__":
    unittest.main()
