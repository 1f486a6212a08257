"""Whole-app test of a bot's MCP servers from its drawer: a pasted
configuration with a command server (the standard-stream fake MCP server
with a secret in its environment) and an address with credentials is
reviewed with its digest, saved to the bot's mcp.json, listed without its
secrets, tested until its tools show, and one server is removed."""

import json
import os
import re
import sys
import unittest

from selenium.webdriver.common.by import By

from agents_app_test import FAKES
from bots_app_test import create_bot
from tarn_app import TarnApp, wait_until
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
        w.click('button[aria-label="Bot settings"]')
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


if __name__ == "__main__":
    unittest.main()
