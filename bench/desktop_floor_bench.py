#!/usr/bin/python3
"""Tarn's desktop against its floor, a minimal WebKitGTK page (webkit_floor_page,
which draws each key in requestAnimationFrame), in one run on our own Xvfb:

1. cold start to first content as a user starts each (an empty home, the font
   cache shared and warm, no WebDriver and no inspector server): spawn to the
   window's first screen standing on the framebuffer as it finally does,
   median and spread of runs taking turns, with the ratio. Each start's exit
   status is checked: a start that ends by itself is reported with what it
   wrote to standard error;
2. key press to pixels: XTEST key presses, the framebuffer (Xvfb -fbdir)
   watched for the echo's pixels, p50/p99 for Tarn's terminal and the floor page;
3. idle wakeups: context switches per second of every Tarn process (the app,
   its WebKit processes, the PTY daemon; not the shells) with 5 idle shells,
   the window not focused and WebDriver gone, with the busiest threads; next
   to the floor page's own process and its WebKit children, idle and not
   focused the same way, in the same run (BENCH_IDLE_RUNS rounds, 2 by default);
4. (views) idle wakeups of views in one Tarn run, each next to the view Tarn
   opens on, measured the same way in the same run and round: the Bots view
   with a bot open, and the drawer with a signed webhook's panel open (its
   secret just shown); and how long a bot made with `tarn-ide bot create`
   takes to be listed in the open Bots view, from the command's end to the
   row in the page (BENCH_CLI_BOTS bots, 5 by default).

  TARN_IDE=build/default/apps/tarn-ide/tarn-ide dbus-run-session -- /usr/bin/python3 bench/desktop_floor_bench.py [start] [keys] [idle] [views]

TARN_FLOOR_PAGE names webkit_floor_page (default: the `bench/` folder of the
build TARN_IDE comes from); TARN_IDE_BEFORE another build's tarn-ide, whose
cold starts take turns with the two and are printed after them; BENCH_KEYS
the key presses per program (200), BENCH_STARTS the cold starts per program
(7), BENCH_IDLE_SECONDS the idle window (20, after 20 s for the page's
collector to settle), BENCH_VIEW_SECONDS
the fourth part's (60: whole minutes, so that each view's window holds the
same share of what the whole window does once a minute, such as reading the
plan usage), BENCH_VIEW_RUNS its rounds (3). A round's window now and then
takes a burst of the engine's own (its collector), in whichever view it falls:
the medians and the minima are both shown. Needs python3-xlib and Xvfb; DISPLAY is ignored.
"""

import glob
import mmap
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

import Xlib.error
from Xlib import X, XK, display as xdisplay
from Xlib.ext import xtest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "app"))

KEYS = int(os.environ.get("BENCH_KEYS", "200"))
STARTS = int(os.environ.get("BENCH_STARTS", "7"))
IDLE_SECONDS = float(os.environ.get("BENCH_IDLE_SECONDS", "20"))
VIEW_SECONDS = float(os.environ.get("BENCH_VIEW_SECONDS", "60"))
VIEW_RUNS = int(os.environ.get("BENCH_VIEW_RUNS", "3"))
IDLE_SHELLS = 5
IDLE_RUNS = int(os.environ.get("BENCH_IDLE_RUNS", "2"))
CLI_BOTS = int(os.environ.get("BENCH_CLI_BOTS", "5"))
LINE = 30  # letters before the line is cleared, so it never wraps


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, round(p / 100 * (len(ordered) - 1)))]


