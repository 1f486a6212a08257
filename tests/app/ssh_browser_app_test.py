"""Whole-app test of an agent on an SSH host in the built-in browser: the real
Claude Code, started from the new-terminal menu in a terminal of an SSH
worktree, runs on the host against a scripted model on the host's loopback
that calls the browser tools through the host's server, as a model reading
the pages would. The call crosses the link to the desktop, whose browser
opens the page as the agent page of the SSH worktree; the window's Browser
section lists it under that worktree and shows it there, and the agent reads
it back and gets its picture on the host."""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from browser_app_test import lay_engine
from tarn_app import TarnApp, kill_processes_under, serve_folder, wait_until
from workspace_app_test import Window
import host_claude
import ssh_host

HERE = os.path.dirname(os.path.abspath(__file__))
MODEL = os.path.join(HERE, "..", "fakes", "fake_model_server.py")

SHOP = """<!doctype html><html><head><title>Tarn test shop</title></head>
<body><h1>Deals</h1><button>Press me</button></body></html>"""


class AgentBrowserOnAnSshHost(unittest.TestCase):
    def setUp(self):
        ssh_host.need_host(self)
        self.root, self.host, self.repo = host_claude.start_host(self, "tarn-ssh-browser-")

        # The site is served on the desktop, where the browser runs.
        site = os.path.join(self.root, "site")
        os.makedirs(site)
        with open(os.path.join(site, "index.html"), "w", encoding="utf-8") as f:
            f.write(SHOP)
        self.site = f"http://127.0.0.1:{serve_folder(self, site)}/"

        self.app = app = TarnApp()
        # Claude Code goes by its permission rules, where the host's server allows its own tool command.
        host_claude.prepare_desktop(app, self.host)
        lay_engine(app.env["TARN_HOME"])
        self.addCleanup(kill_processes_under, app.env["TARN_HOME"])
        app.start()
        # A stopped app leaves its browser's run folder, with the frame memory, in RAM.
        self.addCleanup(lambda pid=app.process.pid: [shutil.rmtree(p, True)
                                                      for p in glob.glob(f"/dev/shm/tarn-browser-{os.geteuid()}/tarn-browser-{pid}-*")])
        self.addCleanup(app.stop)
        checkout = host_claude.open_host_project(self, app, self.repo)
        self.worktree = "tarn-ssh://" + checkout["id"]
        app.driver.refresh()
        self.w = Window(app)

    def start_model(self, steps):
        """The model answers on the host's own loopback; the host's shells learn its address from their start-up
        file. Each step runs the host's server as the agent's tool command, which the hooks allow."""
        servers = glob.glob(os.path.join(self.host.home, ".tarn-server", "*", "tarn-server"))
        self.assertEqual(len(servers), 1, servers)
        script = os.path.join(self.root, "script.json")
        self.results = os.path.join(self.root, "results.jsonl")
        host_claude.write_json(script, [{"command": f"{servers[0]} --cli {tool} '{json.dumps(arguments)}'"}
                            for tool, arguments in steps])
        model = self.host.run_inside(sys.executable, MODEL, "--script", script, "--results", self.results,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(model.stdout.close)
        self.addCleanup(model.wait)
        self.addCleanup(model.kill)
        port = int(model.stdout.readline())
        # Pictures the tool command saves land in the host's own temporary folder.
        self.host_tmp = os.path.join(self.root, "host-tmp")
        os.makedirs(self.host_tmp)
        with open(os.path.join(self.host.home, ".bashrc"), "w", encoding="utf-8") as f:
            f.write(f"export ANTHROPIC_BASE_URL=http://127.0.0.1:{port} ANTHROPIC_AUTH_TOKEN=x "
                    f"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 TMPDIR={self.host_tmp}\n")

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
            raise AssertionError(f"no result of step {step}; the terminal shows {self.screen()}") from None

    def screen(self):
        return [r.rstrip() for r in self.w.terminal_rows() if r.strip()]

    def wait_screen(self, text, timeout=30):
        try:
            wait_until(lambda: any(text in r for r in self.w.terminal_rows()), timeout=timeout)
        except AssertionError:
            raise AssertionError(f"the terminal does not show {text!r} but {self.screen()}") from None

    def listed_pages(self):
        return self.app.driver.execute_script(
            "return [...document.querySelectorAll('[data-browser-panel] .browser-page-row')]"
            ".map((row) => [row.dataset.page, row.querySelector('.browser-page-title').textContent])")

    def test_an_agent_on_the_host_opens_a_page_that_the_window_lists_under_its_ssh_worktree(self):
        self.start_model([("browser_navigate", {"url": self.site}), ("browser_snapshot", {}),
                          ("browser_screenshot", {})])
        w = self.w
        wait_until(lambda: next((b for b in self.app.driver.find_elements(By.CSS_SELECTOR, ".worktree-row .worktree-select")
                                 if "SSH · Build box" in b.get_attribute("textContent")), None), timeout=60).click()
        wait_until(lambda: "No pages in this worktree." in self.app.driver.execute_script(
            "return document.querySelector('[data-browser-panel]')?.textContent ?? ''"), timeout=15)
        self.w.new_terminal_item("Claude Code").click()
        w.find(".xterm-rows", timeout=60)
        self.wait_screen("? for shortcuts", timeout=90)
        w.type_in_terminal("use the browser")
        self.wait_screen("use the browser")
        w.type_in_terminal(Keys.ENTER)

        opened = self.result(0)
        self.assertFalse(opened["isError"], opened)
        self.assertTrue(opened["text"].startswith(f"Page: Tarn test shop\nURL: {self.site}\n\n"), opened)
        ok, pages = self.app.invoke("browser_pages")
        self.assertTrue(ok, pages)
        self.assertEqual([(p["owner"], p["agentPage"]) for p in pages],
                         [({"kind": "workspace", "worktreePath": self.worktree}, True)])
        # The SSH worktree's Browser section lists the agent's page, beside the host's ports.
        wait_until(lambda: self.listed_pages() == [[str(pages[0]["id"]), "Tarn test shop"]], timeout=15)
        self.assertIn("Ports on the host", self.app.driver.execute_script(
            "return document.querySelector('[data-browser-panel]').textContent"))
        # The person shows it over the SSH worktree.
        w.click(f'.browser-page-row[data-page="{pages[0]["id"]}"] button.browser-thumb')
        wait_until(lambda: self.app.invoke("browser_state")[1]["page"] == pages[0]["id"], timeout=15)
        wait_until(lambda: self.app.driver.execute_script(
            "return document.querySelector('input[aria-label=Address]')?.value") == self.site, timeout=15)

        # The next calls work the same page; the page's picture crosses the link and is saved on the host.
        snapshot = self.result(1)
        self.assertFalse(snapshot["isError"], snapshot)
        self.assertIn('"Press me" [ref=', snapshot["text"])
        picture = self.result(2)
        saved = re.search(r"image saved: (\S+\.png)", picture["text"])
        self.assertTrue(saved, picture)
        self.assertTrue(saved.group(1).startswith(self.host_tmp + "/"), saved.group(1))
        with open(saved.group(1), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        ok, again = self.app.invoke("browser_pages")
        self.assertEqual([p["id"] for p in again], [pages[0]["id"]])


if __name__ == "__main__":
    unittest.main()
