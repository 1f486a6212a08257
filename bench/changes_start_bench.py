#!/usr/bin/python3
"""The first change list right after a start of the real tarn-ide, with one
project of 60,000 files whose worktree was on screen when it last closed,
next to `git status` of the same worktree in the same run, the two taking
turns. Tarn's time runs from its spawn until the first changed file's row on
the framebuffer (our own Xvfb -fbdir) stands as it finally does; printed
beside it is the part after the window's first content
(window.__tarnFirstContentAt), and the floors: `git status`, and a minimal
WebKitGTK page's cold start (webkit_floor_page) followed by `git status`.
Median and spread of each, and the ratios of the medians.

  TARN_IDE=build/default/apps/tarn-ide/tarn-ide dbus-run-session -- /usr/bin/python3 bench/changes_start_bench.py

BENCH_RUNS the starts of each (7), BENCH_FILES the project's files (60000).
Needs python3-xlib and Xvfb; DISPLAY is ignored.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "app"))
from desktop_floor_bench import Screen, floor_binary, start_floor, stop_floor  # noqa: E402
from file_view_bench import git, near, spread  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "7"))
FILES = int(os.environ.get("BENCH_FILES", "60000"))
CHANGED = "d0000/f00000.txt"  # the first row of the list
ROW = f'[data-change="{CHANGED}"][data-side="unstaged"]'


def sample_repo(home):
    """FILES committed files, 100 to a folder, then a few of them edited."""
    repo = os.path.join(home, "code", "many")
    os.makedirs(repo)
    git("init", "-q", "-b", "main", repo)
    for i in range(FILES):
        folder = os.path.join(repo, f"d{i // 100:04d}")
        if i % 100 == 0:
            os.makedirs(folder)
        with open(os.path.join(folder, f"f{i:05d}.txt"), "w", encoding="ascii") as f:
            f.write(f"line one of {i}\nline two\n")
    git("-C", repo, "add", ".")
    git("-C", repo, "-c", "user.name=Tarn", "-c", "user.email=tarn@localhost", "-c", "gc.auto=0",
        "commit", "-q", "-m", "Start")
    for i in (0, FILES // 3, FILES // 2, FILES - 1):
        with open(os.path.join(repo, f"d{i // 100:04d}", f"f{i:05d}.txt"), "a", encoding="ascii") as f:
            f.write("more\n")
    return repo


def picture(screen, box):
    x, y, w, h = box
    rows = screen.rows(y, y + h)
    stride = screen.bytes_per_line
    return b"".join(rows[i * stride + x * 4:i * stride + (x + w) * 4] for i in range(h))


class Row:
    """Where the first row shows within the window, and its finished picture, from a first start."""

    def __init__(self, screen, app):
        from tarn_app import wait_until
        from workspace_app_test import Window
        ok, answer = app.invoke("add_repo", {"path": app.repo, "folderId": None})
        if not ok:
            raise SystemExit(f"add_repo failed: {answer}")
        app.driver.refresh()
        wait_until(lambda: app.driver.execute_script("return document.readyState === 'complete'"))
        Window(app).find(".worktree-row .worktree-select", timeout=45).click()
        Window(app).find(ROW, timeout=45)
        _, rect = screen.window_of(app.process.pid)
        r = app.driver.execute_script("const b = document.querySelector(arguments[0]).getBoundingClientRect();"
                                      "return [b.x, b.y, b.width, b.height];", ROW)
        self.offset = (round(r[0]), round(r[1]), round(r[2]), round(r[3]))
        box = self.box(rect)
        last, since = picture(screen, box), time.perf_counter()
        while time.perf_counter() - since < 0.5:
            time.sleep(0.02)
            now = picture(screen, box)
            if now != last:
                last, since = now, time.perf_counter()
        self.want = last

    def box(self, rect):
        return (rect[0] + self.offset[0], rect[1] + self.offset[1], self.offset[2], self.offset[3])


def watch_row(screen, app_started, row, found, limit=30.0):
    """Epoch seconds at which the row's finished picture first stood, into `found`."""
    app_started.wait()
    deadline = time.monotonic() + limit
    box = None
    while time.monotonic() < deadline:
        if box is None:
            try:
                _, rect = screen.window_of(found["pid"], timeout=0.05)
                box = row.box(rect)
            except AssertionError:
                continue
        if near(box, picture(screen, box), row.want):
            found["at"] = time.time()
            return
    found["error"] = "the first row never showed"


def tarn_start(screen, home_env, row):
    """Spawn to the first row, and first content to the first row (ms)."""
    from tarn_app import TarnApp, wait_until
    app = TarnApp(home_env)
    found, started = {}, threading.Event()
    original = app._start_app

    def start_app():
        answer = original()
        found["pid"] = app.process.pid
        started.set()
        return answer
    app._start_app = start_app
    watcher = threading.Thread(target=watch_row, args=(screen, started, row, found))
    watcher.start()
    try:
        app.start()
        watcher.join()
        if "error" in found:
            raise AssertionError(found["error"])
        first = wait_until(lambda: app.driver.execute_script("return window.__tarnFirstContentAt"))
        return (found["at"] - app.started_at) * 1000, found["at"] * 1000 - first
    finally:
        app.stop()


def git_status(repo):
    t0 = time.perf_counter()
    out = subprocess.run(["git", "status", "--porcelain"], cwd=repo, check=True, capture_output=True)
    ms = (time.perf_counter() - t0) * 1000
    if CHANGED.encode() not in out.stdout:
        raise AssertionError("git status did not list the change")
    return ms


def main():
    from tarn_app import TarnApp
    sys.stdout.reconfigure(line_buffering=True)
    cache = tempfile.mkdtemp(prefix="tarn-bench-cache-")
    os.environ["XDG_CACHE_HOME"] = cache
    screen = Screen()
    # One home for every start, outside the app's own folder, which each stop removes.
    home = tempfile.mkdtemp(prefix="tarn-bench-home-")
    env = {"HOME": home, "TARN_HOME": os.path.join(home, ".tarn"),
           "XDG_DATA_HOME": os.path.join(home, ".local/share"), "XDG_CONFIG_HOME": os.path.join(home, ".config")}
    app = None
    try:
        # The first start registers the project and shows its worktree; every later one starts in the same home.
        app = TarnApp(env)
        app.repo = sample_repo(home)
        app.start()
        row = Row(screen, app)
        app.stop()
        floor = floor_binary(os.environ.get("TARN_IDE", ""))
        tarn, after_first, status, page = [], [], [], []
        for _ in range(RUNS):
            status.append(git_status(app.repo))
            proc, home, page_ms, _ = start_floor(floor)
            stop_floor(proc, home)
            page.append(page_ms + git_status(app.repo))
            spawn_ms, first_ms = tarn_start(screen, env, row)
            tarn.append(spawn_ms)
            after_first.append(first_ms)
        t = spread("first change row after a start: spawn to the row, Tarn", tarn)
        a = spread("  of it after the window's first content", after_first)
        s = spread("floor: git status of the same worktree", status)
        p = spread("floor: a minimal WebKitGTK page's cold start, then git status", page)
        print(f"first change list ratio Tarn / (page start + git status): {t / p:.2f}x")
        print(f"first change list ratio Tarn after its first content / git status: {a / s:.2f}x")
    finally:
        if app:
            app.stop()
        shutil.rmtree(home, ignore_errors=True)
        screen.close()
        shutil.rmtree(cache, ignore_errors=True)


if __name__ == "__main__":
    main()