class Screen:
    """Our own Xvfb with its framebuffer in a file we can read without asking the server."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tarn-fb-")
        for number in range(140, 200):
            if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
                break
        self.name = f":{number}"
        self.server = subprocess.Popen(
            ["Xvfb", self.name, "-screen", "0", "1280x1024x24", "-fbdir", self.dir, "-nolisten", "tcp"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.exists(f"/tmp/.X11-unix/X{number}"):
            if time.monotonic() > deadline or self.server.poll() is not None:
                raise SystemExit("Xvfb did not start")
            time.sleep(0.05)
        os.environ["DISPLAY"] = self.name
        self.x = xdisplay.Display(self.name)
        with open(os.path.join(self.dir, "Xvfb_screen0"), "rb") as f:
            self.fb = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
        header = self.fb[:100]
        order = ">" if struct.unpack(">I", header[:4])[0] < 4096 else "<"
        fields = struct.unpack(order + "25I", header)
        header_size, ncolors = fields[0], fields[19]
        self.bytes_per_line = fields[12]
        self.offset = header_size + ncolors * 12

    def rows(self, top, bottom):
        """The framebuffer bytes of screen rows [top, bottom)."""
        return self.fb[self.offset + top * self.bytes_per_line:self.offset + bottom * self.bytes_per_line]

    def window_of(self, pid, timeout=20):
        """The top-level window that process `pid` mapped, with its screen rectangle."""
        atom = self.x.intern_atom("_NET_WM_PID")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for w in self.x.screen().root.query_tree().children:
                try:
                    prop = w.get_full_property(atom, X.AnyPropertyType)
                    if prop and prop.value[0] == pid and w.get_attributes().map_state == X.IsViewable:
                        g = w.get_geometry()
                        return w, (g.x, g.y, g.width, g.height)
                except Xlib.error.BadWindow:
                    continue  # gone since the tree was read
            time.sleep(0.05)
        raise AssertionError(f"no window of {pid}")

    def focus(self, window):
        if window is None:
            self.x.set_input_focus(X.NONE, X.RevertToNone, X.CurrentTime)
        else:
            window.configure(stack_mode=X.Above)
            window.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.x.sync()

    def key(self, char, ctrl=False):
        code = self.x.keysym_to_keycode(XK.string_to_keysym(char))
        control = self.x.keysym_to_keycode(XK.string_to_keysym("Control_L"))
        if ctrl:
            xtest.fake_input(self.x, X.KeyPress, control)
        xtest.fake_input(self.x, X.KeyPress, code)
        xtest.fake_input(self.x, X.KeyRelease, code)
        if ctrl:
            xtest.fake_input(self.x, X.KeyRelease, control)
        self.x.sync()

    def close(self):
        self.x.close()
        self.fb.close()
        self.server.terminate()
        self.server.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def changed_rows(before, after, bytes_per_line, top):
    """Screen rows where two equal-sized row spans differ, as [first, last + 1)."""
    rows = [i for i in range(len(before) // bytes_per_line)
            if before[i * bytes_per_line:(i + 1) * bytes_per_line] != after[i * bytes_per_line:(i + 1) * bytes_per_line]]
    return (top + rows[0], top + rows[-1] + 1) if rows else None


def key_to_pixels(screen, rect, keys):
    """Times `keys` letters from XTEST press to the first framebuffer change in the echo's rows."""
    x, y, w, h = rect
    top, bottom = y, y + h
    screen.key("u", ctrl=True)
    time.sleep(0.5)
    # One letter shows which rows the echo lands in.
    before = screen.rows(top, bottom)
    screen.key("q")
    time.sleep(0.5)
    span = changed_rows(before, screen.rows(top, bottom), screen.bytes_per_line, top)
    if span is None:
        return None
    times, misses, typed = [], 0, 1
    for i in range(keys):
        if typed == LINE:
            screen.key("u", ctrl=True)
            time.sleep(0.15)
            typed = 0
        # The last echo may still be drawing: start from rows unchanged for 100 ms.
        quiet = screen.rows(*span)
        settle = time.perf_counter() + 2
        while time.perf_counter() < settle:
            time.sleep(0.1)
            now = screen.rows(*span)
            if now == quiet:
                break
            quiet = now
        letter = "abcdefghijklmnopqrstuvwxyz"[i % 26]
        t0 = time.perf_counter()
        screen.key(letter)
        deadline = t0 + 2
        while screen.rows(*span) == quiet:
            if time.perf_counter() > deadline:
                misses += 1
                break
            time.sleep(0.0001)
        else:
            times.append((time.perf_counter() - t0) * 1000)
        typed += 1
    return times, misses


def report_keys(name, result):
    if result is None:
        print(f"{name}: no echo found on screen")
        return None
    times, misses = result
    p50 = statistics.median(times)
    print(f"{name}: key press -> pixels ({len(times)} keys): p50 {p50:.2f} ms, p99 {percentile(times, 99):.2f} ms, "
          f"min {min(times):.2f} ms" + (f", {misses} keys not seen within 2 s" if misses else ""))
    return p50


