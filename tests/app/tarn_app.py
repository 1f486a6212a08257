"""Starts the real tarn-ide with automation allowed and drives it through
WebKitWebDriver in attach mode, so the test owns the process, its
environment, its log and its exit status."""

import json
import os
import random
import signal
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.webkitgtk.options import Options

TARN_IDE = os.environ.get("TARN_IDE", "tarn-ide")
UI_DIST = os.environ.get("TARN_UI_DIST", "")
# Every driver request has a client-side limit: a session against an app
# that died would otherwise wait forever.
RemoteConnection.set_timeout(20)


# Page script: polls a channel with `outstanding` requests in flight, puts the
# answers back in batch order and hands each message (a DataView, its offset
# and length) to `onMessage` while `more()` holds. Tests and benchmarks read
# channels with it without going through the UI bundle.
CHANNEL_POLLS = """
const channelPolls = (post, id, outstanding, more, onMessage) => {
  let next = 0;
  const early = new Map();
  const poll = async () => {
    while (more()) {
      const a = await post('tarnChannel', {channel: id});
      if (a.kind === 'closed') return;
      if (a.kind !== 'data') continue;
      early.set(a.batch, Uint8Array.fromBase64(a.data));
      for (let b = early.get(next); b; b = early.get(next)) {
        early.delete(next); next++;
        const v = new DataView(b.buffer);
        for (let at = 0; at < b.length;) {
          const len = v.getUint32(at, true);
          onMessage(v, at + 4, len);
          at += 4 + len;
        }
      }
    }
  };
  return Array.from({length: outstanding}, poll);
};
"""


def processes_under(home):
    """Ids of processes whose environment names `home` (the app, its daemon, shells)."""
    return processes_with_env(f"TARN_HOME={home}")


def processes_with_env(entry):
    """Ids of processes whose environment holds `entry` ("NAME=value")."""
    found = []
    marker = entry.encode()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as f:
                if marker in f.read().split(b"\0"):
                    found.append(int(name))
        except OSError:
            pass
    return found


def tarn_processes_on_this_bus():
    """Ids of tarn-ide processes on this test's session bus, other than its terminal daemons."""
    bus = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
    found = []
    for pid in processes_with_env(f"DBUS_SESSION_BUS_ADDRESS={bus}") if bus else []:
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        if os.path.basename(words[0]).startswith(b"tarn-ide") and b"--pty-daemon" not in words:
            found.append(pid)
    return found


def main_thread_state(pid):
    """What process `pid`'s main thread is doing, as the kernel tells: its state, where it waits and what CPU time it
    has used, so that a start that WebDriver could not drive shows whether the app was busy, blocked or idle."""
    task = f"/proc/{pid}/task/{pid}"
    try:
        with open(f"{task}/stat", encoding="ascii", errors="replace") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        with open(f"{task}/wchan", encoding="ascii", errors="replace") as f:
            where = f.read() or "-"
        with open(f"{task}/syscall", encoding="ascii", errors="replace") as f:
            call = f.read().split()[0]
    except (OSError, IndexError):
        return "gone"
    ticks = os.sysconf("SC_CLK_TCK")
    return (f"state {fields[0]}, waiting in {where} (system call {call}), "
            f"{(int(fields[11]) + int(fields[12])) / ticks:.1f} s of CPU used")


