"""Whole-app test of an agent in the built-in browser: the real Claude Code
runs in a Tarn terminal, answered by a scripted local model that calls the
browser tools through Tarn's command line as a model reading the pages
would. It opens, reads, clicks, types, waits, scrolls, takes a picture and
reads the logs of a local site in its worktree's agent page; the page shows
the agent's pointer and the browser bar says who is in control. The person
takes the page over (the agent is refused) and hands it back (the agent is
told), then turns the browser off, to read only and to one site, and each
call meets its refusal."""

import json
import os
import re
import subprocess
import unittest

from selenium.webdriver.common.keys import Keys

from browser_app_test import lay_engine
from real_claude import CLAUDE, answer_offline
from tarn_app import TARN_IDE, TarnApp, kill_processes_under, need_installed, serve_folder, wait_until
from workspace_app_test import Window, sample_repo

ACCENT = (0xf4, 0x97, 0x52)  # the agent pointer's colour

SHOP = """<!doctype html><html><head><title>Tarn test shop</title></head>
<body style="margin:0;background:#ffffff">
<h1>Deals</h1>
<button onclick="document.getElementById('said').textContent = 'Thanks for pressing'">Press me</button>
<p id="said">Nothing pressed</p>
<form id="search"><input name="q" aria-label="Search"></form>
<p id="searched"></p>
<img src="/missing.png" alt="">
<div style="height:3000px"></div>
<a id="top" href="#top">Back to top</a>
<p id="state"></p>
<script>
  // Where the focus is and what the search holds, for the agent to wait on.
  const show = () => {
    const at = document.activeElement;
    document.getElementById('state').textContent =
      'Focus on ' + (at.id || at.tagName.toLowerCase()) + ', the search holds ' + document.querySelector('[name=q]').value;
  };
  document.addEventListener('focusin', show);
  document.addEventListener('input', show);
  document.getElementById('search').addEventListener('submit', (event) => {
    event.preventDefault();
    document.getElementById('searched').textContent = 'Searched for: ' + event.target.q.value;
  });
  console.warn('stock is low');
  console.error('cart broke');
</script>
</body></html>"""


def long_list():
    return "<!doctype html><title>Long list</title><ul>" + "".join(
        f'<li><a href="/item{i}">Item number {i}</a></li>' for i in range(1300)) + "</ul>"


def count_colour(colour):
    """Pixels of the X screen near `colour`, which the frames' JPEG and the pointer's edges soften."""
    shot = subprocess.run(["import", "-window", "root", "png:-"], capture_output=True, check=True).stdout
    counted = subprocess.run(
        ["convert", "png:-", "-fuzz", "8%", "-fill", "black", "+opaque", "#%02x%02x%02x" % colour, "-fill", "white",
         "-opaque", "#%02x%02x%02x" % colour, "-format", "%[fx:int(mean*w*h+0.5)]", "info:"],
        input=shot, capture_output=True, check=True).stdout
    return int(counted), shot