def floor_binary(ide):
    return os.environ.get("TARN_FLOOR_PAGE") or os.path.join(
        os.path.dirname(os.path.abspath(ide)), "..", "..", "bench", "webkit_floor_page")


def start_floor(binary, inspector=False):
    """The floor page running, with its spawn to first drawn frame and the part of it
    after the navigation started (ms). `inspector`: with WebKit's inspector server on a
    loopback port, as Tarn runs under WebDriver (starting it costs the start some 20 ms)."""
    home = tempfile.mkdtemp(prefix="tarn-floor-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"))
    if inspector:
        from tarn_app import unused_port
        env["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{unused_port()}"
    if not glob.glob("/dev/dri/renderD*"):
        # Tarn draws without compositing when GL would be emulated: the floor does the same.
        env.setdefault("WEBKIT_DISABLE_COMPOSITING_MODE", "1")
    spawned = time.time() * 1000
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline().split()
    if len(line) != 3:
        proc.kill()
        raise SystemExit("the floor page printed no first-content mark")
    return proc, home, float(line[1]) - spawned, float(line[2])


def stop_floor(proc, home):
    proc.terminate()
    proc.wait()
    shutil.rmtree(home, ignore_errors=True)


def fresh_home(prefix):
    """An empty home with the environment a user's start has: no automation, no inspector server."""
    home = tempfile.mkdtemp(prefix=prefix)
    env = {k: v for k, v in os.environ.items()
           if k not in ("TARN_AUTOMATION", "WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER")}
    env.update(HOME=home, TARN_HOME=os.path.join(home, ".tarn"), XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_CONFIG_HOME=os.path.join(home, ".config"))
    if not glob.glob("/dev/dri/renderD*"):
        # Tarn draws without compositing when GL would be emulated: the floor does the same.
        env.setdefault("WEBKIT_DISABLE_COMPOSITING_MODE", "1")
    return home, env


class Start:
    """One program started as a user starts it, in an empty home, ended by its id."""

    def __init__(self, program):
        self.home, env = fresh_home("tarn-start-")
        self.stderr_path = os.path.join(self.home, "stderr.txt")
        with open(self.stderr_path, "wb") as err:
            self.spawned = time.perf_counter()
            self.process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=err)

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        """The exit status, and what went to standard error when the program ended by itself."""
        ended = self.process.poll()
        if ended is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        text = self.stderr() if ended is not None else ""
        shutil.rmtree(self.home, ignore_errors=True)
        return ended, text


def finished_picture(screen, program):
    """The window's rectangle and its first screen once it stands, from a start that is not timed."""
    from file_view_bench import SETTLE_MS
    start = Start(program)
    try:
        _, rect = screen.window_of(start.process.pid)
        x, y, w, h = rect
        last, since = None, time.perf_counter()
        deadline = since + 20
        while time.perf_counter() < deadline:
            now = screen.rows(y, y + h)
            if now != last:
                last, since = now, time.perf_counter()
            elif time.perf_counter() - since >= 2 * SETTLE_MS / 1000:
                return rect, cut(screen, rect, now)
            time.sleep(0.02)
        raise AssertionError(f"{program}'s first screen never stood still")
    finally:
        start.stop()


def cut(screen, rect, rows):
    x, _, w, h = rect
    stride = screen.bytes_per_line
    return b"".join(rows[i * stride + x * 4:i * stride + (x + w) * 4] for i in range(h))


def spawn_to_picture(screen, program, rect, want, failures):
    """Milliseconds from the spawn until `rect` shows `want`; None when the start ended by itself."""
    from file_view_bench import near
    x, y, w, h = rect
    start = Start(program)
    ms = None
    try:
        deadline = start.spawned + 20
        while time.perf_counter() < deadline:
            if near(rect, cut(screen, rect, screen.rows(y, y + h)), want):
                ms = (time.perf_counter() - start.spawned) * 1000
                break
            if start.process.poll() is not None:
                break
        else:
            raise AssertionError(f"{program}'s first screen never showed")
    finally:
        ended, text = start.stop()
    if ended is not None:
        failures.append(f"{os.path.basename(program)} ended by itself with status {ended} after "
                        f"{(time.perf_counter() - start.spawned):.2f} s; standard error: {text.strip() or '(nothing)'}")
        return None
    return ms


