"""Whole-app test of a paste of several MiB into `cat > file` in a shell of the
window: all of it reaches the file, byte for byte and in order, for a terminal
held by the daemon and for one in the desktop; a paste into a program that
reads nothing ends in a notice that says so."""

import json
import os
import unittest

from selenium.webdriver.common.keys import Keys

from tarn_app import TarnApp, kill_processes_under, wait_until
from workspace_app_test import Window, sample_repo


def paste_text(size):
    # Lines of up to 2000 bytes (a terminal's line editor holds 4095) mixing
    # ASCII with two-, three- and four-byte characters.
    kinds = ["a", "\u00e9", "Z", "\u20ac", "7", "\U0001F600", " "]
    parts, length, line, turn = [], 0, 0, 0
    while length < size:
        end = length + 1 + (line * 7919) % 2000
        head = f"{line}:"
        parts.append(head)
        length += len(head)
        line += 1
        while length < end:
            kind = kinds[turn % len(kinds)]
            turn += 1
            parts.append(kind)
            length += len(kind.encode())
        parts.append("\n")
        length += 1
    return "".join(parts)


# The person's paste as the page gets it: a paste event on the screen's input.
PASTE = """
const area = document.querySelector('.xterm-helper-textarea');
area.focus();
const data = new DataTransfer();
data.setData('text/plain', arguments[0]);
area.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));
"""


class PasteIntoCat:
    daemon = False

    def setUp(self):
        # A program that reads nothing is given up on after 2 s, not the
        # product's 10: only the test of such a program waits on it.
        stall = {"TARN_INPUT_STALL_MS": "2000"} if "does_not_read" in self._testMethodName else {}
        self.app = TarnApp(extra_env=stall)
        self.addCleanup(self.app.stop)
        home = self.app.env["TARN_HOME"]
        os.makedirs(home)
        with open(os.path.join(home, "config.json"), "w", encoding="utf-8") as f:
            json.dump({"terminal": {"ptyDaemon": self.daemon}}, f)
        self.repo = sample_repo(self.app.env["HOME"])
        self.app.start()
        reply = self.app.call("tarnInvoke", {"command": "add_repo", "args": {"path": self.repo, "folderId": None}})
        self.assertTrue(reply["ok"], reply)
        self.app.driver.refresh()
        self.w = Window(self.app)

    def tearDown(self):
        # A daemon and its shells outlive the app by design.
        kill_processes_under(self.app.env["TARN_HOME"])

    def test_a_paste_of_several_mebibytes_reaches_cat_whole(self):
        w = self.w
        w.click("button.terminal-new", "New shell")
        w.find(".xterm-rows")
        w.type_in_terminal("echo ready-$((40+2)); exec cat > pasted" + Keys.ENTER)
        w.wait_terminal_line("ready-42")
        # Twice the terminal's waiting room: most of it waits for cat to make room.
        text = paste_text(2 * 1024 * 1024)
        self.app.driver.execute_script(PASTE, text)
        expected = text.encode()
        target = os.path.join(self.repo, "pasted")
        wait_until(lambda: os.path.exists(target) and os.path.getsize(target) >= len(expected), timeout=150)
        with open(target, "rb") as f:
            got = f.read()
        self.assertTrue(got == expected, f"{len(got)} of {len(expected)} bytes arrived in order")

    def test_a_paste_the_program_does_not_read_is_refused_with_the_reason(self):
        w = self.w
        w.click("button.terminal-new", "New shell")
        w.find(".xterm-rows")
        w.type_in_terminal("echo deaf-$((40+2)); stty raw -echo; exec sleep 4242" + Keys.ENTER)
        w.wait_terminal_line("deaf-42")
        # More than the terminal's waiting room, into a program that reads nothing.
        self.app.driver.execute_script(PASTE, "p" * (2 * 1024 * 1024))
        w.find(".toast-error .toast-title", "Could not send your input to the terminal", timeout=60)
        w.wait_text(".toast-error .toast-description", "the terminal is not reading its input", part=True)


class PasteIntoADesktopTerminal(PasteIntoCat, unittest.TestCase):
    daemon = False


class PasteIntoADaemonTerminal(PasteIntoCat, unittest.TestCase):
    daemon = True


if __name__ == "__main__":
    unittest.main()
