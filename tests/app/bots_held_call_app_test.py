"""Whole-app test of a held MCP call: the real Claude Code answers a bot's
turn with the bot's own stdio MCP server from its mcp.json, the fake model
asks for a tool that the bot's approval rules name, the call is held and
shown in the chat with its server, tool and arguments, Approve once lets the
identical call run once, and the same call made again is held again; an
Ask-mode bot's command goes the same way, shown as the command line it runs.
A second server of that bot holds a secret in its environment and tells it
when called: the engine reaches it only through Tarn's relay, so the secret
is in no process under the engine, and neither the model nor the stored reply
gets it."""

import json
import os
import sys
import unittest

from selenium.webdriver.common.by import By

from agents_app_test import FAKES
import bots_app_test
from tarn_app import wait_until

NEEDS_APPROVAL = "This call needs the person's approval, so it did not run."
SECRET = "tok-vault-5521xq"


def process_parents():
    """Every live process with its parent."""
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", encoding="utf-8", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue
        parents[int(name)] = int(stat[stat.rfind(")") + 2:].split()[1])
    return parents


def descendants(parents, ancestor):
    """The processes below `ancestor`."""
    found = []
    for pid in parents:
        at = parents.get(pid)
        while at and at > 1:
            if at == ancestor:
                found.append(pid)
                break
            at = parents.get(at)
    return found


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8", errors="replace") as f:
            return f.read().strip()
    except OSError:
        return ""