def cold_starts(screen, floor):
    ide = os.environ.get("TARN_IDE", "tarn-ide")
    # Another build's tarn-ide (TARN_IDE_BEFORE), started in turn with the two:
    # on a shared machine a change shows only next to its "before" of the same run.
    before = os.environ.get("TARN_IDE_BEFORE")
    # The first start of each fills the shared font cache and gives its finished picture.
    floor_rect, floor_want = finished_picture(screen, floor)
    programs = [ide] + ([before] if before else [])
    pictures = [finished_picture(screen, p) for p in programs]
    times, base, failures = [[] for _ in programs], [], []
    for _ in range(STARTS):
        ms = spawn_to_picture(screen, floor, floor_rect, floor_want, failures)
        if ms is not None:
            base.append(ms)
        for program, (rect, want), got in zip(programs, pictures, times):
            ms = spawn_to_picture(screen, program, rect, want, failures)
            if ms is not None:
                got.append(ms)
    for failure in failures:
        print(f"a start failed: {failure}")
    if not all(times) or not base:
        raise SystemExit("no start showed its first screen")
    b = statistics.median(base)
    for name, got in zip(["Tarn", "Tarn before"], times):
        t = statistics.median(got)
        print(f"cold start to first content as a user starts it (empty home, no inspector server): "
              f"{name} median {t:.0f} ms (min {min(got):.0f}, max {max(got):.0f}), floor page median {b:.0f} ms "
              f"(min {min(base):.0f}, max {max(base):.0f}); ratio {t / b:.2f}x; {len(got)} and {len(base)} starts")


def task_switches(pid):
    """Per-thread (name, voluntary + involuntary context switches) of a process."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/status", encoding="utf-8") as f:
                status = dict(line.split(":", 1) for line in f if ":" in line)
            with open(f"/proc/{pid}/task/{tid}/comm", encoding="utf-8") as f:
                name = f.read().strip()
        except OSError:
            continue
        out[int(tid)] = (name, int(status["voluntary_ctxt_switches"]) + int(status["nonvoluntary_ctxt_switches"]))
    return out


def tarn_processes(bench):
    """The app, its WebKit children and the PTY daemon: every process under the home not a shell."""
    from tarn_app import processes_under
    found = {}
    for pid in processes_under(bench.app.env["TARN_HOME"]) + [bench.app.process.pid]:
        try:
            with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
                name = f.read().strip()
        except OSError:
            continue
        if pid == bench.app.process.pid:
            found[pid] = "app"
        elif name.startswith("tarn"):
            found[pid] = "pty-daemon"
        elif name.startswith("WebKit"):
            found[pid] = name
    # WebKit's helpers carry the app's environment only partly: add the app's children.
    for pid, name in webkit_children(bench.app.process.pid).items():
        found.setdefault(pid, name)
    return found


def webkit_children(parent):
    """{pid: name} of the WebKit processes `parent` started."""
    found = {}
    for stat in os.listdir("/proc"):
        if not stat.isdigit():
            continue
        try:
            with open(f"/proc/{stat}/stat", encoding="utf-8", errors="replace") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{stat}/comm", encoding="utf-8") as f:
                name = f.read().strip()
        except OSError:
            continue
        if int(fields[1]) == parent and name.startswith("WebKit"):
            found[int(stat)] = name
    return found


def switches_per_second(procs, seconds=None):
    """(total per second, per process name, busiest threads) of `procs` ({pid: name}) over the idle window."""
    seconds = seconds or IDLE_SECONDS
    first = {pid: task_switches(pid) for pid in procs}
    time.sleep(seconds)
    last = {pid: task_switches(pid) for pid in procs}
    threads = []
    for pid, name in procs.items():
        for tid, (thread, count) in last[pid].items():
            before = first[pid].get(tid, (thread, 0))[1]
            threads.append((count - before, name, thread))
    per_process = {}
    for count, name, _ in threads:
        per_process[name] = per_process.get(name, 0) + count / seconds
    busiest = [(count / seconds, name, thread) for count, name, thread in sorted(threads, reverse=True)[:8]]
    return sum(t[0] for t in threads) / seconds, per_process, busiest


def report_idle(what, result):
    total, per_process, busiest = result
    print(f"{what}: {total:.2f} wakeups/s (" + ", ".join(f"{n} {v:.2f}" for n, v in sorted(per_process.items())) + ")")
    for rate, name, thread in busiest:
        if rate:
            print(f"  {name}/{thread}: {rate:.2f}/s")
    return total


def tarn_idle(screen):
    from terminal_page_bench import Bench
    bench = Bench()
    try:
        bench.start()
        for _ in range(IDLE_SHELLS):
            bench.new_shell()
        # WebDriver's own traffic is not Tarn's: end the session and the driver.
        bench.app.driver.quit()
        bench.app.driver = None
        bench.app.driver_process.terminate()
        bench.app.driver_process.wait()
        screen.focus(None)
        time.sleep(20)
        return switches_per_second(tarn_processes(bench))
    finally:
        bench.stop()


def floor_idle(screen, floor):
    proc, home, _, _ = start_floor(floor)
    try:
        screen.focus(None)
        time.sleep(20)
        return switches_per_second({proc.pid: "floor page", **webkit_children(proc.pid)})
    finally:
        stop_floor(proc, home)


def idle_wakeups(screen, floor):
    tarn, base = [], []
    for run in range(IDLE_RUNS):
        base.append(report_idle(f"floor page idle, not focused, run {run}", floor_idle(screen, floor)))
        tarn.append(report_idle(f"Tarn idle, {IDLE_SHELLS} shells, window not focused, run {run}", tarn_idle(screen)))
    t, b = statistics.median(tarn), statistics.median(base)
    print(f"idle wakeups/s: Tarn median {t:.2f} (min {min(tarn):.2f}, max {max(tarn):.2f}), floor page median {b:.2f} "
          f"(min {min(base):.2f}, max {max(base):.2f}); Tarn - floor {t - b:.2f}/s, ratio {t / max(b, 0.01):.1f}x")


class ViewsBench:
    """One Tarn with an empty home, driven between idle windows that it spends without WebDriver."""

    # Notes when a bot's row is first in the page, in the page's own wall-clock milliseconds.
    WATCH_ROW = """
