"""Drives the real tarn-ide (see scripts/screenshots) and saves PNG pictures."""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "app"))
from selenium.webdriver.common.keys import Keys  # noqa: E402

from browser_app_test import lay_engine, serve_site  # noqa: E402
from tarn_app import TarnApp, wait_until  # noqa: E402

PAGE = ("<html><head><title>Sample page</title></head>"
        "<body style='font: 24px sans-serif; padding: 24px'><h1>Sample page</h1></body></html>")


def sample_project(root):
    repo = os.path.join(root, "home", "code", "sample")
    os.makedirs(repo)
    subprocess.run(["git", "init", "-q", "-b", "main", repo], check=True)
    with open(os.path.join(repo, "README.md"), "w", encoding="utf-8") as f:
        f.write("# Sample\n")
    subprocess.run(["git", "-C", repo, "add", "."], check=True)
    subprocess.run(["git", "-C", repo, "-c", "user.name=Tarn", "-c", "user.email=tarn@localhost",
                    "commit", "-q", "-m", "Start"], check=True)
    return repo


def invoke(app, command, args):
    return app.call("tarnInvoke", {"command": command, "args": args})


def terminal_rows(app):
    return app.driver.execute_script(
        "return [...document.querySelectorAll('.xterm-rows > div')].map((r) => r.textContent.trim())")


def open_shell_with_hello(app):
    # The project's main worktree is selected once the sidebar has loaded it.
    wait_until(lambda: app.driver.execute_script(
        "const b = document.querySelector('button.terminal-new'); if (b) b.click(); return !!b"), timeout=15)
    # Keys typed before the view has attached would be lost: wait for the prompt.
    wait_until(lambda: any(terminal_rows(app)), timeout=15)
    app.driver.find_element("css selector", ".xterm-helper-textarea").send_keys("echo hello\n")
    wait_until(lambda: "hello" in terminal_rows(app), timeout=15)


class Cleanups:
    """What serve_site stops at the end, run in reverse order."""

    def __init__(self):
        self.calls = []

    def addCleanup(self, call):  # noqa: N802 (the name serve_site calls)
        self.calls.append(call)

    def run(self):
        for call in reversed(self.calls):
            call()


def add_team(app, worktree):
    # Two members without sessions: the view lists them as it would offline agents.
    lead = None
    for role, orchestrator in (("Lead", True), ("Builder", False)):
        member = {"kind": "agent", "role": role, "harness": "claude", "parentId": lead and lead["id"],
                  "orchestrator": orchestrator, "task": "" if orchestrator else "Build the login page",
                  "acceptance": "", "dependsOn": [], "worktree": worktree, "sessionId": None}
        reply = invoke(app, "team_add_member", {"member": member})
        print("team_add_member:", reply["ok"])
        lead = lead or json.loads(reply["json"])
    # Open, the lead shows its worker under it.
    print("team_set_expanded:", invoke(app, "team_set_expanded", {"memberId": lead["id"], "expanded": True})["ok"])
    # The shell's terminal is listed too: wait for the worker under the lead.
    wait_until(lambda: app.driver.execute_script(
        "return !!document.querySelector('[data-team-view] [data-member-role=\"Builder\"]')"), timeout=20)


def open_browser_page(app, address):
    d = app.driver
    button = wait_until(lambda: next(iter(d.find_elements(
        "css selector", "[data-browser-panel] button.browser-new:not([disabled])")), None), timeout=20)
    button.click()
    wait_until(lambda: d.find_elements("css selector", ".browser-page-row"), timeout=40)
    bar = wait_until(lambda: next(iter(d.find_elements("css selector", 'input[aria-label="Address"]')), None), timeout=40)
    wait_until(lambda: bar.is_enabled(), timeout=20)
    bar.clear()
    bar.send_keys(address + Keys.ENTER)
    wait_until(lambda: "Sample page" in d.execute_script(
        "return document.querySelector('[data-browser-panel]')?.textContent ?? ''"), timeout=30)


def picture(out, name):
    # From the X server: WebDriver's screenshot never returns on some views.
    subprocess.run(["import", "-window", "root", os.path.join(out, name)], check=True, timeout=30)


def main(out):
    app = TarnApp()
    repo = sample_project(app.root)
    os.makedirs(app.env["TARN_HOME"])
    lay_engine(app.env["TARN_HOME"])
    cleanups = Cleanups()
    site = serve_site(cleanups, app.root, {"index.html": PAGE})
    app.start()
    try:
        print("add_repo:", invoke(app, "add_repo", {"path": repo, "folderId": None}))
        app.driver.refresh()
        open_shell_with_hello(app)
        time.sleep(0.5)
        picture(out, "main-window.png")
        app.driver.execute_script("document.querySelector('[aria-label=Settings]').click()")
        time.sleep(1)
        picture(out, "settings.png")
        app.driver.execute_script(
            "[...document.querySelectorAll('[data-settings-page] button')]"
            ".find((b) => b.textContent.startsWith('Back to workspace')).click()")
        wait_until(lambda: not app.driver.find_elements("css selector", "[data-settings-page]"), timeout=10)
        add_team(app, repo)
        time.sleep(0.5)
        picture(out, "workbench-terminal.png")
        # The page takes the place of the terminal in the worktree's centre.
        open_browser_page(app, site)
        time.sleep(1)
        picture(out, "workbench-browser.png")
        print("saved", os.listdir(out))
    finally:
        app.stop()
        cleanups.run()


if __name__ == "__main__":
    main(sys.argv[1])
