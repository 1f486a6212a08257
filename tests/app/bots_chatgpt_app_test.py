"""Whole-app test of a bot answered through a ChatGPT account, against the
local fake of the account service and the OpenAI interface: the plan switch
and the sign-in from Settings › Bots & accounts, with the system browser
replaced by an opener that follows the authorize redirect as a headless
browser would; a chatgpt bot's reply streaming in; a turn whose two tool
rounds call the bot's own tools and answer with what they said; and a sign-out
that revokes the session, after which the next turn asks to sign in."""

import json
import os
import socket
import ssl
import stat
import subprocess
import sys
import unittest
import urllib.request
from urllib.parse import parse_qs, urlparse

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from agents_app_test import FAKES
from bots_app_test import choose, create_bot, open_drawer
from tarn_app import TarnApp, kill_processes_under, wait_until
from workspace_app_test import Window

SIGN_IN_NEEDED = "sign in with ChatGPT in Settings → Bots & accounts to continue"

# The desktop's opener as the sign-in runs it: it fetches the authorize page
# without following its redirect, then opens the redirect's target, the
# loopback callback.
OPENER = """#!/bin/sh
printf '%s\\n' "$1" >> {opened}
location=$(curl -sS --noproxy '*' --cacert "$TARN_TEST_CA_FILE" -o /dev/null -w '%{{redirect_url}}' "$1") || exit 1
[ -n "$location" ] || exit 1
exec curl -sS --noproxy '*' -o {page} "$location"
"""


def tool_call(call_id, name):
    """A response output item calling one of the bot's own tools with no arguments."""
    return {"type": "function_call", "namespace": "tarn", "call_id": call_id, "name": name, "arguments": "{}"}