const name = arguments[0];
window.__botListed = null;
const seen = () => [...document.querySelectorAll('.bot-list .row-name')].some((el) => el.textContent === name);
const look = new MutationObserver(() => {
  if (window.__botListed === null && seen()) { window.__botListed = performance.timeOrigin + performance.now(); look.disconnect(); }
});
look.observe(document.body, {subtree: true, childList: true, characterData: true});
"""

    def __init__(self, screen):
        from tarn_app import TarnApp
        from workspace_app_test import Window
        self.screen = screen
        self.app = TarnApp()
        self.app.start()
        self.w = Window(self.app)

    def idle(self, what):
        """Wakeups of every Tarn process over the idle window, the driver gone and the window not focused."""
        self.app._end_driver()
        self.screen.focus(None)
        time.sleep(20)
        total = report_idle(what, switches_per_second(tarn_processes(self), VIEW_SECONDS))
        self.app._attach_driver()
        self.w.d = self.app.driver
        return total

    def cli_bot(self, name):
        """Milliseconds from the end of `tarn-ide bot create` to the bot's row in the open Bots view."""
        self.app.driver.execute_script(self.WATCH_ROW, name)
        subprocess.run([self.app.program, "bot", "create", "--name", name, "--instructions", "-"],
                       input=b"Answer questions.", env=self.app.env, check=True, capture_output=True)
        written = time.time() * 1000
        from tarn_app import wait_until
        listed = wait_until(lambda: self.app.driver.execute_script("return window.__botListed"), timeout=30, step=0.01)
        return listed - written

    def open_projects(self):
        self.w.click('.primary-bar button[title="Projects"]')
        self.w.find('.side-panel-view[data-view="projects"], .projects-panel')

    def open_bot(self):
        # The current view's own button folds its panel away: it is pressed only from another view.
        if not self.app.driver.find_elements("css selector", ".bots-panel"):
            self.w.click('.primary-bar button[title="Bots"]')
        self.w.click(".bot-list .row-name", "Bot 1")
        self.w.find(".bot-page-head h2", "Bot 1")

    def open_webhook(self, first):
        """The drawer's Connections: a new signed webhook's panel the first time, its row again after."""
        if not self.app.driver.find_elements("css selector", ".bot-drawer"):
            from bots_app_test import open_drawer
            open_drawer(self.w)
        panel = '.bot-drawer section[aria-label="Connections"]'
        if first:
            self.w.click("button", "Add connection", within=panel)
            dialog = self.w.dialog("Add connection")
            self.w.click(".catalog-row-label", "Signed custom webhook", within=dialog)
            dialog = self.w.dialog("Add signed webhook")
            self.w.click("button", "Create paused", within=dialog)
            self.w.no_dialog()
        else:
            self.w.click(".connection-row", within=panel)
        self.w.find(".connection-detail", within=panel)

    def stop(self):
        self.app.stop()


