#!/usr/bin/python3
"""The built-in browser through the real tarn-ide window, on our own Xvfb,
against Chromium alone on the same page, in one run:

1. still: one page that stands still, shown in the browser view, the window
   not focused and WebDriver gone: CPU (percent of one core) and wakeups
   (context switches per second) of every Tarn process (the app, its WebKit
   processes, the engine host and its Chromium), next to Chromium alone,
   headless with a screencast of the same page acked as it comes;
2. click: an XTEST press on the page, which changes its colour on mousedown,
   to the first framebuffer pixel of the new colour (Xvfb -fbdir), next to
   the same press sent to Chromium over the DevTools pipe and read back from
   its screencast; p50/p90 of each and the ratio of the medians. Each press
   waits a random part of two frames first, so that neither side's presses
   keep one phase of its frame clocks.

Each part prints Tarn and the floor measured in the same run, and their
ratio.

  TARN_IDE=build/default/apps/tarn-ide/tarn-ide dbus-run-session -- \
      /usr/bin/python3 bench/browser_window_bench.py [still] [click]

TARN_ENGINE_RELEASE names the engine release (default: the one of the build
TARN_IDE comes from); BENCH_STILL_SECONDS the still window (20, after 5 s to
settle; CPU time is counted in hundredths of a second); BENCH_CLICKS the presses per side (40). Needs python3-xlib, Xvfb and
libturbojpeg; DISPLAY is ignored. Runs offline: the page comes from a
loopback server.
"""

import base64
import glob
import os
import shutil
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "app"))
sys.path.insert(0, HERE)

from Xlib import X  # noqa: E402
from Xlib.ext import xtest  # noqa: E402

from browser_host_bench import (CLICK_PAGE, StraightToChromium, TurboJpeg, colour_name, random_phase,  # noqa: E402
                                serve_pages)
from desktop_floor_bench import Screen, percentile  # noqa: E402
from terminal_page_bench import comm  # noqa: E402

STILL_SECONDS = float(os.environ.get("BENCH_STILL_SECONDS", "20"))
CLICKS = int(os.environ.get("BENCH_CLICKS", "40"))
SETTLE_SECONDS = 5
assert b"rgb(0,0,255)" in CLICK_PAGE  # the page starts blue


def frame_data(chromium):
    """The JPEG of Chromium's next screencast frame."""
    return base64.b64decode(chromium.next_frame()[1]["data"])


def engine_release(ide):
    named = os.environ.get("TARN_ENGINE_RELEASE")
    if named:
        return named
    build = os.path.join(os.path.dirname(os.path.abspath(ide)), "..", "..")
    found = sorted(glob.glob(os.path.join(build, "engine", "release-*")))
    if not found:
        raise SystemExit("no engine release: build first or set TARN_ENGINE_RELEASE")
    return found[-1]


def children_of():
    """Every process id by its parent's."""
    out = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        out.setdefault(parent, []).append(int(entry))
    return out


