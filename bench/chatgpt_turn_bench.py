#!/usr/bin/python3
"""A "chatgpt" bot's turn on the page against the ChatGPT fake, signed in
through the sign-in's opener, next to its floor in the same run, the two
taking turns:

- Tarn: from the Enter that sends a message (timed inside the page) until the
  frame after the first reply piece is on the page; beside it, until the fake
  has written and flushed the stream's first text delta (its own stamp in
  first-deltas.jsonl), which splits Tarn's time into getting the request out
  and drawing what came back;
- floor: the same fake's Responses stream read by a plain client (Python's
  http.client over a new TLS connection, as a command-line client would),
  from before it connects until it has read the first text delta.

Both trust what a user's system trusts: the system's bundle of authorities,
with the fake's own added.

Medians, spread, the ratio and the difference in ms.

  TARN_IDE=build/ci/apps/tarn-ide/tarn-ide xvfb-run -a -s "-screen 0 1280x1024x24" \\
      dbus-run-session -- /usr/bin/python3 bench/chatgpt_turn_bench.py

It needs a build with the test overrides (the ci or default preset) for the
fake's addresses. BENCH_RUNS sets the number of turns (30). The bot has no
model chosen, so it answers with the account's first model; BENCH_MODEL
names one for it instead.
"""

import http.client
import json
import os
import ssl
import statistics
import subprocess
import sys
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "app"))
sys.path.insert(0, HERE)
from selenium.webdriver.common.keys import Keys  # noqa: E402

from bot_chat_page_bench import HOOK  # noqa: E402
from bots_app_test import create_bot  # noqa: E402
from tarn_app import TarnApp, kill_processes_under, wait_until  # noqa: E402
from workspace_app_test import Window  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "30"))
MODEL = os.environ.get("BENCH_MODEL") or None
FAKE = os.path.join(HERE, "..", "tests", "fakes", "chatgpt", "fake_chatgpt.py")
SYSTEM_AUTHORITIES = "/etc/ssl/certs/ca-certificates.crt"
WORDS = ["Hello ", "from ", "the ", "ChatGPT ", "fake, ", "word ", "by ", "word."]

# The desktop's opener as a headless browser: the authorize address, then its redirect to Tarn's callback.
BROWSER = """#!/bin/sh
next=$(curl -s -o /dev/null -w '%{redirect_url}' --noproxy '*' --cacert "$TARN_TEST_CA_FILE" "$1") || exit 1
[ -n "$next" ] || exit 1
curl -s -o /dev/null --noproxy '*' "$next"
"""


def marks(path):
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line)["at"] for line in f if line.strip()]
    except FileNotFoundError:
        return []


def plain_client(origin, ca, text):
    """Milliseconds from before connecting until a plain client has read the stream's first text delta."""
    url = urllib.parse.urlsplit(origin)
    body = json.dumps({"model": "gpt-test", "instructions": "You are Ana.", "stream": True, "store": False,
                       "input": [{"role": "user", "content": text}]})
    t0 = time.perf_counter()
    conn = http.client.HTTPSConnection(url.hostname, url.port, context=ssl.create_default_context(cafile=ca))
    try:
        conn.request("POST", "/v1/responses", body=body, headers={
            "Authorization": "Bearer test-access-token", "Content-Type": "application/json",
            "Accept": "text/event-stream"})
        answer = conn.getresponse()
        if answer.status != 200:
            raise AssertionError(f"the fake answered the plain client {answer.status}")
        first = None
        for line in answer:
            if first is None and line.startswith(b"data:") and b'"response.output_text.delta"' in line:
                first = (time.perf_counter() - t0) * 1000
        if first is None:
            raise AssertionError("the plain client read no text delta")
        return first
    finally:
        conn.close()


def spread(values):
    return f"median {statistics.median(values):.0f} ms (min {min(values):.0f}, max {max(values):.0f})"


