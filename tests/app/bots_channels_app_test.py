"""Whole-app test of channels from the real window: Ana and Bruno, made with
New bot and answered by the real Claude Code against the fake model server,
share channels made with New channel. A message naming a member with @ is
answered by that member only, a channel of one by its one member; with Jev
turned on in Settings › Bots & accounts and its key saved there, the Jev fake
chooses who answers; Stop while the first of two members answers keeps what
it wrote and skips the second; a member waiting for its turn is not deleted. The key is kept out of the log, the page and
every answer the page gets."""

import json
import os
import re
import ssl
import subprocess
import sys
import unittest
import urllib.request

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from agents_app_test import CLAUDE, FAKES
import bots_app_test
from bots_app_test import create_bot, end_process, open_drawer, start_claude_model
from tarn_app import TarnApp, kill_processes_under, wait_until
from workspace_app_test import Window, sample_repo

REPLY = "Hello from the fake model, word by word."
# Three words, then the held model writes no more until its gate opens.
HELD = "Hello from the"
JEV_KEY = "jev-secret-7Qx2Lm9Pw4"
CHANNEL = 'section[aria-label="Channel"]'
JEV_BLOCK = 'section[aria-label="Jev key"]'

# From now on, every answer the page's bridge hands the page, recorded as it
# arrives. The page holds the handler: WebKit may otherwise collect it and hand
# out a fresh one without the hook.
RECORD_ANSWERS = """
if (!window.seenAnswers) {
  const handler = window.webkit.messageHandlers.tarnInvoke, post = handler.postMessage.bind(handler);
  window.__tarnInvokeHandler = handler;
  window.seenAnswers = [];
  handler.postMessage = (message) => post(message).then((reply) => {
    window.seenAnswers.push(message.command + " " + (reply && reply.json));
    return reply;
  });
}
"""

# Each stored message of the open channel: who wrote it, the bot it is marked
# with, its text, and whether it reads "Stopped".
STORED_ROWS = """
return [...document.querySelectorAll(arguments[0] + ' .chat-message:not(.live-reply)')].map((e) => [
  [...e.classList].find((c) => c.startsWith('author-')).slice('author-'.length),
  e.querySelector('.chat-speaker')?.textContent ?? null,
  (e.querySelector('.chat-text')?.textContent ?? '').trim(),
  [...e.querySelectorAll('.chat-note')].some((n) => n.textContent === 'Stopped')]);
"""


def routing(choice, **others):
    """A Jev answer that picks `choice` (a member's id or "__everyone__"), sure of it."""
    probabilities = {choice: 0.9, **others}
    return {"routing": {"type": "choice", "choice": choice, "probabilities": probabilities}}


