"""Drives the real tarn-ide (see scripts/screenshots) and saves PNG pictures."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "app"))
from tarn_app import TarnApp, wait_until  # noqa: E402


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


def picture(out, name):
    # From the X server: WebDriver's screenshot never returns on some views.
    subprocess.run(["import", "-window", "root", os.path.join(out, name)], check=True, timeout=30)


def main(out):
    app = TarnApp()
    repo = sample_project(app.root)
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
        print("saved", os.listdir(out))
    finally:
        app.stop()


if __name__ == "__main__":
    main(sys.argv[1])