class Bench(unittest.TestCase):
    def setUp(self):
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        self.addCleanup(kill_processes_under, self.app.env["TARN_HOME"])

    def start_fake(self):
        folder = os.path.join(self.app.root, "fake")
        fake = subprocess.Popen([sys.executable, FAKE, "--dir", folder], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (fake.kill(), fake.wait(), fake.stdout.close()))
        started = json.loads(fake.stdout.readline())
        self.origin, self.first_deltas = started["origin"], os.path.join(folder, "first-deltas.jsonl")
        self.authorities = os.path.join(folder, "authorities.pem")
        with open(self.authorities, "w", encoding="ascii") as out:
            for part in (SYSTEM_AUTHORITIES, started["ca"]):
                with open(part, encoding="ascii") as f:
                    out.write(f.read())
        bin_dir = os.path.join(self.app.root, "bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "xdg-open"), "w", encoding="utf-8") as f:
            f.write(BROWSER)
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        self.app.env.update({
            "PATH": bin_dir + os.pathsep + self.app.env.get("PATH", ""),
            "TARN_TEST_CA_FILE": self.authorities,
            "TARN_TEST_CHATGPT_AUTH_ORIGIN": self.origin,
            "TARN_TEST_OPENAI_API_BASE": self.origin + "/v1",
        })
        os.makedirs(self.app.env["TARN_HOME"], exist_ok=True)
        with open(os.path.join(self.app.env["TARN_HOME"], "config.json"), "w", encoding="utf-8") as f:
            json.dump({"bots": {"chatgpt": {"enabled": True}}}, f)

    def set_fake(self, settings):
        subprocess.run(["curl", "-sf", "--noproxy", "*", "--cacert", self.app.env["TARN_TEST_CA_FILE"],
                        "-d", json.dumps(settings), self.origin + "/_fake/set"],
                       check=True, stdout=subprocess.DEVNULL)

    def test_turn(self):
        self.start_fake()
        app = self.app
        app.start()
        ok, _ = app.invoke("bots_chatgpt_sign_in")
        self.assertTrue(ok)
        wait_until(lambda: app.invoke("bots_chatgpt_status")[1]["phase"] != "signingIn", timeout=30)
        self.assertEqual(app.invoke("bots_chatgpt_status")[1]["phase"], "signedIn")

        w = Window(app)
        w.click('.primary-bar button[title="Bots"]')
        create_bot(w, "Ana")
        # A chatgpt bot as the bot editor leaves it, with no model chosen unless asked.
        path = os.path.join(app.env["TARN_HOME"], "bots", "ana", "bot.json")
        with open(path, encoding="utf-8") as f:
            settings = json.load(f)
        settings.update(provider="chatgpt", model=MODEL)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(settings, f, indent=2)
        w.click(".thread-select")
        self.set_fake({"responses": [{"deltas": WORDS, "repeat": True}]})
        app.driver.execute_script(HOOK + f"window.benchReply = {json.dumps(''.join(WORDS))};")

        page, service, floor = [], [], []
        for run in range(RUNS):
            floor.append(plain_client(self.origin, self.authorities, f"hello {run}"))
            before = len(marks(self.first_deltas))
            box = w.find(".message-box textarea")
            box.send_keys(f"hello {run}")
            box.send_keys(Keys.ENTER)
            wait_until(lambda: app.driver.execute_script(
                "return window.benchTurns.at(-1)?.endDrawn !== undefined"), timeout=60)
            turn = app.driver.execute_script("return window.benchTurns.at(-1)")
            stamped = marks(self.first_deltas)[before:]
            self.assertTrue(stamped, "the fake streamed no delta for the turn")
            page.append(turn["drawn"] - turn["sent"])
            service.append(stamped[0] - turn["sent"])
        print(json.dumps({"turns": RUNS, "model": MODEL or "none chosen",
                          "tarn_enter_to_first_delta_drawn": spread(page),
                          "  of_it_enter_to_service_first_delta": spread(service),
                          "floor_plain_client_to_first_delta": spread(floor),
                          "ratio": round(statistics.median(page) / statistics.median(floor), 2),
                          "difference_ms": round(statistics.median(page) - statistics.median(floor))},
                         indent=1), flush=True)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", "Bench.test_turn"])
