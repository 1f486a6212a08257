"""Whole-app test of the built-in browser on the real engine host and
Debian's Chromium: a page from a local server shows its picture over the
page area, a second page is listed beside it with thumbnails, a page moves
into a window of its own and back, pages close, and a killed engine is
reported and replaced by the next page, closing the window of a page that
had one. A page that keeps allocating is stopped at the memory ceiling set
in Settings and says why, while its neighbour and the window go on. A
scripted host that fails at start shows its fault while the rest of the
window keeps working."""

import json
import os
import shutil
import signal
import subprocess
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from tarn_app import TarnApp, serve_folder, wait_until
from workspace_app_test import Window, sample_repo

RED = (0xcc, 0x33, 0x33)
GREEN = (0x33, 0xcc, 0x33)
FAKE_HOST = os.path.join(os.path.dirname(__file__), "..", "fakes", "fake_browser_host.py")
# Grows by 16 MiB every 20 ms up to 1.5 GiB: bounded on its own, so a missing
# ceiling fails the test without taking the machine.
GROWING_PAGE = """<html><head><title>Growing page</title></head><body><script>
const kept = [];
function grow() {
  if (kept.length >= 96) { document.title = "Full page"; return; }
  const block = new Uint8Array(16 << 20); block.fill(1); kept.push(block);
  setTimeout(grow, 20);
}
grow();
</script></body></html>"""


def lay_engine(home, host_program=None):
    """Puts the build's engine release, or one whose host is `host_program`, in the home's engine folder."""
    release = os.environ["TARN_ENGINE_RELEASE"]
    engine = os.path.join(home, "engine")
    placed = os.path.join(engine, os.path.basename(release))
    os.makedirs(engine)
    if host_program is None:
        shutil.copytree(release, placed)
    else:
        os.makedirs(placed)
        shutil.copy(os.path.join(release, "engine.json"), placed)
        os.symlink(os.path.abspath(host_program), os.path.join(placed, "tarn-browser-host"))
    os.symlink(os.path.basename(release), os.path.join(engine, "current"))


def serve_site(case, root, pages):
    """Serves `pages` (file name to HTML) from a folder under `root` on loopback until `case` ends; gives its address."""
    site = os.path.join(root, "site")
    os.makedirs(site)
    for name, html in pages.items():
        with open(os.path.join(site, name), "w", encoding="utf-8") as f:
            f.write(html)
    return f"http://127.0.0.1:{serve_folder(case, site)}/"


def open_page(w, address):
    """A new page from the Browser section of window `w`, sent to `address` from the address bar."""
    rows = lambda: w.app.driver.find_elements(By.CSS_SELECTOR, ".browser-page-row")
    before = len(rows())
    w.click("[data-browser-panel] button.browser-new", "New page")
    wait_until(lambda: len(rows()) == before + 1, timeout=40)
    w.wait_enabled('input[aria-label="Address"]', timeout=20)
    bar = w.find('input[aria-label="Address"]')
    bar.clear()
    bar.send_keys(address + Keys.ENTER)


def start_in_sample_worktree(case, app):
    """Starts `app` with a sample repository added and its worktree selected; gives the window."""
    repo = sample_repo(app.env["HOME"])
    app.start()
    ok, answer = app.invoke("add_repo", {"path": repo, "folderId": None})
    case.assertTrue(ok, answer)
    app.driver.refresh()
    w = Window(app)
    w.click(".worktree-row .worktree-select", timeout=30)
    return w


def count_colour(colour):
    """How many pixels of the X screen have `colour`, give or take what the frames' JPEG changes."""
    shot = subprocess.run(["import", "-window", "root", "png:-"], capture_output=True, check=True).stdout
    hex_colour = "#%02x%02x%02x" % colour
    counted = subprocess.run(
        ["convert", "png:-", "-fuzz", "6%", "-fill", "black", "+opaque", hex_colour, "-fill", "white", "-opaque", hex_colour,
         "-format", "%[fx:int(mean*w*h+0.5)]", "info:"],
        input=shot, capture_output=True, check=True).stdout
    return int(counted)


