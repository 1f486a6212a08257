"""Whole-app test of a trigger, driven through the window: the owner connects
GitHub against the broker fake, grants its repository to a bot, adds a GitHub
event webhook in the bot's Connections (its secret shown once, in clear text
at the top; tested and enabled there) and a trigger on pull requests opened in
its Triggers view, choosing the connection by its name. A signed
`pull_request` delivery sent with curl and openssl to the local receiver
becomes one job, which runs as one trigger turn of the bot on the real Claude
Code (fake model server) in conversation "auto-<job>": the bot reads the event
through its trigger tool. The Triggers view, left open, shows the run on the
trigger's row and in its latest runs, and Open conversation shows the report
in the run's own thread. The same delivery sent again is answered 200 and
makes no second job."""

import json
import os
import shutil
import sqlite3
import subprocess
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.select import Select

from bots_app_test import ClaudeChatSteps, create_bot, labelled, open_drawer
from github_account_steps import GitHubAccountSteps
from tarn_app import TARN_IDE, need_programs, port_to_bind_later, wait_until
from workspace_app_test import Window

HERE = os.path.dirname(os.path.abspath(__file__))
DELIVERY = os.path.join(HERE, "..", "..", "src", "bots", "webhooks", "testdata", "pull_request_opened.json")
TRIGGER = "Review opened pull requests"
REPLY = "Report: pull request {{result:pullRequest}} of {{result:repository}} at {{result:headSha}}."


def sign(secret, body):
    """The GitHub signature header of `body`, made by openssl as a sender's script would."""
    digest = subprocess.run(["openssl", "dgst", "-sha256", "-hmac", secret, "-r"], input=body,
                            capture_output=True, check=True).stdout.split()[0].decode()
    return "sha256=" + digest


def deliver(url, secret, body):
    """POSTs `body` as GitHub would with curl; the status the receiver answered."""
    answered = subprocess.run(
        ["curl", "--silent", "--noproxy", "*", "--output", "/dev/null", "--write-out", "%{http_code}",
         "--header", "Content-Type: application/json", "--header", "X-GitHub-Event: pull_request",
         "--header", "X-Hub-Signature-256: " + sign(secret, body), "--data-binary", "@-", url],
        input=body, capture_output=True, check=True)
    return int(answered.stdout)


