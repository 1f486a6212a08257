"""Whole-app test of MCP approval rules from the real window: a bot's servers
are listed in its drawer with their rules, the named tools of one and every
tool of another are set there, written to mcp-approvals.json, and read back
in the drawer of a second start on the same home. A name the server does not
offer is refused."""

import json
import os
import sys
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from agents_app_test import FAKES, HOME_KEYS
from bots_app_test import create_bot, open_drawer, replace_text
from tarn_app import TarnApp, wait_until
from workspace_app_test import Window

SERVERS = {"mcpServers": {
    "web": {"command": sys.executable,
            "args": [os.path.join(FAKES, "fake_mcp_server.py"), "stdio", "--tool", "search", "--tool", "fetch"]},
    "docs": {"command": "npx", "args": ["docs-server"]},
}}


class ApprovalRules(unittest.TestCase):
    def setUp(self):
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        self.app.start()
        self.home = self.app.env["TARN_HOME"]

    def open_drawer(self, w):
        w.find(".bot-page-head h2", "Ana")
        open_drawer(w)
        return w.find('.bot-drawer section[aria-label="MCP approvals"]')

    def end_first_app(self):
        """Ends the first program as a restart does, leaving its home in place."""
        self.app.driver.quit()
        self.app.driver = None
        for proc in (self.app.driver_process, self.app.process):
            proc.terminate()
            proc.wait(timeout=15)

    @staticmethod
    def control(app, section, label):
        """The field labelled `label` in `section`, scrolled into view; looked up in one script, as rows
        are drawn anew when their rule is read back."""
        return wait_until(lambda: app.driver.execute_script(
            "const [section, label] = arguments;"
            "for (const l of section.querySelectorAll('label')) {"
            "  if (l.textContent.trim() !== label) continue;"
            "  const c = document.getElementById(l.htmlFor);"
            "  c.scrollIntoView({block: 'center'});"
            "  return c;"
            "}"
            "return null;", section, label))

    @staticmethod
    def value(app, section, label):
        """What the field labelled `label` holds now, or None while it is not there."""
        return app.driver.execute_script(
            "const [section, label] = arguments;"
            "const l = [...section.querySelectorAll('label')].find((l) => l.textContent.trim() === label);"
            "return l ? document.getElementById(l.htmlFor).value : null;", section, label)

    def rules_file(self):
        try:
            with open(os.path.join(self.home, "mcp-approvals.json"), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def test_a_rule_set_in_the_drawer_is_read_back_after_a_restart(self):
        w = Window(self.app)
        w.click('.primary-bar button[title="Bots"]')
        create_bot(w, "Ana")
        bot = os.listdir(os.path.join(self.home, "bots"))[0]
        with open(os.path.join(self.home, "bots", bot, "mcp.json"), "w", encoding="utf-8") as f:
            json.dump(SERVERS, f, indent=2)
        section = self.open_drawer(w)
        wait_until(lambda: len(section.find_elements(By.CSS_SELECTOR, ".approval-rule")) == 2)
        self.assertEqual(self.value(self.app, section, "web"), "none")

        Select(self.control(self.app, section, "web")).select_by_value("tools")
        replace_text(self.control(self.app, section, "Tools of web that ask"), "search, fetch search")
        w.click("button[type=submit]", "Save tools", within=section)
        wait_until(lambda: self.rules_file() == json.dumps({bot: {"web": ["fetch", "search"]}}, separators=(",", ":")))
        # The row shows the rule as stored: the names once each, in order.
        wait_until(lambda: self.value(self.app, section, "Tools of web that ask") == "fetch, search")
        Select(self.control(self.app, section, "docs")).select_by_value("all")
        wait_until(lambda: json.loads(self.rules_file() or "{}").get(bot, {}).get("docs") == "all")
        self.assertEqual(self.rules_file(), json.dumps({bot: {"docs": "all", "web": ["fetch", "search"]}},
                                                       separators=(",", ":")))
        self.assertEqual(os.stat(os.path.join(self.home, "mcp-approvals.json")).st_mode & 0o777, 0o600)

        # A refused tool list says why and changes nothing.
        replace_text(self.control(self.app, section, "Tools of web that ask"), "a/b")
        w.click("button[type=submit]", "Save tools", within=section)
        wait_until(lambda: any('"a/b" is not a tool name' in a.get_attribute("textContent")
                               for a in section.find_elements(By.CSS_SELECTOR, '[role="alert"]')))
        self.assertEqual(json.loads(self.rules_file())[bot]["web"], ["fetch", "search"])
        # Names are the server's own, compared exactly.
        replace_text(self.control(self.app, section, "Tools of web that ask"), "fetch, Search")
        w.click("button[type=submit]", "Save tools", within=section)
        wait_until(lambda: any('web offers no tool named "Search"' in a.get_attribute("textContent")
                               for a in section.find_elements(By.CSS_SELECTOR, '[role="alert"]')))
        self.assertEqual(json.loads(self.rules_file())[bot]["web"], ["fetch", "search"])

        self.end_first_app()
        second = TarnApp()
        self.addCleanup(second.stop)
        second.env.update({k: self.app.env[k] for k in HOME_KEYS if k in self.app.env})
        second.start()
        w = Window(second)
        w.click('.primary-bar button[title="Bots"]')
        w.click(".bot-list .row-name", "Ana")
        section = self.open_drawer(w)
        wait_until(lambda: len(section.find_elements(By.CSS_SELECTOR, ".approval-rule")) == 2)
        self.assertEqual(self.value(second, section, "docs"), "all")
        self.assertEqual(self.value(second, section, "web"), "tools")
        self.assertEqual(self.value(second, section, "Tools of web that ask"), "fetch, search")


if __name__ == "__main__":
    unittest.main()