def host_processes(home):
    """The engine hosts this app started: their command names the run folder under `home`."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        if any(w.endswith(b"tarn-browser-host") for w in words[:1]) and any(home.encode() in w for w in words):
            found.append(int(name))
    return found


class Browser(unittest.TestCase):
    def start(self, host_program=None, extra_env=None):
        self.app = TarnApp(extra_env=extra_env)
        self.addCleanup(self.app.stop)
        home = self.app.env["TARN_HOME"]
        os.makedirs(home)
        lay_engine(home, host_program)
        self.site = serve_site(self, self.app.root, {
            "index.html": "<html><head><title>Red page</title></head><body style='margin:0;background:#cc3333'></body></html>",
            "two.html": "<html><head><title>Green page</title></head><body style='margin:0;background:#33cc33'></body></html>",
            "grow.html": GROWING_PAGE,
        })
        self.w = start_in_sample_worktree(self, self.app)

    def rows(self):
        return self.app.driver.find_elements(By.CSS_SELECTOR, ".browser-page-row")

    def panel_text(self):
        return self.app.driver.execute_script("return document.querySelector('[data-browser-panel]')?.textContent ?? ''")

    def open_page(self, address):
        open_page(self.w, address)

    def page_of_row(self, row):
        return int(row.get_attribute("data-page"))

    def saved_settings(self):
        try:
            with open(os.path.join(self.app.env["TARN_HOME"], "config.json"), encoding="utf-8") as f:
                return json.load(f)
        except (FileNotFoundError, json.JSONDecodeError):
            return {}

    def windows(self):
        return json.loads(self.app.shell("window.get_all_windows")["json"])

    def test_pages_show_their_pictures_list_with_thumbnails_detach_attach_and_close(self):
        self.start()
        w, d = self.w, self.app.driver
        self.open_page(self.site)
        wait_until(lambda: "Red page" in self.panel_text(), timeout=30)
        # The page's own pixels, drawn by the native view over the page area.
        wait_until(lambda: count_colour(RED) > 40000, timeout=30)

        self.open_page(self.site + "two.html")
        wait_until(lambda: "Green page" in self.panel_text(), timeout=30)
        wait_until(lambda: count_colour(GREEN) > 40000, timeout=30)
        # The red page's thumbnail stays, far smaller than its picture.
        wait_until(lambda: count_colour(RED) < 20000)
        # Both listed, each with the picture of its own page.
        wait_until(lambda: len(d.find_elements(By.CSS_SELECTOR, ".browser-page-row img[src^='data:image/png;base64,']")) == 2,
                   timeout=30)
        ok, pages = self.app.invoke("browser_pages")
        self.assertTrue(ok, pages)
        self.assertEqual(sorted(p["title"] for p in pages), ["Green page", "Red page"])

        # The red page into a window of its own: its picture is drawn there.
        red_row = next(r for r in self.rows() if "Red page" in r.get_attribute("textContent"))
        red = self.page_of_row(red_row)
        w.click("button", "Open in a separate window", within=red_row)
        wait_until(lambda: self.app.invoke("browser_page_state", {"page": red})[1]["detached"])
        wait_until(lambda: count_colour(RED) > 40000, timeout=30)
        # And back, as the main window's shown page.
        red_row = next(r for r in self.rows() if self.page_of_row(r) == red)
        w.click("button", "Bring back to the main window", within=red_row)
        wait_until(lambda: not self.app.invoke("browser_page_state", {"page": red})[1]["detached"])
        wait_until(lambda: self.app.invoke("browser_state")[1]["page"] == red)
        wait_until(lambda: count_colour(RED) > 40000, timeout=30)

        w.click(f'.browser-page-row[data-page="{red}"] button.browser-page-close')
        wait_until(lambda: len(self.rows()) == 1)
        self.assertEqual([p["id"] for p in self.app.invoke("browser_pages")[1]], [self.page_of_row(self.rows()[0])])

    def test_a_page_brought_back_from_its_window_keeps_its_address(self):
        self.start()
        w = self.w
        self.open_page(self.site + "two.html")
        wait_until(lambda: "Green page" in self.panel_text(), timeout=30)
        self.open_page(self.site)
        wait_until(lambda: "Red page" in self.panel_text(), timeout=30)
        red = next(self.page_of_row(r) for r in self.rows() if "Red page" in r.get_attribute("textContent"))
        address = self.app.invoke("browser_page_state", {"page": red})[1]["url"]
        self.assertEqual(address, self.site)
        # Back from the panel's row, from the main view's own button, and by closing its window.
        for back in ("row", "view", "window"):
            w.click("button", "Open in a separate window", within=f'.browser-page-row[data-page="{red}"]')
            wait_until(lambda: f"browser-page-{red}" in self.windows())
            w.find(".browser-placeholder p", "This page is open in a separate window.")
            if back == "row":
                w.click("button", "Bring back to the main window", within=f'.browser-page-row[data-page="{red}"]')
            elif back == "view":
                w.click(".browser-placeholder button", "Bring it back")
            else:
                self.app.shell("automation.request_close", {"window": f"browser-page-{red}"})
            wait_until(lambda: self.windows() == ["main"], timeout=15)
            w.find("[data-browser-page-area]")
            w.wait_value('input[aria-label="Address"]', self.site)
            self.assertEqual(self.app.invoke("browser_state")[1]["page"], red)
            self.assertEqual(self.app.invoke("browser_page_state", {"page": red})[1]["url"], self.site)
            self.assertEqual(sorted(p["title"] for p in self.app.invoke("browser_pages")[1]), ["Green page", "Red page"])
            wait_until(lambda: count_colour(RED) > 40000, timeout=30)

    def test_a_killed_engine_is_reported_and_the_next_page_starts_a_new_one(self):
        self.start()
        home = self.app.env["TARN_HOME"]
        self.open_page(self.site)
        wait_until(lambda: count_colour(RED) > 40000, timeout=30)
        hosts = host_processes(home)
        self.assertEqual(len(hosts), 1, hosts)
        os.kill(hosts[0], signal.SIGKILL)
        self.w.find("[data-page-error]", "the browser engine stopped", timeout=15)
        wait_until(lambda: self.rows() == [])

        self.open_page(self.site + "two.html")
        wait_until(lambda: count_colour(GREEN) > 40000, timeout=30)
        self.assertNotIn(hosts[0], host_processes(home))

    def test_a_page_in_its_own_window_takes_the_window_along_when_chromium_dies(self):
        self.start()
        home = self.app.env["TARN_HOME"]
        self.open_page(self.site)
        wait_until(lambda: "Red page" in self.panel_text(), timeout=30)
        red = self.page_of_row(self.rows()[0])
        self.w.click("button", "Open in a separate window", within=self.rows()[0])
        wait_until(lambda: f"browser-page-{red}" in self.windows())
        wait_until(lambda: count_colour(RED) > 40000, timeout=30)
        hosts = host_processes(home)
        self.assertEqual(len(hosts), 1, hosts)
        with open(f"/proc/{hosts[0]}/task/{hosts[0]}/children", encoding="utf-8") as f:
            chromium = int(f.read().split()[0])
        os.kill(chromium, signal.SIGKILL)
        # No window is left dark with the old address: the main window says what happened.
        wait_until(lambda: self.windows() == ["main"], timeout=15)
        self.w.find("[data-page-error]", "the browser engine stopped", timeout=15)
        wait_until(lambda: count_colour(RED) < 1000)

    def test_a_page_over_the_memory_ceiling_is_stopped_and_says_why_while_the_rest_goes_on(self):
        self.start()
        w = self.w
        w.click('.primary-bar [aria-label="Settings"]')
        w.click("nav button", "Browser & access")
        w.click('[role="tab"]', "Browser engine")
        # Small, so the growing page is stopped long before it would matter here.
        Select(w.find("#browser-memory-limit-input")).select_by_visible_text("1 GiB")
        wait_until(lambda: self.saved_settings().get("browser") == {"memoryLimitMib": 1024})
        w.click("button", "Back to workspace Esc")

        self.open_page(self.site)
        wait_until(lambda: "Red page" in self.panel_text(), timeout=30)
        self.open_page(self.site + "grow.html")
        growing = max(self.page_of_row(r) for r in self.rows())
        wait_until(lambda: self.app.invoke("browser_page_state", {"page": growing})[1]["error"], timeout=40)
        stopped = ("the page was stopped because the browser went over its memory limit of 1024 MiB;"
                   " reload it to start it again")
        self.assertEqual(self.app.invoke("browser_page_state", {"page": growing})[1]["error"], stopped,
                         self.app.stderr()[-2000:])
        w.find("[data-page-error]", stopped)
        self.assertNotIn("Full page", self.panel_text())
        # The other page and the window go on.
        ok, pages = self.app.invoke("browser_pages")
        self.assertTrue(ok, pages)
        red = next(p["id"] for p in pages if p["title"] == "Red page")
        w.click(f'.browser-page-row[data-page="{red}"] .browser-thumb')
        wait_until(lambda: count_colour(RED) > 40000, timeout=30)

    def test_a_host_that_fails_at_start_is_reported_and_the_window_keeps_working(self):
        self.start(host_program=FAKE_HOST, extra_env={"TARN_FAKE_HOST_MODE": "exit-3"})
        w = self.w
        w.click("[data-browser-panel] button.browser-new", "New page")
        w.find(".toast .toast-description", "the browser host exited before it connected (exit status: 3)", timeout=30)
        self.assertEqual(self.rows(), [])
        w.click("button.terminal-new", "New shell")
        w.type_in_terminal("echo still-$((40+2))" + Keys.ENTER)
        w.wait_terminal_line("still-42")


if __name__ == "__main__":
    unittest.main()