def process_gone(pid):
    """Whether process `pid` has ended (gone, or a zombie its new parent has yet to reap)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return True


def kill_processes_under(home):
    """Ends what a run left behind: the daemon and its shells outlive the app by design."""
    for pid in processes_under(home):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def in_ci():
    """Whether this is a CI run: CI is set to anything but "", "0" or "false"."""
    return os.environ.get("CI", "") not in ("", "0", "false")


def need_programs(test, *programs):
    """Fails `test` unless each program (a name on PATH or an absolute path) is there: scripts/setup installs
    every program a test runs, so none is a reason to skip."""
    for program in programs:
        there = os.access(program, os.X_OK) if program.startswith("/") else shutil.which(program)
        if not there:
            test.fail(f"{program} is missing; scripts/setup installs it")


def need_installed(test, present, what):
    """Fails `test` unless `what`, a thing scripts/setup puts in place, is `present`."""
    if not present:
        test.fail(f"{what} is missing; scripts/setup installs it")


def need(test, condition, why):
    """Skips `test` unless `condition` holds, saying why; in CI, which always has it, it fails instead."""
    if not condition:
        if in_ci():
            test.fail(f"this test {why}, which CI always has")
        test.skipTest(f"this test {why}")


def listening_ports(pid):
    """The TCP ports process `pid` listens on, in its own network namespace."""
    sockets = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if target.startswith("socket:["):
                sockets.add(target[len("socket:["):-1])
    except OSError:
        return set()
    ports = set()
    for table in ("tcp", "tcp6"):
        try:
            with open(f"/proc/{pid}/net/{table}", encoding="ascii") as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            # 0A: LISTEN; the inode tells this process's sockets from others'.
            if fields[3] == "0A" and fields[9] in sockets:
                ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


def wait_listening(process, timeout=30.0):
    """The port `process` (a Popen) listens on, once it does: for programs asked to listen on port 0, so that no
    port is picked here and taken by another program before they bind it."""
    ports = wait_until(lambda: listening_ports(process.pid) or process.poll() is not None, timeout=timeout)
    if process.poll() is not None:
        raise AssertionError(f"{process.args[0]} ended with {process.returncode} before it listened")
    return min(ports)


def serve_folder(case, folder):
    """Serves `folder` over HTTP on loopback until `case` ends; gives the port."""
    server = subprocess.Popen([sys.executable, "-m", "http.server", "0", "--bind", "127.0.0.1", "-d", folder],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    case.addCleanup(server.wait)
    case.addCleanup(server.kill)
    return wait_listening(server)


def unused_port():
    """A loopback port free right now. Only for a program that must be told its port: another may take it before
    that program binds it, so its start is tried again on a port found taken."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_to_bind_later():
    """A loopback port free now that only a program told this very number takes: below the range the system hands
    out to outgoing connections and to binds of port 0, so it stays free while a program told it waits to bind it
    (the webhook receiver binds its port only once a webhook is made, long after the start)."""
    with open("/proc/sys/net/ipv4/ip_local_port_range", encoding="ascii") as f:
        lowest_handed_out = int(f.read().split()[0])
    ports = range(10000, lowest_handed_out)
    if not ports:
        raise AssertionError(f"the system hands out ports from {lowest_handed_out} up, leaving none below for tests")
    for _ in range(100):
        port = random.choice(ports)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        return port
    raise AssertionError(f"no free loopback port between {ports.start} and {ports.stop}")


def wait_until(predicate, timeout=30.0, step=0.05):
    deadline = time.monotonic() + timeout
    stale = False
    while time.monotonic() < deadline:
        try:
            value = predicate()
            stale = False
        except StaleElementReferenceException:
            # The page drew the element again since it was found: the next try finds the new one.
            value, stale = None, True
        if value:
            return value
        time.sleep(step)
    raise AssertionError("condition not met in time" + (
        "; the last try read an element the page had drawn anew, found before the wait" if stale else ""))