class AgentBrowser(unittest.TestCase):
    def setUp(self):
        need_installed(self, os.path.exists(CLAUDE), "the real claude")
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        root, env = self.app.root, self.app.env
        os.makedirs(env["TARN_HOME"])
        lay_engine(env["TARN_HOME"])
        self.addCleanup(kill_processes_under, env["TARN_HOME"])

        site = os.path.join(root, "site")
        os.makedirs(site)
        for name, page in (("index.html", SHOP), ("long.html", long_list())):
            with open(os.path.join(site, name), "w", encoding="utf-8") as f:
                f.write(page)
        port = serve_folder(self, site)
        self.site = f"http://127.0.0.1:{port}/"
        self.other_site = f"http://localhost:{port}/"

        self.repo = os.path.realpath(sample_repo(env["HOME"]))
        # The terminal's login shell sets its own PATH: Claude Code is started by its path.
        self.claude = os.path.join(root, "bin", "claude")
        os.makedirs(os.path.dirname(self.claude))
        os.symlink(os.path.realpath(CLAUDE), self.claude)
        self.gates = os.path.join(root, "gates")
        os.makedirs(self.gates)
        self.results = os.path.join(root, "results.jsonl")
        script = os.path.join(root, "script.json")
        with open(script, "w", encoding="utf-8") as f:
            json.dump(self.script(os.path.realpath(TARN_IDE)), f)
        config = answer_offline(self, env, root, self.repo, "--script", script, "--results", self.results)
        self.settings = os.path.join(config, "settings.json")
        env["TMPDIR"] = os.path.join(root, "tmp")
        os.makedirs(env["TMPDIR"])

    def script(self, tarn):
        def cli(tool, arguments=None, gate=None, then=""):
            step = {"command": f"{tarn} --cli {tool} '{json.dumps(arguments or {})}'{then}"}
            if gate:
                step["gate"] = os.path.join(self.gates, gate)
            return step
        return [
            cli("browser_navigate", {"url": self.site}),                                        # 0
            cli("browser_snapshot", gate="shown"),                                               # 1
            cli("browser_click", {"ref": "{{ref:Press me}}"}),                                   # 2
            cli("browser_type", {"ref": "{{ref:Search}}", "text": "blue shoes", "submit": True},
                gate="pointer"),                                                                 # 3
            cli("browser_wait", {"text": "Searched for: blue shoes", "timeoutMs": 5000}),       # 4
            cli("browser_scroll", {"direction": "down"}),                                        # 5
            cli("browser_screenshot"),                                                           # 6
            cli("browser_console", {"level": "all"}),                                            # 7
            cli("browser_network"),                                                              # 8
            cli("browser_snapshot", gate="held"),                                                # 9
            cli("browser_snapshot", gate="back"),                                                # 10
            cli("browser_snapshot", gate="off"),                                                 # 11
            cli("browser_click", {"ref": "{{ref:Press me}}"}, gate="read-only"),                 # 12
            cli("browser_scroll", {"direction": "up"}),                                          # 13
            cli("browser_navigate", {"url": self.other_site}, gate="one-site"),                  # 14
            cli("browser_navigate", {"url": self.site + "long.html"}, then=" | wc -c"),         # 15
            cli("browser_snapshot", then=" 2>&1 | tail -n 3"),                                      # 16
            # Typed with no ref after a Tab, the text goes where the Tab put the focus.
            cli("browser_navigate", {"url": self.site}),                                        # 17
            cli("browser_type", {"ref": "{{ref:Search}}", "text": "red"}),                      # 18
            cli("browser_press_key", {"key": "Tab"}),                                            # 19
            cli("browser_type", {"text": "zz"}),                                                 # 20
            cli("browser_wait", {"text": "Focus on top, the search holds red", "timeoutMs": 5000}),  # 21
        ]

    def result(self, step, timeout=90):
        def read():
            try:
                with open(self.results, encoding="utf-8") as f:
                    lines = [json.loads(line) for line in f if line.strip()]
            except FileNotFoundError:
                return None
            return next((r for r in lines if r["step"] == step), None)
        try:
            return wait_until(read, timeout=timeout)
        except AssertionError:
            rows = [r.rstrip() for r in self.w.terminal_rows() if r.strip()]
            raise AssertionError(f"no result of step {step}; the terminal shows {rows}") from None

    def wait_screen(self, text, timeout=15):
        try:
            wait_until(lambda: any(text in r for r in self.w.terminal_rows()), timeout=timeout)
        except AssertionError:
            rows = [r.rstrip() for r in self.w.terminal_rows() if r.strip()]
            raise AssertionError(f"the terminal does not show {text!r} but {rows}") from None

    def open_gate(self, name):
        open(os.path.join(self.gates, name), "w").close()

    def set_access(self, level, sites=()):
        ok, snapshot = self.app.invoke("get_config")
        self.assertTrue(ok, snapshot)
        config = snapshot["config"]
        config["browser"] = {**config["browser"], "agentAccess": level, "allowedSites": list(sites)}
        ok, answer = self.app.invoke("update_config", {"config": config})
        self.assertTrue(ok, answer)

    def activity_line(self):
        return self.app.driver.execute_script(
            "return document.querySelector('[data-agent-activity]')?.textContent ?? null")

    def agent_page(self):
        ok, pages = self.app.invoke("browser_pages")
        self.assertTrue(ok, pages)
        page = next(p for p in pages if p["agentPage"])
        self.assertEqual(page["owner"], {"kind": "workspace", "worktreePath": self.repo})
        return page["id"]

    def test_claude_code_works_the_page_and_meets_the_persons_hold_and_settings(self):
        app = self.app
        app.start()
        ok, answer = app.invoke("add_repo", {"path": self.repo, "folderId": None})
        self.assertTrue(ok, answer)
        ok, answer = app.invoke("install_hooks", {"harness": "claude"})
        self.assertTrue(ok, answer)
        with open(self.settings, encoding="utf-8") as f:
            self.assertIn(f"Bash({os.path.realpath(TARN_IDE)} --cli *)", f.read())
        app.driver.refresh()
        w = self.w = Window(app)
        w.click(".worktree-row .worktree-select", timeout=30)
        w.click("button.terminal-new", "New shell")
        w.find(".xterm-rows")
        w.type_in_terminal(f"{self.claude} --permission-mode default" + Keys.ENTER)
        self.wait_screen("? for shortcuts", timeout=90)
        w.type_in_terminal("use the browser")
        self.wait_screen("use the browser")
        w.type_in_terminal(Keys.ENTER)

        opened = self.result(0)
        self.assertFalse(opened["isError"], opened)
        self.assertTrue(opened["text"].startswith(f"Page: Tarn test shop\nURL: {self.site}\n\n"), opened)
        page = self.agent_page()
        # The person shows the agent's page; from now on the bar follows the agent.
        row = w.find(f'.browser-page-row[data-page="{page}"]')
        w.click("button.browser-thumb", within=row)
        wait_until(lambda: app.invoke("browser_state")[1]["page"] == page)
        self.open_gate("shown")

        snapshot = self.result(1)["text"]
        for label in ('"Press me"', '"Search"', '"Back to top"'):
            ref = lambda text: re.search(re.escape(label) + r" \[ref=(e\d+)\]", text).group(1)  # noqa: E731
            self.assertEqual(ref(snapshot), ref(opened["text"]), label)
        clicked = self.result(2)
        self.assertTrue(re.fullmatch(r"Clicked e\d+\.\n?", clicked["text"]), clicked)
        # The agent's pointer is drawn over the page while the bar names the agent's action.
        self.assertEqual(self.activity_line(), 'Agent is in control · Clicking "Press me"')
        pixels, shot = wait_until(lambda: (lambda c: c if c[0] > 150 else None)(count_colour(ACCENT)), timeout=10)
        with open(os.path.join(os.environ.get("TARN_APP_SHOTS", app.root), "agent-pointer.png"), "wb") as f:
            f.write(shot)
        self.open_gate("pointer")

        self.assertEqual(self.result(3)["text"].strip(), "Typed.")
        self.assertEqual(self.result(4)["text"].strip(), "The text appeared: Searched for: blue shoes")
        self.assertTrue(self.result(5)["text"].startswith("Scrolled. The page is at "), self.result(5))
        picture = self.result(6)["text"]
        saved = re.search(r"image saved: (\S+\.png)", picture)
        self.assertTrue(saved, picture)
        with open(saved.group(1), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        console = self.result(7)["text"]
        for line in ("[warning] stock is low (", "[error] cart broke (", "404 (File not found)"):
            self.assertIn(line, console)
        self.assertIn(f"404 GET {self.site}missing.png (image)", self.result(8)["text"])

        # The person takes the page over: the bar lets the agent go, and its next call is refused.
        ok, answer = app.invoke("browser_page_take_control", {"page": page})
        self.assertTrue(ok, answer)
        wait_until(lambda: self.activity_line() is None)
        self.open_gate("held")
        held = self.result(9)
        self.assertTrue(held["isError"], held)
        self.assertIn("the person is using this tab now; you cannot act on it until they give it back", held["text"])

        ok, answer = app.invoke("browser_page_hand_back", {"page": page})
        self.assertTrue(ok, answer)
        self.open_gate("back")
        told = self.result(10)["text"]
        self.assertTrue(told.startswith("The person used this tab and gave it back, so the element refs from before "
                                        "are gone. The page now:\n\nPage: Tarn test shop\n"), told)

        self.set_access("off")
        self.open_gate("off")
        off = self.result(11)
        self.assertTrue(off["isError"], off)
        self.assertIn("the user turned the browser off for agents in Tarn's settings", off["text"])

        self.set_access("readOnly")
        self.open_gate("read-only")
        self.assertIn("the browser is read-only for agents: it can open and read pages but not click, type or choose",
                      self.result(12)["text"])
        self.assertTrue(self.result(13)["text"].startswith("Scrolled. The page is at 0 of "), self.result(13))

        self.set_access("full", ["127.0.0.1"])
        self.open_gate("one-site")
        self.assertIn("localhost is not on the list of sites the user lets agents visit (Settings > Browser)",
                      self.result(14)["text"])
        # The long page's outline is cut at 40,000 bytes, and says so.
        size = int(self.result(15)["text"].strip())
        self.assertGreater(size, 39_000)
        self.assertLessEqual(size, 40_000 + 300)
        self.assertEqual(self.result(16)["text"].strip().splitlines()[-1], "(snapshot cut short: the page has more; scroll to see the rest)")

        self.assertEqual([self.result(step)["text"].strip() for step in (18, 19, 20)], ["Typed.", "Pressed Tab.", "Typed."])
        self.assertEqual(self.result(21)["text"].strip(), "The text appeared: Focus on top, the search holds red")


if __name__ == "__main__":
    unittest.main()
