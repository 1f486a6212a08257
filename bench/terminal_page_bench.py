#!/usr/bin/python3
"""Terminal benchmarks through the real tarn-ide page (xterm.js, DOM renderer),
with terminals held by the PTY daemon:

1. `cat` of a 200 MB file until the page has drawn the end marker, next to its
   floor in the same run: the same `cat` into a bare pseudo-terminal of the
   page's size whose other end only reads (runs alternate; medians, spread and
   their ratio; how often the page drew anew, against the floor's none), and
   through the daemon alone (bench/terminal_output_bench);
2. keystroke -> echo drawn in the page, p50/p99, timed inside the page;
3. resident and proportional size (Rss, Pss) of tarn-ide, its daemon and web
   processes with 20 idle terminals that have each printed a full 1 MiB
   scrollback, next to tmux with a 12,000-line history under the same load,
   and the ratio of their growth;
4. (BENCH_PARTS=churn) the web process's and tarn-ide's resident and
   proportional size before (the floor) and after 50, 100 and 150 terminals
   were each opened (shell prompt drawn) and closed again, one after another,
   with the ratio, what each terminal left behind, and the slope past the
   first third; the least reading over BENCH_SETTLE seconds (60) of a still
   page after each;
5. (BENCH_PARTS=host, as root) a shell on an SSH host, through a private sshd in
   its own network namespace and the real tarn-server, against a local shell in
   the same page: `cat` to the drawn page, alternating with its peer, the same
   `cat` through `ssh -tt` on a pseudo-terminal of the page's size; keystroke ->
   echo drawn and -> the echo's answer in the page, with the peer, a key's echo
   through `ssh -tt host cat`, from the same run;
6. (BENCH_PARTS=pages) the same as the fourth for tarn-ide and its web
   process with BENCH_PAGES browser pages (60) opened (title shown) and
   closed in turn, on the build's engine.

  TARN_IDE=build/default/apps/tarn-ide/tarn-ide xvfb-run -a -s "-screen 0 1280x1024x24" \
      dbus-run-session -- /usr/bin/python3 bench/terminal_page_bench.py

TARN_OUTPUT_BENCH names the terminal_output_bench binary (default: the
`bench/` folder of the build TARN_IDE comes from); BENCH_KEYS the keystroke
count (300), BENCH_CAT_RUNS the number of `cat` runs (3), BENCH_CAT_MB its size (200),
BENCH_HOST_CAT_MB the fifth part's (50), BENCH_CHURN the fourth part's terminal
count (150); BENCH_PARTS=memory runs the third part alone (=output: the first
two, =churn: the fourth, =host: the fifth, =pages: the sixth; the default is
output,memory).
"""

import fcntl
import glob
import json
import os
import pty
import select
import shutil
import signal
import statistics
import subprocess
import sys
import struct
import tempfile
import termios
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.remote.remote_connection import RemoteConnection  # noqa: E402

from browser_app_test import lay_engine, open_page, serve_site  # noqa: E402
from tarn_app import TarnApp, processes_under, wait_until  # noqa: E402
from workspace_app_test import Window, sample_repo  # noqa: E402
import ssh_host  # noqa: E402

CAT_BYTES = int(os.environ.get("BENCH_CAT_MB", "200")) * 1000 * 1000
KEYS = int(os.environ.get("BENCH_KEYS", "300"))
CAT_RUNS = int(os.environ.get("BENCH_CAT_RUNS", "3"))
REMOTE_CAT_BYTES = int(os.environ.get("BENCH_HOST_CAT_MB", "50")) * 1000 * 1000
IDLE_TERMINALS = 20
CHURN = int(os.environ.get("BENCH_CHURN", "150"))
SETTLE = int(os.environ.get("BENCH_SETTLE", "60"))
PAGES = int(os.environ.get("BENCH_PAGES", "60"))
SCROLLBACK_FILL = 1200 * 1000  # more than the 1 MiB scrollback once the terminal adds CRs

# A whole 100 MB run is one async script: longer than tarn_app's 20 s limit.
RemoteConnection.set_timeout(300)

# Counts the terminal bytes the channel answers bring into the page, polled
# or pushed to a resting page (each message: 4-byte length, 4-byte sequence
# number, output), so lost output shows next to the drawn marker; only the
# length words are decoded, so the count costs the page little. `ended` counts
# the times the backend ended the channel because the page fell behind: the
# page then reattaches from a snapshot and skips what it had not drawn.
COUNT_CHANNEL = """
if (!window.__benchChannel) {
  const h = window.webkit.messageHandlers.tarnChannel;
  const real = h.postMessage.bind(h);
  const stats = window.__benchChannel = {bytes: 0, answers: 0, lastAt: 0, ended: 0, endedChannels: new Set()};
  const word = (text, at) => {
    const from = Math.floor(at / 3) * 4;
    const b = atob(text.slice(from, from + 12));
    const i = at % 3;
    return (b.charCodeAt(i) | (b.charCodeAt(i + 1) << 8) | (b.charCodeAt(i + 2) << 16)) + b.charCodeAt(i + 3) * 16777216;
  };
  const count = (channel, a) => {
    if (a && a.kind === 'data') {
      const size = Math.floor(a.data.length / 4) * 3 - (a.data.endsWith('==') ? 2 : a.data.endsWith('=') ? 1 : 0);
      for (let at = 0; at + 4 <= size;) {
        const len = word(a.data, at);
        stats.bytes += len - 4; at += 4 + len;
      }
      stats.answers++;
      stats.lastAt = performance.now();
    } else if (a && a.kind === 'closed' && !stats.endedChannels.has(channel)) {
      stats.endedChannels.add(channel);
      stats.ended++;
    }
  };
  h.postMessage = async (m) => {
    const a = await real(m);
    count(m.channel, a);
    return a;
  };
  const hooks = window.__tarnShell;
  const push = hooks.channelPush;
  hooks.channelPush = (channel, a) => {
    count(channel, a);
    push(channel, a);
  };
}
"""