class TarnApp:
    """One running tarn-ide with an empty home and a WebDriver session."""

    def __init__(self, extra_env=None, prefix=None, program=None):
        self.program = program or TARN_IDE
        self.root = tempfile.mkdtemp(prefix="tarn-app-")
        home = os.path.join(self.root, "home")
        os.makedirs(home)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": home,
            "TARN_HOME": os.path.join(home, ".tarn"),
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "TARN_AUTOMATION": "1",
        })
        self.env.update(extra_env or {})
        # Words run before the program, which replaces them (such as prlimit).
        self.prefix = list(prefix or [])
        self.inspector = None
        self.process = None
        self.driver_process = None
        self.driver = None

    @property
    def log_path(self):
        return os.path.join(self.env["TARN_HOME"], "logs", "tarn.log")

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def start(self):
        try:
            # WebKit cannot be asked for port 0 and names no port it chose: its
            # inspector gets a free one, and another, with a fresh start, when
            # another program took that one first.
            for _ in range(5):
                self.inspector = unused_port()
                self.env["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{self.inspector}"
                if self._start_app():
                    break
                self.process.terminate()
                self.process.wait(timeout=15)
            else:
                raise AssertionError(f"tarn-ide found every inspector port taken: {self.stderr()}")
            self._attach_driver()
        except Exception as failed:
            self._give_up(failed)
        return self

    def _give_up(self, failed):
        """Ends the copy this start left running, which it could not drive, and fails saying why: left
        running, it would own the desktop's single instance on this session bus, and every later start in the
        suite would hand its command line over to it and end with 0."""
        running = self.process is not None and self.process.poll() is None
        why = str(failed) if isinstance(failed, AssertionError) else f"{type(failed).__name__}: {failed}"
        if running:
            driver = self.driver_process
            why = (f"The start could not drive tarn-ide (pid {self.process.pid}), which was ended so that later "
                   f"starts do not hand over to it: {why}\nits main thread, which serves the inspector: "
                   f"{main_thread_state(self.process.pid)}\nWebKitWebDriver's main thread: "
                   f"{main_thread_state(driver.pid) if driver else 'not started'}"
                   f"\ntarn-ide's standard error:\n{self.stderr()[-4000:]}")
        self.stop()
        raise AssertionError(why) from failed

    def follow_restart(self, pid, timeout=60):
        """Drives the copy `pid` that this one started as it ended (a restart): it has this copy's environment, so
        its inspector listens on the same port once the old copy let it go."""
        self._end_driver()
        wait_until(lambda: self.inspector in listening_ports(pid), timeout=timeout)
        self.restarted_pid = pid
        self._attach_driver()
        return self

    def _quit_driver(self):
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:
                pass
            self.driver = None

    def _end_driver(self):
        self._quit_driver()
        if self.driver_process is not None and self.driver_process.poll() is None:
            self.driver_process.terminate()
            self.driver_process.wait(timeout=15)

    def _attach_driver(self):
        self.driver_process = subprocess.Popen(
            ["WebKitWebDriver", "--port=0", f"--target=127.0.0.1:{self.inspector}"],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port = wait_listening(self.driver_process)
        options = Options()
        options.set_capability("browserName", "tarn-ide")
        self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
        self.driver.set_script_timeout(15)
        wait_until(lambda: self.driver.execute_script(
            "return document.readyState === 'complete' && !!window.__TARN_WINDOW_LABEL__"))

    def _start_app(self):
        """Starts tarn-ide; whether its inspector listens, or false when its port was taken."""
        if getattr(self, "_stderr", None) is not None:
            self._stderr.close()
        self._stderr = open(os.path.join(self.root, "stderr.txt"), "wb")
        self.started_at = time.time()
        self.process = subprocess.Popen(self.prefix + [self.program], env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=self._stderr)
        # Whether this process listens, not whether the port answers: another program may hold it.
        taken = lambda: "Failed to start remote inspector server" in self.stderr()  # noqa: E731
        wait_until(lambda: self.inspector in listening_ports(self.process.pid) or taken()
                   or self.process.poll() is not None)
        if self.process.poll() is not None:
            handed = ""
            if self.process.returncode == 0:
                others = [p for p in tarn_processes_on_this_bus() if p != self.process.pid]
                handed = (" (0 at start: it handed its start over to the tarn-ide already running on this session "
                          f"bus; tarn-ide processes on it: {others or 'none left'})")
            raise AssertionError(f"tarn-ide ended at start with {self.process.returncode}{handed}: {self.stderr()}")
        return not taken()

    def stderr(self):
        with open(os.path.join(self.root, "stderr.txt"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def call(self, handler, message):
        """Posts one script message from the page and gives its reply."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers[arguments[0]].postMessage(arguments[1])"
            ".then(done, (e) => done({rejected: String(e)}));", handler, message)

    def post(self, handler, message):
        """Posts one script message without waiting for its reply, for messages that may end the page first:
        the page may even end before the script's own result comes back, which the caller's wait then shows."""
        try:
            self.driver.execute_script(
                "window.webkit.messageHandlers[arguments[0]].postMessage(arguments[1]).catch(() => {});",
                handler, message)
        except WebDriverException:
            pass

    def invoke(self, command, args=None):
        """Runs a command through the page's bridge: whether it answered, and its answer or failure as JSON values."""
        reply = self.call("tarnInvoke", {"command": command, "args": args or {}})
        return reply["ok"], json.loads(reply["json"])

    def shell(self, op, args=None):
        return self.call("tarnShell", {"op": op, "args": args or {}})

    def terminal_snapshot(self, session):
        """What a session's screen holds as a new attach gets it (its data, cols and rows), read on a channel
        of its own that is closed again, so the page's own screen is left as it was."""
        return json.loads(self.driver.execute_async_script(
            """
            const [id, done] = [arguments[0], arguments[arguments.length - 1]];
            const post = (name, m) => window.webkit.messageHandlers[name].postMessage(m);
            (async () => {
              const channel = JSON.parse((await post('tarnShell', {op: 'channel.open', args: {}})).json);
              const reply = await post('tarnInvoke', {command: 'terminal_attach',
                                                      args: {id, onOutput: '__CHANNEL__:' + channel}});
              await post('tarnShell', {op: 'channel.close', args: {channel}});
              done(reply.json);
            })();
            """, session))

    def wait_exit(self, timeout=15):
        return self.process.wait(timeout=timeout)

    def stop(self):
        self._quit_driver()
        for proc in (self.driver_process, self.process):
            if proc is not None and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        # A restarted copy is no child of this test: it is ended by its id and watched until it is gone.
        pid = getattr(self, "restarted_pid", None)
        if pid is not None:
            for sig in (signal.SIGTERM, signal.SIGKILL):
                try:
                    os.kill(pid, sig)
                    wait_until(lambda: process_gone(pid), timeout=5)
                    break
                except (ProcessLookupError, AssertionError):
                    pass
        if getattr(self, "_stderr", None) is not None:
            self._stderr.close()
        shutil.rmtree(self.root, ignore_errors=True)
