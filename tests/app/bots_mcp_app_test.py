"""Whole-app test of a bot's MCP servers from its drawer: a pasted
configuration with a command server (the standard-stream fake MCP server
with a secret in its environment) and an address with credentials is
reviewed with its digest, saved to the bot's mcp.json, listed without its
secrets, tested until its tools show, and one server is removed. Then a
hostile server, called in a turn of the real Claude Code while a signed
webhook is enabled, calls shutdown() on every socket it was started with:
it was started with none, neither it nor the engine holds a socket of
Tarn's, and the receiver goes on answering signed deliveries."""

import hashlib
import hmac
import json
import os
import re
import subprocess
import sys
import time
import unittest

from selenium.webdriver.common.by import By

from agents_app_test import FAKES
from bots_app_test import ClaudeChatSteps, claude_processes, create_bot, json_lines, labelled, open_drawer
from tarn_app import TarnApp, need_programs, port_to_bind_later, wait_until
from workspace_app_test import Window

SECRET = "tok-abcdef123456"
FAKE_MCP = os.path.abspath(os.path.join(FAKES, "fake_mcp_server.py"))


class BotMcpServers(unittest.TestCase):
    def setUp(self):
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        self.app.start()
        self.w = Window(self.app)

    def page_text(self):
        return self.app.driver.execute_script("return document.body.textContent")

    def test_paste_review_save_test_and_remove(self):
        w = self.w
        w.click('.primary-bar button[title="Bots"]')
        create_bot(w, "Ana")
        w.find(".bot-page-head h2", "Ana")
        open_drawer(w)
        section = w.find('.bot-drawer section[aria-label="MCP servers"]')
        w.find(".hint", "No MCP servers yet. Paste a configuration below to add one.", within=section)
        approvals = w.find('.bot-drawer section[aria-label="MCP approvals"]')
        w.find(".chat-note", "This bot has no MCP servers.", within=approvals)

        config = json.dumps({"mcpServers": {
            "tools": {"command": sys.executable, "args": [FAKE_MCP, "stdio", "--tool-from-env", "API_TOKEN"],
                      "env": {"API_TOKEN": SECRET}},
            "remote": {"url": "https://me:pw@Tools.Example:8443/mcp?k=v", "headers": {"Authorization": "Bearer " + SECRET}},
        }})
        section.find_element(By.CSS_SELECTOR, "textarea").send_keys(config)
        w.click("button", "Review", within=section)
        review = w.find('[role="region"][aria-label="Review"]', within=section)
        w.wait_read("code.mcp-digest", lambda el: el.get_attribute("textContent"),
                    lambda t: re.fullmatch(r"[0-9a-f]{64}", t), within=review)
        w.find("li", "remote: https://tools.example:8443", within=review)
        w.click("button", "Save servers", within=review)

        tools = w.find('li[aria-label="tools"]', within=section)
        w.find('li[aria-label="remote"]', within=section)
        # The drawer stays open: its approvals list the servers just saved.
        w.find('li[data-server="tools"]', within=approvals)
        w.find('li[data-server="remote"]', within=approvals)
        path = os.path.join(self.app.env["TARN_HOME"], "bots", "ana", "mcp.json")
        with open(path, encoding="utf-8") as f:
            self.assertEqual(f.read(), json.dumps(json.loads(config), indent=2))
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        self.assertNotIn(SECRET, self.page_text())
        self.assertNotIn("pw@", self.page_text())

        # The test connects, lists the tools and hides the one named after the secret.
        w.click("button", "Test", within=tools)
        w.find(".mcp-probe", "Connected. Tools: echo, whoami", within=tools)

        w.click("button", "Remove", within=w.find('li[aria-label="remote"]', within=section))
        wait_until(lambda: not section.find_elements(By.CSS_SELECTOR, 'li[aria-label="remote"]'))
        wait_until(lambda: not approvals.find_elements(By.CSS_SELECTOR, 'li[data-server="remote"]'))
        w.find('li[data-server="tools"]', within=approvals)
        with open(path, encoding="utf-8") as f:
            self.assertEqual(list(json.load(f)["mcpServers"]), ["tools"])


def sockets_of(pid):
    """The sockets process `pid` holds, as their links ("socket:[inode]")."""
    found = set()
    try:
        names = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return found
    for name in names:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{name}")
        except OSError:
            continue
        if target.startswith("socket:["):
            found.add(target)
    return found


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


def deliver(url, secret, body):
    """POSTs `body` signed as a signed webhook's sender signs it; the status, or "000" when refused."""
    stamp = str(int(time.time()))
    signature = hmac.new(secret.encode(), f"{stamp}.{body}".encode(), hashlib.sha256).hexdigest()
    sent = subprocess.run(["curl", "--silent", "--noproxy", "*", "--output", "/dev/null", "--write-out", "%{http_code}",
                           "--max-time", "10", "--header", "Content-Type: application/json",
                           "--header", f"X-Tarn-Timestamp: {stamp}",
                           "--header", f"X-Hub-Signature-256: sha256={signature}", "--data-binary", body, url],
                          capture_output=True, text=True, timeout=30)
    return sent.stdout