class Channels(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(CLAUDE):
            raise AssertionError("scripts/setup installs the real claude")
        cls.app = app = TarnApp()
        cls.addClassCleanup(app.stop)
        root, env = app.root, app.env
        cls.home = env["TARN_HOME"]
        cls.addClassCleanup(kill_processes_under, cls.home)
        # Memory capture would add turns of its own to the model's.
        os.makedirs(cls.home)
        with open(os.path.join(cls.home, "config.json"), "w", encoding="utf-8") as f:
            json.dump({"bots": {"memory": {"capture": False}}}, f)
        # Open: answers go through whole. The stop test closes it to hold an answer after its first words.
        cls.gate = os.path.join(root, "gate")
        cls.open_gate()
        cls.start_model(root, env)
        cls.start_jev(root, env)
        app.start()
        cls.w = Window(app)
        cls.w.click('.primary-bar button[title="Bots"]')
        create_bot(cls.w, "Ana")
        create_bot(cls.w, "Bruno")
        cls.jev_on = False

    @classmethod
    def start_model(cls, root, env):
        """The fake model, and the real claude on PATH pointed at it."""
        model = start_claude_model(root, env, "--reply", REPLY, "--gate", cls.gate, "--hold-after", "3")
        cls.addClassCleanup(end_process, model)

    @classmethod
    def start_jev(cls, root, env):
        """The Jev fake, wanting this test's key, and the app pointed at it."""
        jev = subprocess.Popen([sys.executable, os.path.join(FAKES, "jev", "fake_jev.py"),
                                "--dir", os.path.join(root, "jev")],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        cls.addClassCleanup(end_process, jev)
        started = json.loads(jev.stdout.readline())
        cls.jev_origin = started["origin"]
        cls.tls = ssl.create_default_context(cafile=started["ca"])
        env.update({"TARN_TEST_CA_FILE": started["ca"], "TARN_TEST_JEV_ORIGIN": cls.jev_origin})
        cls.jev_call("POST", "/_fake/set", {"key": JEV_KEY})


    @classmethod
    def open_gate(cls):
        with open(cls.gate, "w", encoding="utf-8"):
            pass

    @classmethod
    def jev_call(cls, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(cls.jev_origin + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                             urllib.request.HTTPSHandler(context=cls.tls))
        with opener.open(request, timeout=10) as answer:
            return json.loads(answer.read())

    def jev_requests(self):
        return [r for r in self.jev_call("GET", "/_fake/requests") if r["path"] == "/v1/systemone"]

    # The window, as a person uses it.

    def new_channel(self, name, members):
        """Makes a channel with New channel, ticking `members` in order; it opens. Gives its id."""
        w = self.w
        w.click('button[aria-label="New channel"]')
        dialog = w.dialog("New channel")
        dialog.find_element(By.CSS_SELECTOR, "input[type=text], input:not([type])").send_keys(name)
        for member in members:
            w.click("label.check", member, within=dialog)
        w.click("button", "Create channel", within=dialog)
        w.no_dialog()
        w.wait_text(".bot-page-head h2", name, within=CHANNEL)
        ok, listed = self.app.invoke("channels_list")
        self.assertTrue(ok, listed)
        return next(c["id"] for c in listed if c["name"] == name)

    def send(self, text):
        box = self.w.find(CHANNEL + " .message-box textarea")
        box.send_keys(text)
        box.send_keys(Keys.ENTER)

    def rows(self):
        return self.app.driver.execute_script(STORED_ROWS, CHANNEL)

    def status_line(self):
        return self.w.find(CHANNEL + " .channel-status").get_attribute("textContent")

    def idle(self):
        """No answer under way: no status line and no Stop."""
        return self.status_line() == "" and not self.app.driver.find_elements(
            By.XPATH, "//section[@aria-label='Channel']//form[@aria-label='New message']//button[normalize-space()='Stop']")

    def answered(self, count):
        """Waits until the open channel shows `count` stored messages and is idle; gives its rows."""
        wait_until(lambda: len(self.rows()) >= count and self.idle(), timeout=120)
        return self.rows()

    def stored(self, channel):
        ok, messages = self.app.invoke("channels_conversation", {"id": channel})
        self.assertTrue(ok, messages)
        return [(m["author"], m["speaker"], m["text"].strip(), bool(m.get("stopped"))) for m in messages]

    def open_bots_settings(self):
        self.w.click('button[aria-label="Settings"]')
        self.w.click(".settings-nav button", "Bots & accounts")
        return self.w.find(JEV_BLOCK)

    def close_settings(self):
        self.w.click(".settings-header button", "Back to workspace Esc")
        wait_until(lambda: not self.app.driver.find_elements(By.CSS_SELECTOR, "[data-settings-page]"))

    def turn_on_jev(self):
        """Turns on "Let Jev choose who answers" and saves the key in the Jev key block, once per app."""
        if Channels.jev_on:
            return
        w = self.w
        self.open_bots_settings()
        self.app.driver.execute_script(RECORD_ANSWERS)
        w.click("#bots-decider-enabled-input")
        wait_until(lambda: self.config().get("bots", {}).get("decider", {}).get("enabled") is True)
        w.wait_text("[data-jev-status]", "No key saved", within=JEV_BLOCK)
        w.find("input[type=password]", within=JEV_BLOCK).send_keys(JEV_KEY)
        w.click("button[type=submit]", "Save key", within=JEV_BLOCK)
        w.wait_text("[data-jev-status]", "A key is saved", within=JEV_BLOCK)
        w.wait_value("input[type=password]", "", within=JEV_BLOCK)
        Channels.jev_on = True
        self.close_settings()

    def config(self):
        with open(os.path.join(self.home, "config.json"), encoding="utf-8") as f:
            return json.load(f)

    def assert_key_unseen(self):
        self.assertNotIn(JEV_KEY, self.app.log())
        self.assertNotIn(JEV_KEY, self.app.stderr())
        self.assertNotIn(JEV_KEY, self.app.driver.page_source)

    # The tests.

    def test_a_message_naming_one_member_is_answered_by_that_member_only(self):
        channel = self.new_channel("Studio", ["Ana", "Bruno"])
        self.w.wait_text(CHANNEL + " .channel-members", "AnaBruno")
        self.send("@ana hello")
        rows = self.answered(2)
        self.assertEqual(rows, [["user", None, "@ana hello", False], ["bot", "Ana", REPLY, False]])
        self.assertEqual(self.stored(channel), [("user", None, "@ana hello", False), ("bot", "ana", REPLY, False)])

    def test_a_channel_of_one_is_answered_by_its_member(self):
        channel = self.new_channel("Solo", ["Bruno"])
        self.send("anyone there?")
        self.assertEqual(self.answered(2)[1], ["bot", "Bruno", REPLY, False])
        self.assertEqual(self.stored(channel)[1:], [("bot", "bruno", REPLY, False)])

    def test_jev_chooses_who_answers_with_the_key_saved_in_settings_which_stays_hidden(self):
        app, w = self.app, self.w
        self.turn_on_jev()
        with open(os.path.join(self.home, "jev.key"), encoding="utf-8") as f:
            self.assertEqual(f.read().strip(), JEV_KEY)
        self.assertEqual(os.stat(os.path.join(self.home, "jev.key")).st_mode & 0o777, 0o600)

        # Settings shows the saved key only as saved; Test key asks the fake with it and shows how it went.
        self.open_bots_settings()
        w.wait_text("[data-jev-status]", "A key is saved", within=JEV_BLOCK)
        w.click("button", "Test key", within=JEV_BLOCK)
        w.wait_read("[data-jev-test]", lambda el: el.get_attribute("textContent"),
                    lambda t: re.fullmatch(r"Jev answered in \d+ ms", t), within=JEV_BLOCK)
        self.assertEqual(self.jev_requests()[-1]["headers"]["authorization"], "Bearer " + JEV_KEY)
        # What the page was answered while the key was saved and tested, and what it can ask for.
        answers = app.driver.execute_script("return window.seenAnswers")
        for command in ("bots_jev_save_key", "bots_jev_test"):
            self.assertTrue(any(a.startswith(command + " ") for a in answers), answers)
        answers += [json.dumps(app.invoke("bots_jev_status")), json.dumps(app.invoke("bots_jev_test"))]
        for answer in answers:
            self.assertNotIn(JEV_KEY, answer)
        self.assert_key_unseen()
        self.close_settings()

        # Two messages naming nobody: Jev picks Bruno, then Ana.
        channel = self.new_channel("Lounge", ["Ana", "Bruno"])
        asked = len(self.jev_requests())
        self.jev_call("POST", "/_fake/set", {"answers": [routing("bruno", ana=0.1), routing("ana", bruno=0.1)]})
        self.send("what do you think?")
        self.answered(2)
        self.send("and you?")
        rows = self.answered(4)
        self.assertEqual([r[:2] for r in rows], [["user", None], ["bot", "Bruno"], ["user", None], ["bot", "Ana"]])
        self.assertEqual([m[1] for m in self.stored(channel)], [None, "bruno", None, "ana"])
        routed = self.jev_requests()[asked:]
        self.assertEqual(len(routed), 2)
        for request in routed:
            self.assertEqual(request["headers"]["authorization"], "Bearer " + JEV_KEY)
            criteria = json.loads(request["body"])["questions"]["roomRouting"]["criteria"]
            self.assertEqual(sorted(criteria), ["__everyone__", "ana", "bruno"])
        self.assert_key_unseen()

    def test_stop_while_the_first_of_two_answers_keeps_its_words_and_skips_the_second(self):
        self.turn_on_jev()
        channel = self.new_channel("Standup", ["Ana", "Bruno"])
        self.jev_call("POST", "/_fake/set", {"answers": [routing("__everyone__", ana=0.05, bruno=0.05)]})
        os.remove(self.gate)
        self.addCleanup(self.open_gate)
        self.send("status, everyone?")
        self.w.find(CHANNEL + " .live-reply .chat-text", HELD, timeout=90)
        wait_until(lambda: self.status_line() == "Ana is answering, then Bruno")
        self.w.click(CHANNEL + " .message-box button", "Stop")
        rows = self.answered(2)
        self.assertEqual(rows, [["user", None, "status, everyone?", False], ["bot", "Ana", HELD, True]])
        self.assertEqual(self.stored(channel), [("user", None, "status, everyone?", False), ("bot", "ana", HELD, True)])
        self.assertEqual(self.app.driver.find_elements(By.CSS_SELECTOR, CHANNEL + " .live-reply"), [])
        self.assert_key_unseen()

    def test_a_member_is_not_deleted_while_its_channel_answers_and_stays_as_it_was(self):
        w = self.w
        channel = self.new_channel("Crew", ["Ana", "Bruno"])
        bruno = os.path.join(self.home, "bots", "bruno")
        with open(os.path.join(bruno, "bot.json"), encoding="utf-8") as f:
            settings = f.read()
        os.remove(self.gate)
        self.addCleanup(self.open_gate)
        self.send("@ana @bruno hello")
        w.find(CHANNEL + " .live-reply .chat-text", HELD, timeout=90)
        wait_until(lambda: self.status_line() == "Ana is answering, then Bruno")

        # Bruno waits for his turn: deleting him is refused and he stays whole.
        w.click(".bot-list .row-name", "Bruno")
        open_drawer(w)
        w.click(".bot-drawer button", "Delete bot…")
        dialog = w.dialog("Delete Bruno")
        w.click("button[type=submit]", "Delete bot", within=dialog)
        w.wait_text('[role="dialog"] [role="alert"]', "the channel is answering: wait until its reply is written",
                    part=True)
        w.click("button", "Cancel", within=dialog)
        w.no_dialog()
        with open(os.path.join(bruno, "bot.json"), encoding="utf-8") as f:
            self.assertEqual(f.read(), settings)

        # Once Ana's answer goes on, Bruno answers as himself, and stays listed as he was.
        self.open_gate()
        wait_until(lambda: len(self.stored(channel)) == 3, timeout=120)
        self.assertEqual(self.stored(channel), [("user", None, "@ana @bruno hello", False),
                                                ("bot", "ana", REPLY, False), ("bot", "bruno", REPLY, False)])
        with open(os.path.join(bruno, "bot.json"), encoding="utf-8") as f:
            self.assertEqual(f.read(), settings)
        ok, listed = self.app.invoke("bots_list")
        self.assertTrue(ok, listed)
        self.assertIn(("bruno", "Bruno"), [(b["id"], b["name"]) for b in listed])


NOT_SIGNED_IN = "Claude Code is not signed in: run `claude` once in a terminal to sign in"


class ChannelFailures(bots_app_test.ClaudeChatSteps, unittest.TestCase):
    """Members whose Claude Code is not signed in, then is."""

    def failure(self, speaker):
        """The failed answer marked with `speaker`, once it shows."""
        return wait_until(lambda: next((row for row in self.app.driver.find_elements(
            By.CSS_SELECTOR, CHANNEL + " .chat-message.author-error")
            if row.find_elements(By.CSS_SELECTOR, ".chat-speaker")
            and row.find_element(By.CSS_SELECTOR, ".chat-speaker").text == speaker), None), timeout=90)

    def test_a_failed_answer_is_the_members_own_with_its_sentence_retry_and_a_terminal(self):
        app = self.app
        self.start_model("--reply", self.REPLY)
        del app.env["ANTHROPIC_AUTH_TOKEN"]
        repo = sample_repo(app.env["HOME"])
        app.start()
        ok, answer = app.invoke("add_repo", {"path": repo, "folderId": None})
        self.assertTrue(ok, answer)
        app.driver.refresh()
        w = Window(app)
        # A project open, as a person signing in has a folder to open a terminal in.
        w.click(".worktree-row")
        w.click('.primary-bar button[title="Bots"]')
        create_bot(w, "Ana")
        create_bot(w, "Bo")
        w.click('button[aria-label="New channel"]')
        dialog = w.dialog("New channel")
        dialog.find_element(By.CSS_SELECTOR, "input[type=text], input:not([type])").send_keys("Pair")
        for member in ("Ana", "Bo"):
            w.click("label.check", member, within=dialog)
        w.click("button", "Create channel", within=dialog)
        w.no_dialog()
        box = w.find(CHANNEL + " .message-box textarea")
        # Made one after the other with New bot, the two can be told apart by their dots.
        dots = [d.get_attribute("class") for d in app.driver.find_elements(By.CSS_SELECTOR, CHANNEL + " .channel-members .bot-dot")]
        self.assertEqual(dots, ["bot-dot bot-color-rose", "bot-dot bot-color-sky"])

        # A message to Bo: his own message says why, with Open a terminal and Retry.
        box.send_keys("@bo hello", Keys.ENTER)
        failed = self.failure("Bo")
        self.assertEqual(failed.find_element(By.CSS_SELECTOR, ".chat-text").text, NOT_SIGNED_IN)
        self.assertTrue(failed.find_elements(By.CSS_SELECTOR, ".chat-speaker .bot-dot"))
        buttons = [b.text for b in failed.find_elements(By.CSS_SELECTOR, ".turn-state button")]
        self.assertEqual(buttons, ["Open a terminal", "Retry"])
        # A message naming nobody: the engine asked who answers failed, and says so as its member's.
        wait_until(lambda: not app.driver.find_elements(By.XPATH, "//section[@aria-label='Channel']//button[normalize-space()='Stop']"))
        box.send_keys("anyone?", Keys.ENTER)
        routing = self.failure("Ana")
        self.assertEqual(routing.find_element(By.CSS_SELECTOR, ".chat-text").text, NOT_SIGNED_IN)
        self.assertIn("Retry", [b.text for b in routing.find_elements(By.CSS_SELECTOR, ".turn-state button")])

        # Signed in, Retry asks Bo again in place of his failure.
        config = os.path.join(app.env["CLAUDE_CONFIG_DIR"], ".claude.json")
        with open(config, "w", encoding="utf-8") as f:
            json.dump({"hasCompletedOnboarding": True, "primaryApiKey": "x"}, f)
        w.click(".turn-state button", "Retry", within=failed)
        ok, listed = app.invoke("channels_list")
        channel = next(c["id"] for c in listed if c["name"] == "Pair")

        def stored():
            ok, messages = app.invoke("channels_conversation", {"id": channel})
            self.assertTrue(ok, messages)
            return [(m["author"], m["speaker"], m["text"].strip()) for m in messages]
        wait_until(lambda: ("bot", "bo", self.REPLY) in stored(), timeout=90)
        self.assertNotIn(("error", "bo", NOT_SIGNED_IN), stored())
        wait_until(lambda: not app.driver.find_elements(By.XPATH, "//section[@aria-label='Channel']//button[normalize-space()='Stop']"))
        # Retry of who answers asks again: this model's answer names nobody.
        w.click(".turn-state button", "Retry", within=self.failure("Ana"))
        wait_until(lambda: stored()[-1] == ("error", None, "Could not decide who answers."), timeout=90)
        self.assertNotIn(("error", "ana", NOT_SIGNED_IN), stored())


if __name__ == "__main__":
    unittest.main()
