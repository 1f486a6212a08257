"""Whole-app test of the terminal settings that change how a tab behaves: a
running tab asks before it closes, a tab closes when its program ends, the
bell flashes the screen and a selection is copied when the mouse is released."""

import json
import os
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from tarn_app import TarnApp, wait_until
from workspace_app_test import Window, sample_repo


class TerminalSettings(unittest.TestCase):
    def start(self, terminal):
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        home = self.app.env["TARN_HOME"]
        os.makedirs(home)
        with open(os.path.join(home, "config.json"), "w", encoding="utf-8") as f:
            json.dump({"terminal": terminal}, f)
        repo = sample_repo(self.app.env["HOME"])
        self.app.start()
        reply = self.app.call("tarnInvoke", {"command": "add_repo", "args": {"path": repo, "folderId": None}})
        self.assertTrue(reply["ok"], reply)
        self.app.driver.refresh()
        self.w = Window(self.app)
        self.w.click("button.terminal-new", "New shell")
        self.w.find(".xterm-rows")

    def tabs(self):
        return self.app.driver.find_elements(By.CSS_SELECTOR, ".terminal-tab")

    def test_a_running_tab_asks_first_and_an_ended_one_closes_itself(self):
        self.start({"confirmClose": True, "closeOnExit": True})
        w = self.w
        w.type_in_terminal("echo ready-$((40+2))" + Keys.ENTER)
        w.wait_terminal_line("ready-42")
        w.click('.terminal-tab button[aria-label^="Close "]')
        dialog = wait_until(lambda: next(iter(self.app.driver.find_elements(By.CSS_SELECTOR, '[role="dialog"]')), None))
        w.click("button", "Cancel", within=dialog)
        wait_until(lambda: not self.app.driver.find_elements(By.CSS_SELECTOR, '[role="dialog"]'))
        self.assertEqual(len(self.tabs()), 1)
        # The shell's own end closes the tab without asking.
        w.type_in_terminal("exit" + Keys.ENTER)
        wait_until(lambda: len(self.tabs()) == 0)
        self.assertFalse(self.app.driver.find_elements(By.CSS_SELECTOR, '[role="dialog"]'))

    def test_the_bell_flashes_and_a_released_selection_is_copied(self):
        self.start({"copyOnSelect": True, "bell": "visual"})
        w = self.w
        d = self.app.driver
        # Watches the screen's class for the flash, which ends by itself.
        d.execute_script("""
            window.__bells = 0;
            const screen = document.querySelector('.terminal-screen');
            new MutationObserver(() => { if (screen.classList.contains('terminal-bell')) window.__bells++; })
                .observe(screen, { attributes: true, attributeFilter: ['class'] });
            window.__copied = [];
            navigator.clipboard.writeText = async (t) => { window.__copied.push(t); };
        """)
        w.type_in_terminal("printf 'copy-%s\\a\\n' $((40+2))" + Keys.ENTER)
        w.wait_terminal_line("copy-42")
        wait_until(lambda: d.execute_script("return window.__bells") >= 1)
        wait_until(lambda: "terminal-bell" not in w.find(".terminal-screen").get_attribute("class"))
        # Selecting the whole screen with a drag, then releasing, copies it.
        screen = w.find(".xterm-screen")
        ActionChains(d).move_to_element_with_offset(screen, -screen.size["width"] // 2 + 2, -screen.size["height"] // 2 + 2) \
            .click_and_hold().move_to_element_with_offset(screen, screen.size["width"] // 2 - 2, screen.size["height"] // 2 - 2) \
            .release().perform()
        wait_until(lambda: any("copy-42" in t for t in d.execute_script("return window.__copied")))


if __name__ == "__main__":
    unittest.main()
