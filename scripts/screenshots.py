"""Drives the real tarn-ide (see scripts/screenshots) and saves PNG pictures."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "app"))
from tarn_app import TarnApp  # noqa: E402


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


def main(out):
    app = TarnApp()
    repo = sample_project(app.root)
    app.start()
    try:
        print("add_repo:", invoke(app, "add_repo", {"path": repo, "folderId": None}))
        app.driver.refresh()
        time.sleep(2)
        app.driver.save_screenshot(os.path.join(out, "main-window.png"))
        app.driver.execute_script("document.querySelector('[aria-label=Settings]').click()")
        time.sleep(1)
        app.driver.save_screenshot(os.path.join(out, "settings.png"))
        print("saved", os.listdir(out))
    finally:
        app.stop()


if __name__ == "__main__":
    main(sys.argv[1])