class BotTriggers(GitHubAccountSteps, ClaudeChatSteps, unittest.TestCase):
    def field(self, within, label):
        """The control labelled `label` inside `within`."""
        return labelled(self.app.driver, within, label)

    def jobs(self):
        path = os.path.join(self.home, "bots", "bot-triggers.sqlite")
        with sqlite3.connect(path) as db:
            return db.execute("SELECT id, status, detail, conversation FROM jobs").fetchall()

    def add_event_webhook(self, w):
        """Connections › Add connection › Pull requests and failed workflows for octo/tarn, made, tested and
        enabled; answers the local URL and the signing secret the detail view showed once."""
        panel = w.find('.bot-drawer section[aria-label="Connections"]')
        w.click("button", "Add connection", within=panel)
        dialog = w.dialog("Add connection")
        w.click(".catalog-row-label", "Pull requests and failed workflows", within=dialog)
        dialog = w.dialog("Add GitHub event webhook")
        Select(self.field(dialog, "Repository")).select_by_visible_text("octo/tarn")
        w.click("button", "Create paused", within=dialog)
        w.no_dialog()
        panel = w.find('.bot-drawer section[aria-label="Connections"]')
        url = wait_until(lambda: self.field(panel, "Local URL").get_attribute("value"))
        # The secret, once, in clear text at the top of the connection: the warning first, Copy beside it.
        shown = w.find('section[aria-label="New signing secret"]', within=panel)
        field = self.field(shown, "Signing secret")
        secret = field.get_attribute("value")
        self.assertRegex(secret, "^[0-9a-f]{64}$")
        self.assertEqual(field.get_attribute("type"), "text")
        self.assertEqual(self.app.driver.execute_script("return arguments[0].firstElementChild.textContent", shown),
                         "Copy this now. Closing setup or leaving this view hides the secret permanently.")
        self.assertTrue(self.app.driver.execute_script(
            "const [shown, panel] = arguments;"
            "const setup = panel.querySelector('section[aria-label=\"Webhook setup\"]');"
            "return !!(shown.compareDocumentPosition(setup) & Node.DOCUMENT_POSITION_FOLLOWING);", shown, panel))
        w.find("button", "Copy signing secret", within=shown)
        self.assertRegex(url, rf"^http://127\.0\.0\.1:{self.webhook_port}/hooks/[0-9a-f]{{32}}$")
        w.click("button", "Send test", within=panel)
        w.click("button", "Enable", within=panel)
        w.find("button", "Pause", within=panel)
        return url, secret

    def add_trigger(self, w):
        """The Triggers view: a trigger on pull requests opened, saved paused, then enabled."""
        w.click("button", "Configure triggers", within='.bot-drawer section[aria-label="Triggers"]')
        view = w.find('section.trigger-settings[aria-label="Triggers"]')
        w.click("button", "New trigger", within=view)
        editor = w.find("form.trigger-editor")
        # The connection is named as the person knows it, not by its kind; the bot's only one is chosen already.
        connection = Select(self.field(editor, "Connection"))
        self.assertEqual([o.text for o in connection.options], ["Choose a connection", "octo/tarn · GitHub events"])
        self.assertEqual(connection.first_selected_option.text, "octo/tarn · GitHub events")
        self.field(editor, "Name").send_keys(TRIGGER)
        w.click("label.check", "Pull request opened", within=editor)
        self.field(editor, "Instructions").send_keys("Read the event and report what was opened.")
        # The form runs to the drawer's foot: its button is brought into view, as a person scrolls to it.
        self.app.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})",
                                       w.find("button[type=submit]", "Save", within=editor))
        w.click("button[type=submit]", "Save", within=editor)
        w.find(".trigger-row-name", TRIGGER)
        w.click(f'input[aria-label="Enable {TRIGGER}"]')
        w.wait_checked(f'input[aria-label="Enable {TRIGGER}"]')

    def test_a_signed_pull_request_delivery_runs_one_trigger_turn(self):
        need_programs(self, "curl", "openssl")
        self.start_broker()
        program = os.path.realpath(shutil.which(TARN_IDE) or TARN_IDE)
        script = os.path.join(self.app.root, "script.json")
        with open(script, "w", encoding="utf-8") as f:
            json.dump([{"command": f"{program} --cli bot_trigger_event '{{}}'"}], f)
        results = os.path.join(self.app.root, "results.jsonl")
        self.start_model("--script", script, "--results", results, "--reply", REPLY)
        self.opened_file = self.install_opener()
        # A port of its own: the default one may be held by another copy, or by a connection the system gave it to.
        self.webhook_port = port_to_bind_later()
        self.app.env["TARN_BOT_WEBHOOK_PORT"] = str(self.webhook_port)
        self.app.start()
        w = Window(self.app)
        w.click('.primary-bar button[title="Bots"]')
        create_bot(w, "Ana")
        self.connect_github(w)
        self.grant_repository(w, "Ana")

        open_drawer(w)
        url, secret = self.add_event_webhook(w)
        self.add_trigger(w)

        with open(DELIVERY, "rb") as f:
            body = f.read()
        self.assertEqual(deliver(url, secret, body), 202)
        # One trigger turn, in the run's own conversation, whose report quotes the event its tool read.
        [(job, status, detail, conversation)] = wait_until(
            lambda: [j for j in self.jobs() if j[1] not in ("queued", "running")] or None, timeout=120)
        self.assertEqual((status, detail), ("succeeded", None))
        self.assertEqual(conversation, f"bot:ana:auto-{job}")
        [answer] = self.lines(results)
        self.assertFalse(answer["isError"], answer)
        # The Triggers view, left open all along, shows the run on its trigger's row and in the latest runs.
        w.find(".trigger-row-last .badge", "Completed")
        w.find(".trigger-run .badge", "Completed")
        report = "Report: pull request 12 of Octo/Tarn at " + "1" * 40 + "."

        # Open conversation shows the run's own thread, which says whose it is.
        w.click(".trigger-run button", "Open conversation")
        w.find(".bot-conversation .chat-message:not(.live-reply) .chat-text", report, timeout=60)
        w.find('.thread-row[aria-current="true"] .thread-select', TRIGGER)
        w.find(".trigger-thread-note")
        page = self.app.driver.execute_script("return document.body.textContent")
        for failure in ("Unknown conversation", "Could not open the thread"):
            self.assertNotIn(failure, page)

        # The same delivery again is a duplicate: 200, and still one job.
        self.assertEqual(deliver(url, secret, body), 200)
        self.assertEqual(len(self.jobs()), 1)
        titles = [e.get_attribute("textContent").strip()
                  for e in self.app.driver.find_elements(By.CSS_SELECTOR, ".thread-select")]
        self.assertEqual(titles.count(TRIGGER), 1, titles)


if __name__ == "__main__":
    unittest.main()