def views_idle(screen):
    bench = ViewsBench(screen)
    try:
        bench.w.click('.primary-bar button[title="Bots"]')
        latencies = [bench.cli_bot(f"Bot {n + 1}") for n in range(CLI_BOTS)]
        print("CLI-made bot to its row in the open Bots view: " + ", ".join(f"{ms:.0f}" for ms in latencies)
              + f" ms; median {statistics.median(latencies):.0f} ms, max {max(latencies):.0f} ms")
        opening, bots, webhook = [], [], []
        for run in range(VIEW_RUNS):
            bench.open_projects()
            opening.append(bench.idle(f"the view Tarn opens on, run {run}"))
            bench.open_bot()
            bots.append(bench.idle(f"the Bots view with a bot open, run {run}"))
            bench.open_webhook(run == 0)
            webhook.append(bench.idle(f"a signed webhook's panel open, run {run}"))
        base = statistics.median(opening)
        for what, values in (("Bots view", bots), ("webhook panel", webhook)):
            median = statistics.median(values)
            print(f"idle wakeups/s: {what} median {median:.2f} (min {min(values):.2f}, max {max(values):.2f}), "
                  f"the view Tarn opens on median {base:.2f} (min {min(opening):.2f}, max {max(opening):.2f}); "
                  f"difference of the medians {median - base:+.2f}/s, of the minima {min(values) - min(opening):+.2f}/s")
    finally:
        bench.stop()


def tarn_keys(screen):
    from terminal_page_bench import Bench
    bench = Bench()
    try:
        bench.start()
        bench.new_shell()
        window, rect = screen.window_of(bench.app.process.pid)
        screen.focus(window)
        bench.app.driver.execute_script(
            "document.querySelector('.xterm-helper-textarea').focus()")
        bench.w.type_in_terminal("clear\n")
        time.sleep(0.5)
        return key_to_pixels(screen, rect, KEYS)
    finally:
        bench.stop()


def floor_keys(screen, floor):
    proc, home, _, _ = start_floor(floor)
    try:
        window, rect = screen.window_of(proc.pid)
        screen.focus(window)
        return key_to_pixels(screen, rect, KEYS)
    finally:
        stop_floor(proc, home)


def main():
    sys.stdout.reconfigure(line_buffering=True)
    ide = os.environ.get("TARN_IDE", "tarn-ide")
    floor = floor_binary(ide)
    if not os.access(floor, os.X_OK):
        raise SystemExit(f"webkit_floor_page not found at {floor}")
    parts = sys.argv[1:] or ["start", "keys", "idle", "views"]
    # Every program gets an empty home, but one font cache for the whole run:
    # building it would otherwise be most of every start, the floor's too.
    cache = tempfile.mkdtemp(prefix="tarn-bench-cache-")
    os.environ["XDG_CACHE_HOME"] = cache
    screen = Screen()
    try:
        if "start" in parts:
            cold_starts(screen, floor)
        if "keys" in parts:
            base = report_keys("floor page", floor_keys(screen, floor))
            tarn = report_keys("Tarn terminal", tarn_keys(screen))
            if base and tarn:
                print(f"key press -> pixels, p50 ratio Tarn / floor page: {tarn / base:.2f}x")
        if "idle" in parts:
            idle_wakeups(screen, floor)
        if "views" in parts:
            views_idle(screen)
    finally:
        screen.close()
        shutil.rmtree(cache, ignore_errors=True)


if __name__ == "__main__":
    main()