def tree(root):
    """`root` and every process below it."""
    below, found, todo = children_of(), [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(below.get(pid, []))
    return found


def sample(pids):
    """Per thread: (process name, thread name) -> (CPU seconds, context switches)."""
    ticks = os.sysconf("SC_CLK_TCK")
    out = {}
    for pid in pids:
        name = comm(pid)
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            base = f"/proc/{pid}/task/{tid}"
            try:
                with open(base + "/stat", encoding="utf-8", errors="replace") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                with open(base + "/status", encoding="utf-8") as f:
                    status = dict(line.split(":", 1) for line in f if ":" in line)
                thread = comm(f"{pid}/task/{tid}")
            except OSError:
                continue
            switches = int(status["voluntary_ctxt_switches"]) + int(status["nonvoluntary_ctxt_switches"])
            out[(pid, int(tid))] = (name, thread, (int(fields[11]) + int(fields[12])) / ticks, switches)
    return out


def measure_still(pids_of, seconds):
    """CPU % of a core and wakeups/s over `seconds` of the processes `pids_of()` names, with the busiest threads."""
    first = sample(pids_of())
    started = time.monotonic()
    time.sleep(seconds)
    last = sample(pids_of())
    elapsed = time.monotonic() - started
    cpu, wakeups, threads = 0.0, 0.0, []
    for key, (name, thread, used, switches) in last.items():
        before = first.get(key, (name, thread, 0.0, 0))
        c = (used - before[2]) / elapsed * 100
        s = (switches - before[3]) / elapsed
        cpu += c
        wakeups += s
        threads.append((s, c, name, thread))
    per_process = {}
    for s, c, name, _ in threads:
        w, u = per_process.get(name, (0.0, 0.0))
        per_process[name] = (w + s, u + c)
    return cpu, wakeups, per_process, sorted(threads, reverse=True)[:8]


def report_still(label, figures):
    cpu, wakeups, per_process, top = figures
    print(f"  {label:<22} {cpu:5.2f} % of a core  {wakeups:6.1f} wakeups/s")
    print("    by process: " + ", ".join(f"{n} {w:.1f}/s {u:.2f}%" for n, (w, u) in sorted(per_process.items())))
    print("    busiest threads: " + ", ".join(f"{n}/{t} {s:.1f}/s" for s, _, n, t in top if s >= 0.5))


class TarnWindow:
    """tarn-ide with a worktree selected and one browser page shown in its main view."""

    def __init__(self, ide, address):
        os.environ["TARN_IDE"] = ide
        import tarn_app
        from workspace_app_test import Window, sample_repo
        tarn_app.TARN_IDE = ide
        self.app = tarn_app.TarnApp()
        home = self.app.env["TARN_HOME"]
        engine = os.path.join(home, "engine")
        release = engine_release(ide)
        os.makedirs(engine)
        shutil.copytree(release, os.path.join(engine, os.path.basename(release)))
        os.symlink(os.path.basename(release), os.path.join(engine, "current"))
        repo = sample_repo(self.app.env["HOME"])
        app = self.app.start()
        ok = app.call("tarnInvoke", {"command": "add_repo", "args": {"path": repo, "folderId": None}})
        assert ok["ok"], ok
        app.driver.refresh()
        w = Window(app)
        w.find(".worktree-row .worktree-select", timeout=30).click()
        w.click("[data-browser-panel] button.browser-new", "New page")
        bar = w.find('input[aria-label="Address"]')
        tarn_app.wait_until(lambda: bar.is_enabled(), timeout=40)
        from selenium.webdriver.common.keys import Keys
        bar.clear()
        bar.send_keys(address + Keys.ENTER)
        tarn_app.wait_until(lambda: app.invoke("browser_state")[1].get("url", "").startswith(address), timeout=40)
        rect = tarn_app.wait_until(lambda: app.driver.execute_script(
            "const r = document.querySelector('[data-browser-page-area]')?.getBoundingClientRect();"
            "return r && r.width > 0 ? [r.left, r.top, r.width, r.height] : null;"), timeout=20)
        self.area = [int(v) for v in rect]
        self.wait_until = tarn_app.wait_until
        self.processes_under = tarn_app.processes_under

    def pids(self):
        return sorted(set(tree(self.app.process.pid)) | set(self.processes_under(self.app.env["TARN_HOME"])))

    def host_chromium_flags(self):
        host = next(p for p in tree(self.app.process.pid) if comm(p).startswith("tarn-browser"))
        chromium = children_of()[host][0]
        with open(f"/proc/{chromium}/cmdline", "rb") as f:
            words = [a.decode() for a in f.read().split(b"\0") if a]
        # Chromium may have rewritten its command line into one line.
        if len(words) == 1:
            words = words[0].split(" ")
        return [a for a in words[1:] if not a.startswith("--user-data-dir=")]

    def drop_driver(self):
        """WebDriver's own traffic is not Tarn's: the session and the driver end."""
        self.app.driver.quit()
        self.app.driver = None
        self.app.driver_process.terminate()
        self.app.driver_process.wait()

    def stop(self):
        self.app.stop()


def straight_chromium(flags, address, width, height):
    chromium = StraightToChromium(flags)
    chromium.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False}, chromium.session)
    chromium.call("Page.startScreencast", {"format": "jpeg", "quality": 80}, chromium.session)
    chromium.call("Page.navigate", {"url": address}, chromium.session)
    return chromium


def bench_still(screen, ide, address):
    tarn = TarnWindow(ide, address)
    try:
        flags = tarn.host_chromium_flags()
        width, height = tarn.area[2], tarn.area[3]
        screen.wait_for_colour(tarn, "blue")
        tarn.drop_driver()
        screen.focus(None)
        time.sleep(SETTLE_SECONDS)
        tarn_figures = measure_still(tarn.pids, STILL_SECONDS)
    finally:
        tarn.stop()
    chromium = straight_chromium(flags, address, width, height)
    decoder = TurboJpeg()
    try:
        while colour_name(*decoder.centre(frame_data(chromium))) != "blue":
            pass
        time.sleep(SETTLE_SECONDS)
        chromium_figures = measure_still(lambda: tree(chromium.process.pid), STILL_SECONDS)
    finally:
        chromium.close()
    print(f"a still page shown, {width}x{height}, {STILL_SECONDS:.0f} s:")
    report_still("Tarn (all processes)", tarn_figures)
    report_still("Chromium alone", chromium_figures)
    print(f"  Tarn - Chromium alone: {tarn_figures[0] - chromium_figures[0]:+.2f} % of a core, "
          f"{tarn_figures[1] - chromium_figures[1]:+.1f} wakeups/s")
    ratio = lambda a, b: f"{a / b:.2f}" if b > 0 else "-"
    print(f"  Tarn / Chromium alone: {ratio(tarn_figures[0], chromium_figures[0])} of the CPU, "
          f"{ratio(tarn_figures[1], chromium_figures[1])} of the wakeups")


