"""Whole-app test of one screen shown in turn for daemon-held terminals: a
switch away from a terminal mid-flood draws nothing of it on the next one,
a switch back shows its scrollback and live output, and so does a reload;
a flood far faster than the screen draws still reaches its end; the focus
shortcut moves between the screen and the rest."""

import json
import os
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from tarn_app import TarnApp, kill_processes_under, wait_until
from workspace_app_test import Window, sample_repo


class SwitchTerminals(unittest.TestCase):
    def setUp(self):
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        home = self.app.env["TARN_HOME"]
        os.makedirs(home)
        with open(os.path.join(home, "config.json"), "w", encoding="utf-8") as f:
            json.dump({"terminal": {"ptyDaemon": True}}, f)
        repo = sample_repo(self.app.env["HOME"])
        self.app.start()
        reply = self.app.call("tarnInvoke", {"command": "add_repo", "args": {"path": repo, "folderId": None}})
        self.assertTrue(reply["ok"], reply)
        self.app.driver.refresh()
        self.w = Window(self.app)

    def tearDown(self):
        # The daemon and its shells outlive the app by design.
        kill_processes_under(self.app.env["TARN_HOME"])

    def tabs(self):
        return self.app.driver.find_elements(By.CSS_SELECTOR, '.terminal-tab [role="tab"]')

    def show_tab(self, i):
        self.tabs()[i].click()
        # Read again: the tab row draws anew when the shown tab changes.
        wait_until(lambda: self.tabs()[i].get_attribute("aria-selected") == "true")

    def test_focus_shortcut_moves_between_the_terminal_and_the_rest(self):
        w = self.w
        d = self.app.driver
        w.click("button.terminal-new", "New shell")
        w.find(".xterm-rows")
        in_terminal = "return document.activeElement?.classList.contains('xterm-helper-textarea') === true"
        wait_until(lambda: d.execute_script(in_terminal))
        press = lambda: d.switch_to.active_element.send_keys(Keys.CONTROL + Keys.SHIFT + "f" + Keys.NULL)
        press()
        wait_until(lambda: not d.execute_script(in_terminal))
        press()
        wait_until(lambda: d.execute_script(in_terminal))

    def test_switching_mid_flood_reload_and_back(self):
        w = self.w
        w.click("button.terminal-new", "New shell")
        w.find(".xterm-rows")
        w.type_in_terminal("echo one-$((40+2))" + Keys.ENTER)
        w.wait_terminal_line("one-42")
        # Still printing when the screen moves to the second shell.
        w.type_in_terminal("yes flood-one | head -n 200000; echo done-$((40+2))" + Keys.ENTER)
        wait_until(lambda: any(r.strip() == "flood-one" for r in w.terminal_rows()))

        w.click("button.terminal-new", "New shell")
        wait_until(lambda: len(self.tabs()) == 2)
        wait_until(lambda: self.tabs()[1].get_attribute("aria-selected") == "true")
        wait_until(lambda: not any("flood-one" in r for r in w.terminal_rows()), timeout=30)
        w.type_in_terminal("echo two-$((40+2))" + Keys.ENTER)
        w.wait_terminal_line("two-42")
        self.assertFalse([r for r in w.terminal_rows() if "flood-one" in r or "done-42" in r])

        # Back: the first shell's scrollback from its snapshot, then live output.
        self.show_tab(0)
        w.wait_terminal_line("done-42", timeout=60)
        self.assertIn("flood-one", [r.strip() for r in w.terminal_rows()])
        self.assertFalse([r for r in w.terminal_rows() if "two-42" in r])
        w.type_in_terminal("echo again-$((40+2))" + Keys.ENTER)
        w.wait_terminal_line("again-42")

        # A reload shows each shell's own output again (the tabs may come back
        # in another order).
        self.app.driver.refresh()
        wait_until(lambda: len(self.tabs()) == 2)
        seen = set()
        for i in range(2):
            self.show_tab(i)
            left = {"two-42", "again-42"} - seen
            seen.add(wait_until(lambda: next((r.strip() for r in w.terminal_rows() if r.strip() in left), None)))
        self.assertEqual(seen, {"two-42", "again-42"})

    def test_terminals_opened_and_closed_leave_no_channel_open(self):
        w = self.w
        d = self.app.driver
        # Every output channel the page opens, by the id the shell answers. The
        # handler is held, so the collector keeps the one that records.
        d.execute_script("""
            const h = window.__recordingShell = window.webkit.messageHandlers.tarnShell;
            const real = h.postMessage.bind(h);
            window.__openedChannels = [];
            h.postMessage = async (m) => {
              const a = await real(m);
              if (m && m.op === 'channel.open' && a && a.ok) window.__openedChannels.push(JSON.parse(a.json));
              return a;
            };
            """)
        for i in range(3):
            # The worktree's screen stays, naming the closed session and
            # showing its rows until the new one attaches.
            before = set(w.terminal_ids())
            w.click("button.terminal-new", "New shell")
            session = wait_until(lambda: next((s for s in w.terminal_ids() if s and s not in before), None))
            w.type_in_terminal(f"echo open-{i}-$((40+2))" + Keys.ENTER, session=session)
            w.wait_terminal_line(f"open-{i}-42")
            w.click('.terminal-tab [aria-selected="true"] + button')
            wait_until(lambda: not self.tabs())
        opened = d.execute_script("return window.__openedChannels")
        self.assertGreaterEqual(len(opened), 3)
        # Polled again, each one is gone from the shell: an open one would be
        # parked and answered "idle".
        kinds = d.execute_async_script("""
            const [ids, done] = [arguments[0], arguments[arguments.length - 1]];
            const h = window.webkit.messageHandlers.tarnChannel;
            Promise.all(ids.map((channel) => h.postMessage({channel}).then((a) => a.kind))).then(done);
            """, opened)
        self.assertEqual(kinds, ["closed"] * len(opened))

    def test_a_flood_faster_than_the_screen_draws_reaches_its_end(self):
        w = self.w
        # Far more than the page can hold waiting for the terminal library,
        # which throws away what is written beyond that.
        path = os.path.join(self.app.root, "flood.txt")
        with open(path, "wb") as f:
            f.write((b"y" * 99 + b"\n") * 1_500_000)
        self.addCleanup(os.remove, path)
        w.click("button.terminal-new", "New shell")
        w.find(".xterm-rows")
        w.type_in_terminal(f"cat {path}; echo flood-end-$((40+2))" + Keys.ENTER)
        w.wait_terminal_line("flood-end-42", timeout=180)
        w.type_in_terminal("echo after-$((40+2))" + Keys.ENTER)
        w.wait_terminal_line("after-42", timeout=30)


if __name__ == "__main__":
    unittest.main()
