"""Whole-app test of the person's keys on a page of the built-in browser, on
the real engine host and Debian's Chromium: keys typed with real X input into
the page's native view reach the page with the same keydown, keypress, input,
keyup and focus events that Chromium itself gives (Tab and Shift+Tab move the
focus, Control+A selects all), and a dead key's accented letter comes once."""

import http.server
import os
import subprocess
import threading
import unittest

from selenium.webdriver.common.keys import Keys
from Xlib import display

from browser_app_test import lay_engine, start_in_sample_worktree
from recording_app_test import RealInput, page_point
from tarn_app import TarnApp, wait_until

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures", "key_log")


def read_fixture(name):
    with open(os.path.join(FIXTURES, name), encoding="utf-8") as f:
        return f.read()


class KeyLogSite(http.server.ThreadingHTTPServer):
    """Serves the key log page on loopback and keeps the longest log it posts back."""

    def __init__(self):
        self.log = ""
        self.lock = threading.Lock()
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = read_fixture("page.html").encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                log = self.rfile.read(int(self.headers["Content-Length"])).decode()
                with site.lock:
                    if len(log) > len(site.log):
                        site.log = log
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def url(self):
        return "http://127.0.0.1:%d/?report" % self.server_address[1]

    def current(self):
        with self.lock:
            return self.log


class BrowserKeys(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        # US International: the US keys, with dead accents on the quote keys. A
        # connection holds it until the input's own is open: an X server with
        # no client left resets its keymap.
        holder = display.Display(os.environ["DISPLAY"])
        subprocess.run(["setxkbmap", "-layout", "us", "-variant", "intl"], check=True)
        self.input = RealInput()
        self.addCleanup(self.input.close)
        holder.close()
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        home = self.app.env["TARN_HOME"]
        os.makedirs(home)
        lay_engine(home)
        self.site = KeyLogSite()
        self.addCleanup(self.site.server_close)
        self.addCleanup(self.site.shutdown)
        self.w = start_in_sample_worktree(self, self.app)

    def assert_log(self, expected):
        """Waits for the page's log to read `expected`, and shows how it differs when it does not."""
        try:
            wait_until(lambda: self.site.current() == expected, timeout=20)
        except AssertionError:
            self.assertEqual(self.site.current(), expected)

    def test_typed_keys_reach_the_page_as_chromium_gives_them(self):
        w, d = self.w, self.app.driver
        w.click("[data-browser-panel] button.browser-new", "New page")
        wait_until(lambda: d.find_elements("css selector", ".browser-page-row"), timeout=40)
        w.wait_enabled('input[aria-label="Address"]', timeout=20)
        bar = w.find('input[aria-label="Address"]')
        page = int(d.find_elements("css selector", ".browser-page-row")[0].get_attribute("data-page"))
        bar.clear()
        bar.send_keys(self.site.url() + Keys.ENTER)
        wait_until(lambda: self.app.invoke("browser_page_state", {"page": page})[1]["title"] == "Key log", timeout=30)

        self.input.click(*page_point(self.app, 60, 40))
        wait_until(lambda: self.site.current() == "focus a", timeout=20)
        for key, held in (("a", ()), ("b", ("Shift_L",)), ("Tab", ()), ("Tab", ("Shift_L",)),
                          ("a", ("Control_L",)), ("BackSpace", ()), ("Tab", ()), ("Tab", ()), ("Return", ())):
            self.input.key(key, held)
        typed = read_fixture("chromium.txt").rstrip("\n")
        self.assert_log(typed)

        # The layout's dead acute, then the letter it accents.
        self.input.key("dead_acute")
        self.input.key("e")
        self.assert_log(typed + "\n" + "\n".join([
            'keydown t "é" KeyE 69', 'keypress t "é" KeyE 233', 'input t insertText "é" "\\né"', 'keyup t "e" KeyE 69']))


if __name__ == "__main__":
    unittest.main()