def bench_click(screen, ide, address):
    tarn = TarnWindow(ide, address)
    chromium = None
    try:
        x, y, width, height = tarn.area
        _, (wx, wy, _, _) = screen.window_of(tarn.app.process.pid)
        point = (wx + x + width // 2, wy + y + height // 2)
        chromium = straight_chromium(tarn.host_chromium_flags(), address, width, height)
        decoder = TurboJpeg()
        while colour_name(*decoder.centre(frame_data(chromium))) != "blue":
            pass
        screen.wait_for_colour(tarn, "blue")
        tarn.drop_driver()
        xtest.fake_input(screen.x, X.MotionNotify, x=point[0], y=point[1])
        screen.x.sync()
        # WebKitGTK fades the window's overlay scrollbars for some seconds
        # after its content changed, drawing every frame meanwhile.
        time.sleep(SETTLE_SECONDS)
        through, straight = [], []
        colour = "red"
        for _ in range(CLICKS):
            time.sleep(0.05)
            random_phase()
            started = time.perf_counter()
            xtest.fake_input(screen.x, X.ButtonPress, 1)
            screen.x.sync()
            deadline = started + 10
            while screen.colour_at(*point) != colour:
                if time.perf_counter() > deadline:
                    raise SystemExit("the window did not show the click's colour within 10 s")
                time.sleep(0.0001)
            through.append(time.perf_counter() - started)
            xtest.fake_input(screen.x, X.ButtonRelease, 1)
            screen.x.sync()
            time.sleep(0.05)
            chromium.drop_frames()
            random_phase()
            started = time.perf_counter()
            for kind in ("mousePressed", "mouseReleased"):
                chromium.send("Input.dispatchMouseEvent", {"type": kind, "x": width // 2, "y": height // 2,
                                                           "button": "left", "buttons": 1, "clickCount": 1},
                              chromium.session)
                if kind == "mousePressed":
                    while colour_name(*decoder.centre(frame_data(chromium))) != colour:
                        pass
                    straight.append(time.perf_counter() - started)
            colour = "blue" if colour == "red" else "red"
    finally:
        tarn.stop()
        if chromium:
            chromium.close()
    ms = lambda v: v * 1000
    print(f"click to pixels, {CLICKS} presses each, page {width}x{height}:")
    print("  through the Tarn window    p50 %.1f ms  p90 %.1f ms" % (ms(statistics.median(through)),
                                                                     ms(percentile(through, 90))))
    print("  straight to Chromium       p50 %.1f ms  p90 %.1f ms" % (ms(statistics.median(straight)),
                                                                     ms(percentile(straight, 90))))
    print("  ratio of the medians       %.2f" % (statistics.median(through) / statistics.median(straight)))


class PixelScreen(Screen):
    def colour_at(self, x, y):
        at = self.offset + y * self.bytes_per_line + x * 4
        b, g, r = self.fb[at:at + 3]
        return colour_name(r, g, b)

    def wait_for_colour(self, tarn, colour):
        x, y, width, height = tarn.area
        _, (wx, wy, _, _) = self.window_of(tarn.app.process.pid)
        tarn.wait_until(lambda: self.colour_at(wx + x + width // 2, wy + y + height // 2) == colour, timeout=30)


def main():
    sys.stdout.reconfigure(line_buffering=True)
    ide = os.path.abspath(os.environ.get("TARN_IDE") or os.path.join(HERE, "..", "build", "default", "apps", "tarn-ide",
                                                                      "tarn-ide"))
    parts = sys.argv[1:] or ["still", "click"]
    address = serve_pages() + "/"
    screen = PixelScreen()
    try:
        if "still" in parts:
            bench_still(screen, ide, address)
        if "click" in parts:
            bench_click(screen, ide, address)
    finally:
        screen.close()


if __name__ == "__main__":
    main()