# Helpers in the page: rows as drawn, a wait on the DOM renderer's mutations,
# and keys dispatched to xterm's textarea the way a keyboard would.
PAGE_HELPERS = """
window.__bench = {
  rows: () => [...document.querySelectorAll('.xterm-rows > div')].map((r) => r.textContent),
  // Resolves with performance.now() at the first DOM update after which test(rows) holds.
  until(test, timeoutMs) {
    const el = document.querySelector('.xterm-rows');
    return new Promise((resolve) => {
      if (test(this.rows())) return resolve(performance.now());
      const timer = setTimeout(() => { obs.disconnect(); resolve(null); }, timeoutMs);
      const obs = new MutationObserver(() => {
        if (!test(this.rows())) return;
        const t = performance.now();
        obs.disconnect(); clearTimeout(timer); resolve(t);
      });
      obs.observe(el, {childList: true, subtree: true, characterData: true});
    });
  },
  key(key, keyCode, ctrl = false) {
    const ta = document.querySelector('.xterm-helper-textarea');
    const ev = new KeyboardEvent('keydown', {key, ctrlKey: ctrl, bubbles: true, cancelable: true});
    Object.defineProperty(ev, 'keyCode', {get: () => keyCode});
    Object.defineProperty(ev, 'which', {get: () => keyCode});
    ta.dispatchEvent(ev);
  },
};
"""

RESOLUTION = """
const seen = new Set();
let last = performance.now(), steps = [];
const end = last + 50;
while (steps.length < 200) {
  const t = performance.now();
  if (t !== last) { steps.push(t - last); last = t; }
  if (t > end) break;
}
return Math.min(...steps);
"""

CAT = """
const done = arguments[arguments.length - 1];
const marker = arguments[0];
(async () => {
  const b = window.__bench, stats = window.__benchChannel;
  const before = stats.bytes, endedBefore = stats.ended;
  const drawn = b.until((rows) => rows.some((r) => r.trim() === marker), 240000);
  const t0 = performance.now();
  b.key('Enter', 13);
  const t1 = await drawn;
  done({ms: t1 === null ? null : t1 - t0, bytes: stats.bytes - before, ended: stats.ended - endedBefore});
})();
"""

# Types `count` letters after a "#" on a prompt "$ ", one at a time, each timed
# from its keydown to the DOM update that shows it; the line is cleared with
# Ctrl-U every 30 letters so it never wraps.
# Resolves once a row shows `line` alone (after a prompt, at most): the wait
# runs in the page, so the page is not charged for a driver polling its rows.
WAIT_LINE = """
const done = arguments[arguments.length - 1];
const [line, timeoutMs] = arguments;
window.__bench.until((rows) => rows.some((r) => r.trim().replace(/^[#$] /, '') === line), timeoutMs)
  .then((t) => done(t !== null));
"""

LATENCY = """
const done = arguments[arguments.length - 1];
const count = arguments[0];
(async () => {
  const b = window.__bench;
  const times = [], arrived = [], misses = [];
  const fresh = async () => {
    b.key('u', 85, true);
    await b.until((rows) => rows.some((r) => r.trimEnd() === '$'), 5000);
    b.key('#', 51);
    return await b.until((rows) => rows.some((r) => r.trimEnd() === '$ #'), 5000);
  };
  let line = '';
  if (await fresh() === null) return done({error: 'no prompt', rows: b.rows()});
  for (let i = 0; i < count; i++) {
    if (line.length === 30) {
      line = '';
      if (await fresh() === null) return done({error: 'no fresh line', rows: b.rows(), times});
    }
    const c = 'abcdefghijklmnopqrstuvwxyz'[i % 26];
    line += c;
    const want = '$ #' + line;
    const drawn = b.until((rows) => rows.some((r) => r.trimEnd() === want), 5000);
    const t0 = performance.now();
    b.key(c, 65 + (i % 26));
    const t1 = await drawn;
    if (t1 === null) { misses.push(i); line = line.slice(0, -1); continue; }
    times.push(t1 - t0);
    const at = window.__benchChannel.lastAt;
    if (at >= t0) arrived.push(at - t0);
  }
  b.key('u', 85, true);
  done({times, arrived, misses});
})();
"""


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, round(p / 100 * (len(ordered) - 1)))]