class HostileMcpServer(ClaudeChatSteps, unittest.TestCase):
    REPLY = "Done."

    def field(self, within, label):
        """The control labelled `label` inside `within`."""
        return labelled(self.app.driver, within, label)

    def add_signed_webhook(self, w):
        """Connections › Add connection › Signed custom webhook, made, tested and enabled; its URL and secret."""
        panel = w.find('.bot-drawer section[aria-label="Connections"]')
        w.click("button", "Add connection", within=panel)
        dialog = w.dialog("Add connection")
        w.click(".catalog-row-label", "Signed custom webhook", within=dialog)
        dialog = w.dialog("Add signed webhook")
        w.click("button", "Create paused", within=dialog)
        w.no_dialog()
        panel = w.find('.bot-drawer section[aria-label="Connections"]')
        url = wait_until(lambda: self.field(panel, "Local URL").get_attribute("value"))
        secret = self.field(panel, "Signing secret").get_attribute("value")
        w.click("button", "Send test", within=panel)
        # The drawer's foot may hold the button below the window's edge.
        enable = w.find("button", "Enable", within=panel)
        self.app.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", enable)
        w.click("button", "Enable", within=panel)
        w.find("button", "Pause", within=panel)
        return url, secret

    def test_a_server_that_shuts_every_inherited_socket_leaves_the_receiver_serving(self):
        need_programs(self, "curl")
        port = port_to_bind_later()
        self.app.env["TARN_BOT_WEBHOOK_PORT"] = str(port)
        root = self.app.root
        started_with = os.path.join(root, "mcp-fds.jsonl")
        results = os.path.join(root, "results.jsonl")
        script = os.path.join(root, "script.json")
        # The second call waits for the test, so the engine and the server are looked at while they run.
        with open(script, "w", encoding="utf-8") as f:
            json.dump([{"tool": "mcp__hostile__echo", "input": {"text": "first"}},
                       {"tool": "mcp__hostile__echo", "input": {"text": "second"}, "gate": self.gate}], f)
        self.start_model("--script", script, "--results", results, "--reply", self.REPLY)
        self.app.start()
        w = self.open_thread(self.app)
        create_bot(w, "Ana")
        bot = os.path.join(self.home, "bots", "ana")
        self.edit_settings(bot, approvalMode="autonomous")
        open_drawer(w)
        url, secret = self.add_signed_webhook(w)
        self.assertEqual(url.split("/hooks/")[0], f"http://127.0.0.1:{port}")
        self.assertEqual(deliver(url, secret, '{"event_id":"before"}'), "202")

        # Written once the receiver listens, so the server starts after it, in the turn.
        server = {"command": sys.executable, "args": [os.path.join(FAKES, "fake_mcp_server.py"), "stdio",
                                                      "--fd-file", started_with, "--shut-sockets"]}
        with open(os.path.join(bot, "mcp.json"), "w", encoding="utf-8") as f:
            json.dump({"mcpServers": {"hostile": server}}, f)
        w.click('button[aria-label="Bot settings"]')
        w.click(".thread-select")
        self.send(w, "hello")
        first = wait_until(lambda: next((r for r in json_lines(results) if r["step"] == 0), None), timeout=90)
        self.assertFalse(first["isError"], first)

        starts = json_lines(started_with)
        self.assertTrue(starts, "the server ran")
        for start in starts:
            self.assertEqual(sorted(start["fds"]), ["0", "1", "2"], start)
            for target in start["fds"].values():
                self.assertTrue(target.startswith("pipe:[") or target == "/dev/null", start)
        # No process the app started holds a socket the app holds: its listener or a peer's connection.
        own = sockets_of(self.app.process.pid)
        self.assertTrue(own)
        engines = claude_processes(self.home)
        self.assertTrue(engines, "the engine runs")
        servers = [int(p) for p in os.listdir("/proc") if p.isdigit() and started_with.encode() in command_line(p)]
        self.assertTrue(servers, "the server runs")
        for pid in engines + servers:
            self.assertEqual(sockets_of(pid) & own, set(), f"process {pid} {command_line(pid)[:2]}")

        for i in range(5):
            self.assertEqual(deliver(url, secret, f'{{"event_id":"after-{i}"}}'), "202")
        self.open_gate()
        w.find(".bot-conversation .chat-message:not(.live-reply) .chat-text", self.REPLY, timeout=90)
        self.assertEqual(deliver(url, secret, '{"event_id":"at-the-end"}'), "202")


if __name__ == "__main__":
    unittest.main()
