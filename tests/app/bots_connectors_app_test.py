"""Whole-app test of the connector tools, driven through the window: the
owner connects an official GitHub account in Settings › Connections › Apps
against the broker fake (with a sign-in cancelled once), and grants its
repository, comments allowed, to one bot from the bot's drawer. That bot,
answered by the real Claude Code, reads the repository's open pull request
from its shell with the tool command line, and its reply names the pull
request; it prepares a review the owner posts from its card, once: a second
review of the same revision is refused without reaching the broker. A
second bot, without the grant, is refused the read."""

import json
import os
import shutil
import sys
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from agents_app_test import FAKES
from bots_app_test import ClaudeChatSteps, create_bot
from github_account_steps import GitHubAccountSteps
from tarn_app import TARN_IDE, wait_until
from workspace_app_test import Window

sys.path.insert(0, os.path.join(FAKES, "github"))
import fake_broker  # noqa: E402

REVIEW_ATTEMPTED = "A review of this revision has already been attempted by this bot. Check GitHub."
REVIEW = {"body": "Looks right; one question inline.",
          "comments": [{"path": "src/broker.cpp", "line": 2, "side": "RIGHT", "body": "Why c before d?"}]}


class BotConnectors(GitHubAccountSteps, ClaudeChatSteps, unittest.TestCase):
    def review_posts(self):
        asked = self.lines(os.path.join(self.app.root, "broker", "requests.jsonl"))
        return [r for r in asked if r["path"].endswith("/v1/review")]

    def chat_texts(self):
        return self.app.driver.execute_script(
            "return [...document.querySelectorAll('.bot-conversation .chat-message:not(.live-reply) .chat-text')]"
            ".map(e => e.textContent.trim())")

    def post_pending_review(self, w, answered):
        """Checks the one review card still waiting shows the review, and clicks its Post review; waits until
        `answered` cards read as approved, none with its buttons left."""
        card = ".request-card.request-pending"
        w.wait_text(".request-asks", "Publishing a GitHub review", within=card)
        w.wait_text(".review-target", f"octo/tarn #{fake_broker.NUMBER} at {fake_broker.HEAD[:7]}", within=card)
        w.wait_text(".review-body", REVIEW["body"], within=card)
        w.wait_text(".review-comment-body", REVIEW["comments"][0]["body"], within=card)
        w.click("button", "Post review", within=card)
        approved = ".request-card.request-approved"
        wait_until(lambda: len(self.app.driver.find_elements(By.CSS_SELECTOR, approved)) == answered)
        self.assertEqual(self.app.driver.find_elements(By.CSS_SELECTOR, ".request-card .request-actions"), [])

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
        review = json.dumps({"number": fake_broker.NUMBER,
                             "revision": {"headSha": fake_broker.HEAD, "baseSha": fake_broker.BASE}, "draft": REVIEW})
        # Each turn of Claude Code is a conversation of its own: the person's last words pick its step.
        steps = [{"command": f"{program} --cli bot_github_read_pull_request '{arguments}'", "for": "o PR aberto?"},
                 {"command": f"{program} --cli bot_github_prepare_review '{review}'", "for": "revisão do PR."}]
        with open(script, "w", encoding="utf-8") as f:
            json.dump(steps, f)
        requests = os.path.join(self.app.root, "requests.jsonl")
        self.start_model("--script", script, "--results", results, "--requests", requests,
                         "--reply", "O PR se chama {{result:title}}.")
        self.opened_file = self.install_opener()
        self.app.start()
        w = Window(self.app)
        w.click('.primary-bar button[title="Bots"]')
        for name in ("Ana", "Bia"):
            create_bot(w, name)
            # Autonomous, as in Ask mode every command waits on the person.
            self.edit_settings(os.path.join(self.home, "bots", name.lower()), approvalMode="autonomous")
        self.connect_github(w)
        self.grant_repository(w, "Ana")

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

        # Asked for a review, Ana prepares it at the revision she read; it posts only once the owner says so.
        self.ask(w, "Ana", "Prepare uma revisão do PR.")
        self.post_pending_review(w, 1)
        posted = wait_until(lambda: [t for t in self.chat_texts() if t.startswith("GitHub review posted: ")])
        self.assertEqual(len(posted), 1, posted)
        self.assertIn("pullrequestreview-9001", posted[0])
        # What the card showed is what was posted, at the revision read, under the grant's token.
        [post] = self.review_posts()
        self.assertEqual(post["headers"].get("authorization"), "Bearer " + fake_broker.GRANT)
        self.assertEqual(json.loads(post["body"]), json.loads(review))
        # A second review of the same revision is refused on approval, without reaching the broker.
        self.ask(w, "Ana", "Prepare outra revisão do PR.")
        self.post_pending_review(w, 2)
        w.find(".bot-conversation .chat-message .chat-text", REVIEW_ATTEMPTED)
        self.assertEqual(len(self.review_posts()), 1)

        # Bia's turn runs the same call; the results file keeps the first conversation's only.
        self.ask(w, "Bia", "E você, qual é o PR aberto?")
        refused = wait_until(lambda: [r for r in self.tool_results(requests) if "E você" in r[0]], timeout=90)
        # Claude Code puts the command's exit code before what it printed.
        self.assertEqual(refused[0][1].splitlines()[-1], "This bot has not been granted this connection.")
        self.assertTrue(refused[0][2], refused)
        # Only Ana's calls reached the broker's pull request, under the grant's own token: her read, and the head
        # check of each review she prepared.
        asked = self.lines(os.path.join(self.app.root, "broker", "requests.jsonl"))
        pulls = [r["headers"].get("authorization") for r in asked if r["path"].endswith("/v1/pull")]
        self.assertEqual(pulls, ["Bearer " + fake_broker.GRANT] * 3)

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