def memory_kib(pid):
    """(Rss, Pss) of a process in KiB. Pss shares each page among the processes
    that map it, so a library page the app and its daemon both map counts once."""
    found = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup", encoding="ascii") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("Rss", "Pss"):
                    found[key] = int(rest.split()[0])
    except OSError:
        pass
    return found.get("Rss", 0), found.get("Pss", 0)


def summed(pids):
    sizes = [memory_kib(p) for p in pids]
    return sum(r for r, _ in sizes), sum(p for _, p in sizes)



def children(pid):
    out = []
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat, encoding="ascii", errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        fields = text.rsplit(")", 1)[1].split()
        if int(fields[1]) == pid:
            out.append(int(stat.split("/")[2]))
    return out


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return "?"


def data_file(root, size):
    path = os.path.join(root, f"data-{size}.txt")
    line = b"x" * 99 + b"\n"
    with open(path, "wb") as f:
        f.write(line * (size // len(line)))
    return path


class Bench:
    """One tarn-ide with daemon-backed terminals and one project open."""

    def __init__(self):
        self.app = TarnApp()
        home = self.app.env["TARN_HOME"]
        os.makedirs(home)
        with open(os.path.join(home, "config.json"), "w", encoding="utf-8") as f:
            json.dump({"terminal": {"ptyDaemon": True}}, f)
        self.repo = sample_repo(self.app.env["HOME"])

    def start(self):
        app = self.app.start()
        reply = app.call("tarnInvoke", {"command": "add_repo", "args": {"path": self.repo, "folderId": None}})
        assert reply["ok"], reply
        app.driver.refresh()
        wait_until(lambda: app.driver.execute_script("return document.readyState === 'complete'"))
        self.w = Window(app)
        return self

    def new_shell(self, timeout=15):
        d = self.app.driver
        before = self.terminal_ids()
        self.w.click("button.terminal-new", "New shell")
        made = wait_until(lambda: self.terminal_ids() - before, timeout=timeout).pop()
        wait_until(lambda: d.execute_script(
            "const s = document.querySelector('[data-terminal-id]');"
            "return s && s.dataset.terminalId === arguments[0];", made), timeout=timeout)
        self.w.type_in_terminal("PS1='$ '" + Keys.ENTER)
        wait_until(lambda: any(r.rstrip() == "$" for r in self.w.terminal_rows()), timeout=timeout)
        d.execute_script(PAGE_HELPERS)

    def select_worktree(self, remote):
        """Shows the worktree of the SSH host's checkout, or else the local one."""
        def row():
            for b in self.app.driver.find_elements("css selector", ".worktree-row .worktree-select"):
                if ("SSH · " in b.get_attribute("textContent")) == remote:
                    return b
            return None
        wait_until(row, timeout=60).click()

    def report_state(self):
        """What a stalled run left: the sessions, the view and the app's log."""
        reply = self.app.call("tarnInvoke", {"command": "list_terminals", "args": {}})
        print(f"  list_terminals: {reply.get('json')}")
        print("  view: " + json.dumps(self.app.driver.execute_script(
            "return {screens: document.querySelectorAll('[data-terminal-id]').length,"
            " rows: [...document.querySelectorAll('.xterm-rows > div')].slice(-3).map((r) => r.textContent),"
            " notice: (document.querySelector('.terminal-ended') || {}).textContent || null}")))
        status = self.app.call("tarnInvoke", {"command": "pty_daemon_status", "args": {}})
        print(f"  pty_daemon_status: {status.get('json')}")
        print(f"  processes under the home: {[(p, comm(p)) for p in processes_under(self.app.env['TARN_HOME'])]}")
        print("  log tail:\n" + "\n".join("    " + line for line in self.app.log().splitlines()[-15:]))

    def terminal_ids(self):
        reply = self.app.call("tarnInvoke", {"command": "list_terminals", "args": {}})
        return {t["id"] for t in json.loads(reply["json"])}

    def stop(self):
        home = self.app.env["TARN_HOME"]
        self.app.stop()
        # The daemon and its shells outlive the app by design: end ours.
        for pid in processes_under(home):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def raw_pty(path, cols, rows, command=None, env=None):
    """Seconds from spawning `cat path` (or `command`) on a bare pseudo-terminal
    of that size until its other end, which only reads, sees the end: the floor
    of a terminal."""
    primary, secondary = pty.openpty()
    fcntl.ioctl(secondary, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    if command is not None:
        # Raw, as ssh makes it: its host's pseudo-terminal is the one that adds the CRs.
        tty.setraw(secondary)
    t0 = time.perf_counter()
    cat = subprocess.Popen(command or ["cat", path], stdin=secondary, stdout=secondary, stderr=secondary,
                           env=env, start_new_session=True)
    os.close(secondary)
    got = 0
    while True:
        try:
            block = os.read(primary, 1 << 16)
        except OSError:  # EIO once the last writer is gone
            break
        if not block:
            break
        got += len(block)
    cat.wait()
    seconds = time.perf_counter() - t0
    os.close(primary)
    return seconds, got


def spread(values):
    return f"median {statistics.median(values):.2f} s (min {min(values):.2f}, max {max(values):.2f})"


def daemon_alone(ide):
    """MB/s of terminal_output_bench's `cat` through the daemon alone, or None."""
    binary = os.environ.get("TARN_OUTPUT_BENCH") or os.path.join(
        os.path.dirname(os.path.abspath(ide)), "..", "..", "bench", "terminal_output_bench")
    if not os.access(binary, os.X_OK):
        return None
    env = dict(os.environ, TARN_IDE=os.path.abspath(ide))
    run = subprocess.run([binary, "--benchmark_filter=BM_CatThroughDaemonAlone", "--benchmark_format=json"],
                         env=env, capture_output=True, text=True, timeout=600, check=False)
    try:
        return json.loads(run.stdout)["benchmarks"][0]["bytes_per_second"] / 1e6
    except (ValueError, KeyError, IndexError):
        return None


def shell_size(bench):
    """(rows, cols) the page gave the shown shell, as `stty size` there says."""
    size_file = os.path.join(bench.app.root, f"size-{time.monotonic_ns()}.txt")
    bench.w.type_in_terminal(f"stty size > {size_file}" + Keys.ENTER)
    wait_until(lambda: os.path.exists(size_file) and open(size_file, encoding="ascii").read().strip(), timeout=30)
    rows, cols = map(int, open(size_file, encoding="ascii").read().split())
    return rows, cols


def page_cat(bench, path, run, what, resets=None):
    """Seconds of one `cat path` in the shown shell until the page has drawn its end marker, or None;
    the times the page drew anew (its channel ended) are added to `resets` when given."""
    d = bench.app.driver
    marker = f"END{run}-42"
    bench.w.type_in_terminal(f"clear; cat {path}; echo END{run}-$((40+2))")
    # Rows hold the typed line before Enter is timed (wrapped when the screen is narrow).
    wait_until(lambda: f"END{run}-$((40+2))" in "".join(bench.w.terminal_rows()))
    got = d.execute_async_script(CAT, marker)
    size = os.path.getsize(path)
    expected = size + size // 100  # the terminal turns each \n into \r\n
    if got["ms"] is None:
        print(f"cat run {run}{what}: end marker not drawn in 240 s; {got['bytes']} of >= {expected} bytes "
              "reached the page")
        bench.report_state()
        return None
    mbps = size / 1e6 / (got["ms"] / 1000)
    print(f"cat {size // 1000000} MB to the drawn page{what}, run {run}: {got['ms'] / 1000:.2f} s = {mbps:.1f} MB/s "
          f"({got['bytes']} bytes reached the page, at least {expected} expected)")
    if resets is not None:
        resets.append(got["ended"])
    if got["ended"]:
        print(f"  the page fell behind: the channel was ended {got['ended']} time(s) and the page reattached "
              f"from a snapshot, skipping {max(0, expected - got['bytes'])} bytes it had not drawn")
    elif got["bytes"] < expected:
        print(f"  LOST OUTPUT: {expected - got['bytes']} bytes short")
    wait_until(lambda: any(r.rstrip() == "$" for r in bench.w.terminal_rows()), timeout=30)
    return got["ms"] / 1000


def page_keys(bench, what):
    """Keystroke -> echo drawn in the shown shell's page: the times in ms (None
    when none came), and keystroke -> the echo's channel answer in the page."""
    d = bench.app.driver
    bench.w.type_in_terminal("clear" + Keys.ENTER)
    wait_until(lambda: any(r.rstrip() == "$" for r in bench.w.terminal_rows()), timeout=15)
    d.set_script_timeout(max(60, KEYS))
    got = d.execute_async_script(LATENCY, KEYS)
    if "error" in got:
        print(f"keystroke latency{what}: {got['error']}; rows: {got['rows']}")
        return None, []
    times = got["times"]
    if times:
        print(f"keystroke -> echo drawn{what} ({len(times)} keys): p50 {statistics.median(times):.2f} ms, "
              f"p95 {percentile(times, 95):.2f} ms, p99 {percentile(times, 99):.2f} ms, max {max(times):.2f} ms, "
              f"min {min(times):.2f} ms, mean {statistics.mean(times):.2f} ms")
    arrived = got["arrived"]
    if arrived:
        print(f"  of which keydown -> echo's channel answer in the page ({len(arrived)} keys): "
              f"p50 {statistics.median(arrived):.2f} ms, p99 {percentile(arrived, 99):.2f} ms, "
              f"mean {statistics.mean(arrived):.2f} ms")
    if got["misses"]:
        print(f"  {len(got['misses'])} keys not drawn within 5 s: {got['misses'][:20]}")
    return times or None, arrived


def throughput_and_latency():
    bench = Bench()
    try:
        path = data_file(bench.app.root, CAT_BYTES)
        bench.start()
        d = bench.app.driver
        bench.new_shell()
        d.execute_script(COUNT_CHANNEL)
        resolution = d.execute_script(RESOLUTION)
        print(f"performance.now() step in the page: {resolution:.3f} ms")

        d.set_script_timeout(280)
        # The floor's pseudo-terminal gets the size the page gave the shell's.
        rows, cols = shell_size(bench)
        tarn_times, floor_times, resets = [], [], []
        for run in range(CAT_RUNS):
            floor_s, floor_bytes = raw_pty(path, cols, rows)
            floor_times.append(floor_s)
            print(f"cat {CAT_BYTES // 1000000} MB into a bare pseudo-terminal ({cols}x{rows}), run {run}: "
                  f"{floor_s:.2f} s = {CAT_BYTES / 1e6 / floor_s:.1f} MB/s ({floor_bytes} bytes read)")
            seconds = page_cat(bench, path, run, "", resets)
            if seconds is None:
                # The keystroke figures still come, from a fresh shell.
                bench.new_shell()
                break
            tarn_times.append(seconds)
        if tarn_times:
            ratio = statistics.median(tarn_times) / statistics.median(floor_times)
            print(f"cat {CAT_BYTES // 1000000} MB: Tarn's page {spread(tarn_times)}, bare pseudo-terminal "
                  f"{spread(floor_times)}; ratio {ratio:.2f}x")
            # The floor never draws anew; per 200 MB, as the figures are compared.
            per = [r * 200e6 / CAT_BYTES for r in resets]
            print(f"cat {CAT_BYTES // 1000000} MB: the page drew anew {statistics.median(per):.1f} times per 200 MB "
                  f"(min {min(per):.1f}, max {max(per):.1f}); the bare pseudo-terminal 0")
        page_keys(bench, "")
    finally:
        bench.stop()


def ssh_tt_echo(env, rounds):
    """ms of each key's echo through `ssh -tt buildbox cat` on a pseudo-terminal of its own: the peer."""
    primary, secondary = pty.openpty()
    # Raw from the start, as ssh makes it: a key is not echoed here before it reaches the host.
    tty.setraw(secondary)
    ssh = subprocess.Popen(["ssh", "-tt", "buildbox", "cat"], env=env, stdin=secondary, stdout=secondary,
                           stderr=secondary, start_new_session=True)
    os.close(secondary)

    def read_for(key):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if select.select([primary], [], [], 1)[0] and key in os.read(primary, 4096):
                return True
        return False

    times = []
    try:
        os.write(primary, b"w")
        if not read_for(b"w"):
            return None
        for i in range(rounds):
            key = bytes([ord("a") + i % 26])
            t0 = time.perf_counter()
            os.write(primary, key)
            if not read_for(key):
                return None
            times.append((time.perf_counter() - t0) * 1000)
    finally:
        ssh.kill()
        ssh.wait()
        os.close(primary)
    return times


def host_terminals():
    """A shell on an SSH host (a private sshd in its own network namespace, the
    real tarn-server) against a local shell, both in the same page in one run:
    `cat` to the drawn page and keystroke -> echo drawn, then the peer, a key's
    echo through `ssh -tt host cat`."""
    if os.geteuid() != 0 or not shutil.which("/usr/sbin/sshd"):
        raise SystemExit("the SSH host part needs root and openssh-server")
    root = tempfile.mkdtemp(prefix="tarn-bench-host-")
    host = ssh_host.SshHost(root)
    bench = Bench()
    try:
        app = bench.app
        home = app.env["HOME"]
        host.add_alias(home, "buildbox")
        app.env["PATH"] = os.path.join(home, "bin") + ":" + os.environ["PATH"]
        remote_repo = os.path.realpath(sample_repo(os.path.join(host.home, "web")))
        # The host's sshd shares this computer's files: one file serves both shells.
        path = data_file(root, REMOTE_CAT_BYTES)
        bench.start()
        ok, saved = app.invoke("remote_host_save",
                               {"id": None, "label": "Build box", "alias": "buildbox", "serverDirectory": None})
        assert ok, saved
        ok, checkout = app.invoke("remote_project_import", {"hostId": saved["id"], "path": remote_repo,
                                                            "scopeId": None})
        assert ok, checkout
        app.driver.refresh()
        wait_until(lambda: app.driver.execute_script("return document.readyState === 'complete'"))
        bench.w = Window(app)
        cats, keys, answers, peer_cats = {}, {}, {}, []
        ssh_env = dict(os.environ, HOME=home, PATH=app.env["PATH"])
        for what, remote in (("local", False), ("host", True)):
            bench.select_worktree(remote)
            bench.new_shell(timeout=90)
            app.driver.execute_script(COUNT_CHANNEL)
            app.driver.set_script_timeout(280)
            label = " in a host terminal" if remote else " in a local terminal"
            rows, cols = shell_size(bench) if remote else (0, 0)
            cats[what] = []
            for run in range(CAT_RUNS):
                if remote:
                    # The peer, `ssh -tt host cat` on a pseudo-terminal of the page's size, alternates with the page.
                    seconds, got = raw_pty(path, cols, rows, ["ssh", "-tt", "buildbox", "cat", path], ssh_env)
                    peer_cats.append(seconds)
                    print(f"peer: cat {REMOTE_CAT_BYTES // 1000000} MB through `ssh -tt host cat` ({cols}x{rows}), "
                          f"run {run}: {seconds:.2f} s ({got} bytes read)")
                seconds = page_cat(bench, path, run, label)
                if seconds is not None:
                    cats[what].append(seconds)
            keys[what], answers[what] = page_keys(bench, label)
        peer = ssh_tt_echo(ssh_env, KEYS)
        if peer:
            print(f"peer: key -> echo through `ssh -tt host cat` ({len(peer)} keys): p50 {statistics.median(peer):.3f} ms, "
                  f"p95 {percentile(peer, 95):.3f} ms, mean {statistics.mean(peer):.3f} ms")
        if cats["host"] and peer_cats:
            print(f"cat {REMOTE_CAT_BYTES // 1000000} MB to the page: host terminal {spread(cats['host'])}, "
                  f"`ssh -tt host cat` {spread(peer_cats)}; ratio "
                  f"{statistics.median(cats['host']) / statistics.median(peer_cats):.2f}x")
        if cats["local"] and cats["host"]:
            print(f"cat {REMOTE_CAT_BYTES // 1000000} MB to the page: host terminal {spread(cats['host'])}, local "
                  f"terminal {spread(cats['local'])}; ratio {statistics.median(cats['host']) / statistics.median(cats['local']):.2f}x")
        if keys["local"] and keys["host"]:
            host_p50, local_p50 = statistics.median(keys["host"]), statistics.median(keys["local"])
            print(f"key echo drawn: host terminal p50 {host_p50:.2f} ms, local terminal p50 {local_p50:.2f} ms; "
                  f"ratio {host_p50 / local_p50:.2f}x")
            if peer:
                # The host's share is what it adds to the local page's own paint. The page's clock
                # steps in whole milliseconds, so the share is taken from the means.
                share = statistics.mean(keys["host"]) - statistics.mean(keys["local"])
                peer_mean = statistics.mean(peer)
                print(f"  host terminal's mean minus the local page's own: {share:.2f} ms against ssh -tt's mean "
                      f"{peer_mean:.2f} ms; ratio {share / peer_mean:.2f}x")
        if answers["local"] and answers["host"] and peer:
            # Up to the echo's answer in the page, before any frame waits: no paint to quantise it.
            share = statistics.mean(answers["host"]) - statistics.mean(answers["local"])
            peer_mean = statistics.mean(peer)
            print(f"key -> echo's answer in the page: host terminal mean {statistics.mean(answers['host']):.2f} ms, "
                  f"local terminal mean {statistics.mean(answers['local']):.2f} ms; the host's share "
                  f"{share:.2f} ms against ssh -tt's mean {peer_mean:.2f} ms; ratio {share / peer_mean:.2f}x")
    finally:
        bench.stop()
        host.stop()
        shutil.rmtree(root, ignore_errors=True)


def tarn_memory(bench):
    """(Rss, Pss) in KiB of each Tarn process: the app, its WebKit helpers and the PTY daemon (not the shells)."""
    pid = bench.app.process.pid
    groups = {"tarn-ide": [pid]}
    for p in children(pid):
        name = comm(p)
        if name.startswith("WebKit"):
            groups.setdefault(name, []).append(p)
    groups["PTY daemon"] = [p for p in processes_under(bench.app.env["TARN_HOME"])
                            if p != pid and comm(p).startswith("tarn")]
    return {name: summed(pids) for name, pids in groups.items()}


def idle_memory():
    bench = Bench()
    tarn_growth = (0, 0)
    try:
        path = data_file(bench.app.root, SCROLLBACK_FILL)
        bench.start()
        time.sleep(1)
        base = tarn_memory(bench)
        bench.app.driver.set_script_timeout(90)
        for i in range(IDLE_TERMINALS):
            bench.new_shell()
            bench.w.type_in_terminal(f"cat {path}; echo FULL{i}-$((40+2))" + Keys.ENTER)
            if not bench.app.driver.execute_async_script(WAIT_LINE, f"FULL{i}-42", 60000):
                raise AssertionError(f"FULL{i}-42 not drawn in 60 s; the terminal shows {bench.w.terminal_rows()[-3:]}")
        terminals = json.loads(bench.app.call("tarnInvoke", {"command": "list_terminals", "args": {}})["json"])
        running = sum(1 for t in terminals if t["running"])
        # Long enough for the page's collector and the allocators to give back what the output passed through.
        time.sleep(15)
        after = tarn_memory(bench)
        total = [sum(v[i] for v in after.values()) - sum(v[i] for v in base.values()) for i in (0, 1)]
        print(f"{running} idle daemon-backed terminals that each printed {SCROLLBACK_FILL / 1e6:.1f} MB: "
              f"growth over all Tarn processes {total[0] / 1024:.1f} MiB resident, {total[1] / 1024:.1f} MiB proportional")
        tarn_growth = total
        for name, (rss, pss) in after.items():
            rss0, pss0 = base.get(name, (0, 0))
            print(f"  {name} VmRSS {rss / 1024:.1f} MiB (before the first terminal {rss0 / 1024:.1f} MiB, "
                  f"growth {(rss - rss0) / 1024:.1f} MiB); Pss growth {(pss - pss0) / 1024:.1f} MiB")
    finally:
        bench.stop()
    tmux_growth = tmux_memory()
    if tmux_growth and tarn_growth[0] > 0 and tmux_growth[0] > 0:
        print(f"{IDLE_TERMINALS} idle terminals' growth: Tarn {tarn_growth[0] / 1024:.1f} MiB resident, tmux "
              f"{tmux_growth[0] / 1024:.1f} MiB; ratio {tarn_growth[0] / tmux_growth[0]:.2f}x "
              f"(proportional {tarn_growth[1] / max(1, tmux_growth[1]):.2f}x)")


def web_memory(bench):
    """(Rss, Pss) in KiB of the app's WebKit web processes."""
    pid = bench.app.process.pid
    return summed([p for p in children(pid) if comm(p).startswith("WebKitWebProces")])


def app_memory(bench):
    """(Rss, Pss) in KiB of tarn-ide itself (the window's process, not its helpers)."""
    return memory_kib(bench.app.process.pid)


def settled_memory(read, seconds=SETTLE):
    """The least (Rss, Pss) that `read` gives over `seconds` of a still page:
    the page's collector and the allocators give back what closed terminals
    and pages left at times of their own, so one reading alone is mostly their
    timing."""
    readings = []
    for _ in range(seconds):
        time.sleep(1)
        readings.append(read())
    return min(r for r, _ in readings), min(p for _, p in readings)


def open_and_close(bench, count):
    """Opens a shell, waits for its prompt, closes its tab; `count` times."""
    d = bench.app.driver
    for _ in range(count):
        bench.new_shell()
        made = d.execute_script("return document.querySelector('[data-terminal-id]').dataset.terminalId")
        tab = d.find_element("css selector", '.terminal-tab [aria-selected="true"]')
        tab.find_element("xpath", "..").find_element("css selector", "button.icon-button").click()
        wait_until(lambda: made not in bench.terminal_ids(), timeout=30)
        wait_until(lambda: not d.find_elements("css selector", ".terminal-tab"), timeout=30)


def print_growth(what, unit, marks, readings):
    """One process's readings after each mark against the reading before the
    first (the floor), with the ratio and the growth per item, overall and
    between the last two marks (past the first one's warm-up)."""
    (base_rss, base_pss) = readings[0]
    for done, (rss, pss) in zip(marks[1:], readings[1:]):
        print(f"{what} after {done} {unit} opened and closed: VmRSS {rss / 1024:.1f} MiB against "
              f"{base_rss / 1024:.1f} MiB before them; ratio {rss / base_rss:.3f}x, growth {(rss - base_rss) / 1024:.1f} MiB "
              f"({(rss - base_rss) / done:.1f} KiB each), Pss growth {(pss - base_pss) / 1024:.1f} MiB")
    if len(marks) > 2:
        step = marks[-1] - marks[-2]
        late = readings[-1][0] - readings[-2][0]
        print(f"  {what}, from {marks[-2]} to {marks[-1]} {unit}: {late / 1024:.1f} MiB, {late / step:.1f} KiB each")


def churn_memory():
    """The web process and tarn-ide before and after CHURN terminals were opened and closed in turn."""
    bench = Bench()
    try:
        bench.start()
        # The terminal library and the first screen's styles load once: not a terminal's cost.
        open_and_close(bench, 5)
        marks = [0]
        web = [settled_memory(lambda: web_memory(bench))]
        app = [app_memory(bench)]
        for done in (CHURN // 3, 2 * CHURN // 3, CHURN):
            open_and_close(bench, done - marks[-1])
            marks.append(done)
            web.append(settled_memory(lambda: web_memory(bench)))
            app.append(settled_memory(lambda: app_memory(bench), 5))
            elements = bench.app.driver.execute_script("return document.getElementsByTagName('*').length")
            print(f"  {done} terminals opened and closed: {elements} elements in the page")
        print_growth("web process", "terminals", marks, web)
        print_growth("tarn-ide", "terminals", marks, app)
    finally:
        bench.stop()


class Cleanups:
    """Stands in for a test case's cleanups where the app tests' helpers ask for one."""

    def __init__(self):
        self.steps = []

    def addCleanup(self, step, *args):
        self.steps.append((step, args))

    def run(self):
        for step, args in reversed(self.steps):
            step(*args)


def open_and_close_pages(bench, address, count):
    """Opens a browser page at `address`, waits for its title, closes it; `count` times."""
    d = bench.app.driver
    for _ in range(count):
        open_page(bench.w, address)
        row = wait_until(lambda: next((r for r in d.find_elements("css selector", ".browser-page-row")
                                       if "Plain page" in r.get_attribute("textContent")), None), timeout=40)
        page = row.get_attribute("data-page")
        bench.w.click(f'.browser-page-row[data-page="{page}"] button.browser-page-close')
        wait_until(lambda: not d.find_elements("css selector", ".browser-page-row"), timeout=30)


def page_churn_memory():
    """tarn-ide and its web process before and after PAGES browser pages were opened and closed in turn."""
    if "TARN_ENGINE_RELEASE" not in os.environ:
        # The engine release the build laid out beside TARN_IDE's build tree.
        build = os.path.join(os.path.dirname(os.path.abspath(os.environ.get("TARN_IDE", "tarn-ide"))), "..", "..")
        found = sorted(glob.glob(os.path.join(build, "engine", "release-*")))
        if not found:
            raise SystemExit("the pages part needs the build's engine release (TARN_ENGINE_RELEASE)")
        os.environ["TARN_ENGINE_RELEASE"] = found[-1]
    bench = Bench()
    cleanups = Cleanups()
    try:
        lay_engine(bench.app.env["TARN_HOME"])
        address = serve_site(cleanups, bench.app.root, {
            "index.html": "<html><head><title>Plain page</title></head><body><p>A page.</p></body></html>"})
        bench.start()
        bench.select_worktree(False)
        # The engine's start and the panel's first page load once: not a page's cost.
        open_and_close_pages(bench, address, 3)
        marks = [0]
        app = [settled_memory(lambda: app_memory(bench))]
        web = [settled_memory(lambda: web_memory(bench))]
        for done in (PAGES // 3, 2 * PAGES // 3, PAGES):
            open_and_close_pages(bench, address, done - marks[-1])
            marks.append(done)
            app.append(settled_memory(lambda: app_memory(bench)))
            web.append(settled_memory(lambda: web_memory(bench)))
        print_growth("tarn-ide", "browser pages", marks, app)
        print_growth("web process", "browser pages", marks, web)
    finally:
        bench.stop()
        cleanups.run()


def tmux_memory():
    """The same load in tmux with a 12,000-line history: server and one attached client."""
    if shutil.which("tmux") is None:
        print("tmux: not installed")
        return None
    root = tempfile.mkdtemp(prefix="tarn-tmux-")
    path = data_file(root, SCROLLBACK_FILL)
    sock = os.path.join(root, "tmux.sock")
    env = dict(os.environ, HOME=root, TERM="xterm-256color")
    tmux = ["tmux", "-S", sock, "-f", "/dev/null"]
    client = None
    primary = None
    try:
        subprocess.run(tmux + ["new-session", "-d", "-x", "80", "-y", "24", ";", "set", "-g", "history-limit", "12000"],
                       env=env, check=True)
        primary, secondary = pty.openpty()
        client = subprocess.Popen(tmux + ["attach"], env=env, stdin=secondary, stdout=secondary, stderr=secondary)
        os.close(secondary)
        time.sleep(1)
        server = int(subprocess.run(tmux + ["display", "-p", "#{pid}"], env=env, capture_output=True, text=True).stdout)
        base = summed([server, client.pid])
        for i in range(IDLE_TERMINALS):
            if i:
                subprocess.run(tmux + ["new-window"], env=env, check=True)
            subprocess.run(tmux + ["send-keys", f"cat {path}; echo FULL{i}-$((40+2))", "Enter"], env=env, check=True)
            wait_until(lambda: f"FULL{i}-42" in subprocess.run(
                tmux + ["capture-pane", "-p"], env=env, capture_output=True, text=True).stdout, timeout=60)
            while select.select([primary], [], [], 0)[0]:  # keep the client's side drained
                try:
                    if not os.read(primary, 1 << 20):
                        break
                except OSError:
                    break
        time.sleep(15)
        after = summed([server, client.pid])
        print(f"tmux, history-limit 12000, {IDLE_TERMINALS} windows that each printed {SCROLLBACK_FILL / 1e6:.1f} MB: "
              f"growth {(after[0] - base[0]) / 1024:.1f} MiB resident, {(after[1] - base[1]) / 1024:.1f} MiB proportional "
              "(server and one attached client)")
        return after[0] - base[0], after[1] - base[1]
    finally:
        subprocess.run(tmux + ["kill-server"], env=env, check=False, capture_output=True)
        if primary is not None:
            os.close(primary)
        if client is not None:
            try:
                client.wait(timeout=10)
            except subprocess.TimeoutExpired:
                client.kill()
                client.wait()
        shutil.rmtree(root, ignore_errors=True)


def main():
    sys.stdout.reconfigure(line_buffering=True)
    ide = os.environ.get("TARN_IDE", "tarn-ide")
    parts = os.environ.get("BENCH_PARTS", "output,memory").split(",")
    if "output" in parts:
        throughput_and_latency()
        alone = daemon_alone(ide)
        if alone is None:
            print("cat through the daemon alone: terminal_output_bench not found")
        else:
            print(f"cat through the daemon alone (terminal_output_bench): {alone:.1f} MB/s")
    if "memory" in parts:
        idle_memory()
    if "churn" in parts:
        churn_memory()
    if "host" in parts:
        host_terminals()
    if "pages" in parts:
        page_churn_memory()


if __name__ == "__main__":
    main()