class ChatGptBot(unittest.TestCase):
    def setUp(self):
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        root, env = self.app.root, self.app.env
        self.home = env["TARN_HOME"]
        self.addCleanup(kill_processes_under, self.home)
        folder = os.path.join(root, "fake")
        self.fake = subprocess.Popen(
            [sys.executable, os.path.join(FAKES, "chatgpt", "fake_chatgpt.py"), "--dir", folder],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(self.end_fake)
        started = json.loads(self.fake.stdout.readline())
        self.origin, ca = started["origin"], started["ca"]
        self.tls = ssl.create_default_context(cafile=ca)

        bin_dir = os.path.join(root, "bin")
        os.makedirs(bin_dir)
        self.opened = os.path.join(root, "opened.txt")
        self.callback_page = os.path.join(root, "callback.txt")
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w", encoding="utf-8") as f:
            f.write(OPENER.format(opened=self.opened, page=self.callback_page))
        os.chmod(opener, stat.S_IRWXU)
        env.update({
            "PATH": bin_dir + os.pathsep + env.get("PATH", ""),
            "TARN_TEST_CA_FILE": ca,
            "TARN_TEST_CHATGPT_AUTH_ORIGIN": self.origin,
            "TARN_TEST_OPENAI_API_BASE": self.origin + "/v1",
        })
        # Memory capture would spend scripted answers of the fake on its own prompts.
        os.makedirs(self.home)
        with open(os.path.join(self.home, "config.json"), "w", encoding="utf-8") as f:
            json.dump({"bots": {"memory": {"capture": False}}}, f)

    def end_fake(self):
        self.fake.kill()
        self.fake.wait()
        self.fake.stdout.close()

    def fake_call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.origin + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                             urllib.request.HTTPSHandler(context=self.tls))
        with opener.open(request, timeout=10) as answer:
            return json.loads(answer.read())

    def script(self, *responses):
        self.fake_call("POST", "/_fake/set", {"responses": list(responses)})

    def requests(self, path):
        return [r for r in self.fake_call("GET", "/_fake/requests") if r["path"] == path]

    def session(self):
        with open(os.path.join(self.home, "chatgpt.json"), encoding="utf-8") as f:
            return json.load(f).get("session")

    def open_bots_settings(self, w):
        w.click('button[aria-label="Settings"]')
        w.click(".settings-nav button", "Bots & accounts")
        return w.find('section[aria-label="ChatGPT"]')

    def close_settings(self, w):
        w.click(".settings-header button", "Back to workspace Esc")
        wait_until(lambda: not self.app.driver.find_elements(By.CSS_SELECTOR, "[data-settings-page]"))

    def follow_page(self):
        """Records, in the page, every sign-in status and reply delta delivered."""
        # The shell's hook is there once the window listens for its events.
        wait_until(lambda: self.app.driver.execute_script("return !!window.__tarnShell?.deliverEvent"))
        self.app.driver.execute_script(
            "const shell = window.__tarnShell, deliver = shell.deliverEvent;"
            "window.seen = {auth: [], deltas: []};"
            "shell.deliverEvent = (name, payload) => {"
            "  if (name === 'chat-gpt-auth-changed') window.seen.auth.push(JSON.parse(payload).status.phase);"
            "  if (name === 'bot-reply-delta') window.seen.deltas.push(JSON.parse(payload).text);"
            "  return deliver.call(shell, name, payload); };")

    def seen(self, what):
        return self.app.driver.execute_script(f"return [...window.seen.{what}]")

    def stored_texts(self):
        return self.app.driver.execute_script(
            "return [...document.querySelectorAll('.bot-conversation .chat-message:not(.live-reply) .chat-text')]"
            ".map(e => e.textContent)")

    def send(self, w, text):
        box = w.find(".message-box textarea")
        box.send_keys(text)
        box.send_keys(Keys.ENTER)

    def test_sign_in_answer_with_tools_and_sign_out(self):
        app = self.app
        app.start()
        w = Window(app)
        self.follow_page()

        # A bot set to ChatGPT says why it has no models while the plan switch is off, and leads to the settings.
        w.click('.primary-bar button[title="Bots"]')
        create_bot(w, "Ana")
        open_drawer(w)
        setup = '.bot-drawer section[aria-label="Setup"]'
        self.choose(w.find(setup), "Engine", "chatgpt")
        w.wait_text(".field .hint", "Turn on ChatGPT plan usage in Settings → Bots & accounts.", within=setup,
                    part=True)
        w.click("button[type=submit]", "Save setup", within=setup)
        wait_until(lambda: self.bot_settings()["provider"] == "chatgpt")
        # In Ask mode each call of the bot's tools waits on the person.
        self.choose(w.find(setup), "Approval", "autonomous")
        wait_until(lambda: self.bot_settings()["approvalMode"] == "autonomous")
        w.click("button", "Open Settings → Bots & accounts", within=setup)
        w.wait_text(".settings-content h2", "Bots & accounts")

        # The plan switch, then the sign-in through the browser.
        block = 'section[aria-label="ChatGPT"]'
        w.wait_text("[data-chatgpt-status]", "Not signed in.", within=block)
        w.click("#bots-chatgpt-enabled-input")
        wait_until(lambda: self.read_config().get("bots", {}).get("chatgpt", {}).get("enabled") is True)
        w.click("button", "Continue with ChatGPT", within=block)
        w.wait_text("[data-chatgpt-status]", "Signed in as person@example.com.", within=block, timeout=60)
        with open(self.opened, encoding="utf-8") as f:
            opened = f.read().split()
        self.assertEqual(len(opened), 1, opened)
        self.assertTrue(opened[0].startswith(self.origin + "/api/accounts/authorize?client_id="), opened)
        with open(self.callback_page, encoding="utf-8") as f:
            self.assertEqual(f.read(), "Tarn received the answer. You can close this tab.")
        wait_until(lambda: self.seen("auth")[-2:] == ["signingIn", "signedIn"])
        session = self.session()
        self.assertEqual(os.stat(os.path.join(self.home, "chatgpt.json")).st_mode & 0o777, 0o600)
        answers = json.dumps([app.invoke("bots_chatgpt_status"), app.invoke("bots_models", {"provider": "chatgpt"})])
        self.close_settings(w)

        # The picker asked again once the switch and the sign-in changed: it offers the account's models.
        w.find("select option", "GPT Test", within=setup)
        w.click('button[aria-label="Bot settings"]')
        w.click(".thread-select")

        # A plain reply streams in, delta by delta.
        reply = ["Olá", ", eu sou", " a Ana."]
        self.script({"deltas": reply})
        self.send(w, "hello")
        wait_until(lambda: self.stored_texts() == ["hello", "".join(reply)], timeout=60)
        self.assertEqual("".join(self.seen("deltas")), "".join(reply))
        self.assertGreaterEqual(len(self.seen("deltas")), 2, self.seen("deltas"))

        # Two tool rounds: the model calls the bot's tools, then answers with what the last one said.
        self.script({"output": [tool_call("call_1", "bot_ui_catalog")]},
                    {"output": [tool_call("call_2", "bot_read_self")]},
                    {"say_last_output": True})
        self.send(w, "quem é você?")
        wait_until(lambda: len(self.stored_texts()) == 4, timeout=60)
        told = json.loads(self.stored_texts()[3])
        self.assertEqual(told["profile"]["name"], "Ana")
        self.assertEqual(told["instructions"], "Answer questions on the docs.")
        bodies = [json.loads(r["body"]) for r in self.requests("/v1/responses")]
        self.assertEqual(len(bodies), 4)
        outputs = [[i["call_id"] for i in b["input"] if i.get("type") == "function_call_output"] for b in bodies[1:]]
        self.assertEqual(outputs, [[], ["call_1"], ["call_1", "call_2"]])
        # The calls are steps of the turn's activity, as a Claude Code turn's tool uses are.
        ok, threads = app.invoke("bots_threads", {"id": "ana"})
        self.assertTrue(ok, threads)
        ok, activity = app.invoke("bots_activity", {"conversation": f"bot:ana:{threads[0]['id']}", "after": None,
                                                    "replyIds": []})
        self.assertTrue(ok, activity)
        steps = [[(s["kind"], s["state"]) for s in run["steps"]] for run in activity["runs"]]
        self.assertIn([("tool", "finished"), ("tool", "finished")], steps)

        # Signing out revokes the session at the service; the next turn asks to sign in.
        self.open_bots_settings(w)
        w.click("button", "Sign out", within='section[aria-label="ChatGPT"]')
        w.wait_text("[data-chatgpt-status]", "Not signed in.", timeout=60)
        revoked = self.requests("/api/accounts/oauth/revoke")
        self.assertEqual(len(revoked), 1)
        self.assertIn("token=" + session["refreshToken"], revoked[0]["body"])
        self.assertIsNone(self.session())
        self.close_settings(w)
        self.send(w, "hello again")
        failed = ".bot-conversation .chat-message.author-error .chat-text"
        w.wait_text(failed, SIGN_IN_NEEDED, part=True, timeout=60)
        self.assertEqual(len(self.requests("/v1/responses")), 4)

        # No token reached the log, nor the answers the page got.
        log = app.log()
        for token in (session["accessToken"], session["refreshToken"], session["idToken"]):
            self.assertNotIn(token, log)
            self.assertNotIn(token, answers)

    def test_a_sign_in_waiting_in_the_browser_is_cancelled(self):
        app = self.app
        app.start()
        w = Window(app)
        # The service answers with another attempt's state: the callback is refused and the sign-in keeps waiting.
        self.fake_call("POST", "/_fake/set", {"authorize_state": "not-this-attempt"})
        block = self.open_bots_settings(w)
        w.click("button", "Continue with ChatGPT", within=block)
        wait_until(lambda: os.path.exists(self.callback_page) and self.read(self.callback_page) == "Nothing to see here.")
        w.wait_text("[data-chatgpt-status]", "Waiting for the sign-in in your browser…", within=block)
        w.wait_enabled("button", False, text="Continue with ChatGPT", within=block)
        redirect = parse_qs(urlparse(self.read(self.opened).strip()).query)["redirect_uri"][0]
        port = urlparse(redirect).port
        self.assertTrue(self.accepts(port))

        w.click("button", "Cancel", within=block)
        w.wait_text("[data-chatgpt-status]", "Not signed in.", within=block)
        w.wait_enabled("button", True, text="Continue with ChatGPT", within=block)
        # The attempt ended: its loopback port is closed, and there was no session to revoke.
        wait_until(lambda: not self.accepts(port))
        self.assertEqual(self.requests("/api/accounts/oauth/revoke"), [])
        self.assertIsNone(self.session())

    @staticmethod
    def accepts(port):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=2).close()
            return True
        except OSError:
            return False

    @staticmethod
    def read(path):
        with open(path, encoding="utf-8") as f:
            return f.read()

    def read_config(self):
        with open(os.path.join(self.home, "config.json"), encoding="utf-8") as f:
            return json.load(f)

    def bot_settings(self):
        with open(os.path.join(self.home, "bots", "ana", "bot.json"), encoding="utf-8") as f:
            return json.load(f)

    def choose(self, within, label, value):
        choose(self.app.driver, within, label, value)


if __name__ == "__main__":
    unittest.main()