def environ(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return f.read()
    except OSError:
        return b""


class HeldMcpCall(bots_app_test.ClaudeChatSteps, unittest.TestCase):
    REPLY = "Done."

    def results(self):
        """The tool results the model was sent, by step."""
        try:
            with open(self.results_file, encoding="utf-8") as f:
                return {r["step"]: r for r in map(json.loads, f)}
        except FileNotFoundError:
            return {}

    def cards(self):
        """What each held-call card on screen shows, read in one script: server, tool and arguments, or for a
        command what it says and the command line."""
        return self.app.driver.execute_script(
            "return [...document.querySelectorAll('.bot-conversation .held-call')].map(c => c.querySelector("
            "  '.held-call-command') ? [c.querySelector('.chat-note').textContent,"
            "  c.querySelector('.held-call-command').textContent] : ["
            "  c.querySelector('.held-call-server').textContent,"
            "  c.querySelector('.held-call-tool').textContent,"
            "  c.querySelector('.held-call-arguments').textContent])")

    def held_then_run_once(self, call, card, answer, configure, more=(), after=None):
        """Plays `call` three times in one turn: held, run after Approve once, held again; then the
        calls `more`, and `after` once they were made."""
        root = self.app.root
        script = os.path.join(root, "script.json")
        self.results_file = os.path.join(root, "results.jsonl")
        self.requests_file = os.path.join(root, "requests.jsonl")
        # The second call waits for the test, so the person answers while the turn runs.
        with open(script, "w", encoding="utf-8") as f:
            json.dump([call, {**call, "gate": self.gate}, call, *more], f)
        w = self.start("--script", script, "--results", self.results_file, "--requests", self.requests_file)
        configure(os.path.join(self.home, "bots", "ana"))

        self.send(w, "hello")
        wait_until(lambda: self.cards() == [card], timeout=90)
        first = wait_until(lambda: self.results().get(0))
        self.assertTrue(first["isError"], first)
        self.assertIn(NEEDS_APPROVAL, first["text"])

        w.click("button", "Approve once", within=w.find(".bot-conversation .held-call"))
        wait_until(lambda: self.cards() == [])
        self.open_gate()
        ran = wait_until(lambda: self.results().get(1), timeout=60)
        self.assertFalse(ran["isError"], ran)
        self.assertIn(answer, ran["text"])

        again = wait_until(lambda: self.results().get(2), timeout=60)
        self.assertTrue(again["isError"], again)
        self.assertIn(NEEDS_APPROVAL, again["text"])
        wait_until(lambda: self.cards() == [card], timeout=30)
        if after:
            after()
        wait_until(lambda: self.REPLY in self.stored_texts(self.app), timeout=60)
        self.assertEqual(len(self.app.driver.find_elements(By.CSS_SELECTOR, ".bot-conversation .held-call")), 1)

    def engine_holds_no_secret(self):
        """While the turn waits before its last call: the engine's processes and the model's requests."""
        told = wait_until(lambda: self.results().get(3), timeout=60)
        self.assertFalse(told["isError"], told)
        self.assertIn("VAULT_TOKEN", told["text"])
        self.assertIn("[redacted]", told["text"])
        parents = process_parents()
        engines = [p for p in descendants(parents, self.app.process.pid) if command_name(p).startswith("claude")]
        self.assertTrue(engines, "the engine runs")
        under = {p for engine in engines for p in [engine, *descendants(parents, engine)]}
        self.assertGreater(len(under), 1, "the engine and its relays")
        holders = [p for p in parents if SECRET.encode() in environ(p)]
        self.assertTrue(holders, "the server runs, with its secret")
        self.assertFalse(under & set(holders), "a process under the engine holds the secret")
        self.open_gate_2()

    def open_gate_2(self):
        with open(self.gate + "-2", "w", encoding="utf-8"):
            pass

    def test_a_tool_the_rules_name_of_the_bots_own_server_is_held_until_approved_once(self):
        def configure(bot):
            server = {"command": sys.executable, "args": [os.path.join(FAKES, "fake_mcp_server.py"), "stdio"]}
            vault = {**server, "env": {"VAULT_TOKEN": SECRET}}
            with open(os.path.join(bot, "mcp.json"), "w", encoding="utf-8") as f:
                json.dump({"mcpServers": {"fake": server, "vault": vault}}, f)
            with open(os.path.join(bot, "bot.json"), encoding="utf-8") as f:
                settings = json.load(f)
            settings.update(approvalMode="autonomous")
            with open(os.path.join(bot, "bot.json"), "w", encoding="utf-8") as f:
                json.dump(settings, f, indent=2)
            with open(os.path.join(self.home, "mcp-approvals.json"), "w", encoding="utf-8") as f:
                json.dump({"ana": {"fake": ["echo"]}}, f)
        arguments = {"text": "tide at noon", "n": 2}
        # The vault has no rule: its calls run, and its secret goes nowhere.
        more = [{"tool": "mcp__vault__whoami", "input": {}},
                {"tool": "mcp__vault__echo", "input": {"text": "last"}, "gate": self.gate + "-2"}]
        self.held_then_run_once({"tool": "mcp__fake__echo", "input": arguments},
                                [f"fake · {sys.executable}", "echo", json.dumps(arguments, indent=2)],
                                "tide at noon", configure, more, self.engine_holds_no_secret)
        with open(self.requests_file, encoding="utf-8") as f:
            self.assertNotIn(SECRET, f.read(), "the model was told the secret")
        self.assertFalse([t for t in self.stored_texts(self.app) if SECRET in t])
        for name in os.listdir(os.path.join(self.home, "bots", "ana", "threads")):
            for folder, _, files in os.walk(os.path.join(self.home, "bots", "ana", "threads", name)):
                for file in files:
                    with open(os.path.join(folder, file), "rb") as f:
                        self.assertNotIn(SECRET.encode(), f.read(), os.path.join(folder, file))

    def test_an_ask_mode_bots_command_is_held_until_approved_once(self):
        # A new bot asks: every command passes the person first.
        self.held_then_run_once({"command": "echo ebb-tide"},
                                ["The bot wants to run a command. It runs once you approve it, and only once.",
                                 "echo ebb-tide"],
                                "ebb-tide", lambda bot: None)

    def test_an_approved_command_runs_where_claude_code_asks_again_for_what_it_writes(self):
        # Claude Code asks once more before a command that writes a file it
        # guards; the person's approval answers it, so the command runs.
        line = "echo ebb-tide > .npmrc && cat .npmrc"
        self.held_then_run_once({"command": line},
                                ["The bot wants to run a command. It runs once you approve it, and only once.", line],
                                "ebb-tide", lambda bot: None)

if __name__ == "__main__":
    unittest.main()
