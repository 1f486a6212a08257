"""Whole-app test of terminals on an SSH host, against a private sshd in its
own network namespace with the real tarn-server that the desktop installs
there: a host shell from the Remote view, a worktree terminal that rides
out a cut of the link (the pane says the link is down, then that it is back,
and shows every byte the program wrote meanwhile, in order) and a quit of
the desktop, which the host's terminal outlives; floods of numbered lines
(25 MB each) that reach the page whole through a 15 s cut and two 8 s stops
of the desktop, as the host keeps what the desktop has not taken and the
page paces what it sends; a flood that arrives whole
with the link up, and one cut for longer than the host keeps what it
printed, after which one line (and the pane's notice) says exactly how much
older output was dropped and all the host kept follows; and a preview of a
web server on the host in the built-in browser, back after a cut."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from selenium.webdriver.common.keys import Keys

from browser_app_test import lay_engine
from tarn_app import TarnApp, kill_processes_under, wait_until
from workspace_app_test import Window, sample_repo
import ssh_host

# Short enough that a cut is noticed in a second or two.
SILENCE_MS = "1500"
HOME_KEYS = ("HOME", "TARN_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "PATH", "TARN_REMOTE_LINK_SILENCE_MS")


def numbers_on(rows):
    # The count is one long line that wraps: its rows join without a break.
    return [int(n) for n in re.findall(r"n(\d+)", "".join(rows))]


PAD = "." * 40
DROPPED = re.compile(r"^\[([\d,]+) bytes of older output were dropped\]$")


def flood(lines, then):
    """A shell line that prints `lines` numbered lines, then runs `then`."""
    return f"clear; seq -f 'n%.0f {PAD}' 1 {lines}; {then}"


def flood_on(rows):
    """The flood's numbers on the screen's rows, and its lines saying what was dropped."""
    # The screen draws a space as a no-break space.
    rows = [r.replace("\xa0", " ").strip() for r in rows]
    numbers = [int(m.group(1)) for m in (re.fullmatch(rf"n(\d+) {re.escape(PAD)}", r) for r in rows) if m]
    dropped = [r for r in rows if DROPPED.match(r)]
    return numbers, dropped


class TerminalsOnAnSshHost(unittest.TestCase):
    def setUp(self):
        ssh_host.need_host(self)
        self.root = tempfile.mkdtemp(prefix="tarn-ssh-terminals-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.host = ssh_host.SshHost(self.root)
        self.addCleanup(self.host.stop)
        self.repo = os.path.realpath(sample_repo(os.path.join(self.host.home, "web")))
        self.app = self.start_app(TarnApp())

    def start_app(self, app, like=None):
        if like is None:
            home = app.env["HOME"]
            self.host.add_alias(home, "buildbox")
            app.env["PATH"] = os.path.join(home, "bin") + ":" + os.environ["PATH"]
            app.env["TARN_REMOTE_LINK_SILENCE_MS"] = SILENCE_MS
        else:
            app.env.update({k: like.env[k] for k in HOME_KEYS})
        app.start()
        self.addCleanup(app.stop)
        self.addCleanup(kill_processes_under, app.env["TARN_HOME"])
        return app

    def add_host_and_checkout(self):
        ok, host = self.app.invoke("remote_host_save",
                                   {"id": None, "label": "Build box", "alias": "buildbox", "serverDirectory": None})
        self.assertTrue(ok, host)
        ok, checkout = self.app.invoke("remote_project_import", {"hostId": host["id"], "path": self.repo,
                                                                 "scopeId": None})
        self.assertTrue(ok, checkout)
        self.app.driver.refresh()
        self.w = Window(self.app)
        return host, "tarn-ssh://" + checkout["id"]

    def open_worktree(self):
        d = self.app.driver
        wait_until(lambda: next((b for b in d.find_elements("css selector", ".worktree-row .worktree-select")
                                 if "SSH · Build box" in b.get_attribute("textContent")), None), timeout=60).click()

    def banner(self):
        return self.app.driver.execute_script(
            "const b = document.querySelector('.terminal-link'); return b ? b.className : null")

    def test_host_shell_and_worktree_terminal_ride_out_a_cut_and_a_restart(self):
        host, worktree = self.add_host_and_checkout()
        w = self.w
        # The host's own login shell, over ssh.
        w.click(".view-button[title='Remote']")
        w.click(".host-row .host-select")
        w.click(".host-terminal button", "Open terminal")
        w.find(".host-terminal .xterm-rows")
        w.type_in_terminal("echo host-$((6*7))" + Keys.ENTER)
        w.wait_terminal_line("host-42", timeout=30)
        w.click(".host-terminal button", "Close terminal")

        # A shell in the worktree on the host: it counts while the link is cut.
        w.click(".view-button[title='Projects']")
        self.open_worktree()
        w.click("button.terminal-new", "New shell")
        w.find(".xterm-rows", timeout=60)
        w.type_in_terminal("clear; for i in $(seq 1 150); do printf 'n%d ' $i; sleep 0.03; done; echo; echo count-done"
                           + Keys.ENTER)
        wait_until(lambda: len(numbers_on(w.terminal_rows())) >= 15, timeout=30)
        self.host.cut()
        wait_until(lambda: "terminal-link-down" in (self.banner() or "")
                   or "terminal-link-reconnecting" in (self.banner() or ""), timeout=20)
        seen_while_cut = numbers_on(w.terminal_rows())
        self.host.restore()
        wait_until(lambda: "terminal-link-back" in (self.banner() or ""), timeout=20)
        w.wait_terminal_line("count-done", timeout=40)
        self.assertEqual(numbers_on(w.terminal_rows()), list(range(1, 151)))
        self.assertLess(len(seen_while_cut), 150, "the cut came before the count ended")

        # Quit while it counts again (the host keeps it: no local terminal asks); the next start shows it all.
        w.type_in_terminal("clear; for i in $(seq 1 120); do printf 'n%d ' $i; sleep 0.04; done; echo; echo again-done"
                           + Keys.ENTER)
        # The first count leaves the screen once the new one runs.
        counting = lambda rows: "count-done" not in "".join(rows) and len(numbers_on(rows)) >= 10  # noqa: E731
        wait_until(lambda: counting(w.terminal_rows()), timeout=30)
        self.app.shell("automation.request_close", {"window": "main"})
        self.assertEqual(self.app.wait_exit(timeout=30), 0)

        second = self.start_app(TarnApp(), like=self.app)
        self.app = second
        self.w = w = Window(second)
        self.open_worktree()
        w.find(".xterm-rows", timeout=60)
        w.wait_terminal_line("again-done", timeout=60)
        self.assertEqual(numbers_on(w.terminal_rows()), list(range(1, 121)))
        ok, listed = second.invoke("list_terminals")
        self.assertTrue(ok, listed)
        self.assertEqual([(t["worktreePath"], t["running"]) for t in listed], [(worktree, True)])

    def test_a_flood_arrives_whole_and_a_long_cut_in_one_says_exactly_what_was_dropped(self):
        host, worktree = self.add_host_and_checkout()
        w = self.w
        # The host keeps 1 MiB of what the desktop has not taken: far less than the flood.
        ok, snapshot = self.app.invoke("get_config")
        self.assertTrue(ok, snapshot)
        config = snapshot["config"]
        config["terminal"] = {**config["terminal"], "sshSpoolMib": 1}
        ok, answer = self.app.invoke("update_config", {"config": config})
        self.assertTrue(ok, answer)
        self.tap_terminal_output()
        self.open_worktree()
        w.click("button.terminal-new", "New shell")
        w.find(".xterm-rows", timeout=60)

        # With the link up, every line comes, in order, and nothing is said to be dropped.
        w.type_in_terminal(flood(100000, "echo first-done") + Keys.ENTER)
        w.wait_terminal_line("first-done", timeout=120)
        numbers, dropped = flood_on(w.terminal_rows())
        self.assertEqual(numbers, list(range(100001 - len(numbers), 100001)))
        self.assertGreater(len(numbers), 10, w.terminal_rows())
        self.assertEqual(dropped, [])
        self.assertNotIn("terminal-link-dropped", self.banner() or "")

        # Cut until the program has printed all of it: the host keeps only the end.
        lines = 300000
        done = os.path.join(self.host.home, "flood-done")
        w.type_in_terminal(flood(lines, f": > {done}; echo second-done") + Keys.ENTER)

        # The cut comes once this flood's start has reached the page: until the first flood's end has left the
        # screen, the numbers there may be that flood's.
        wait_until(lambda: (lambda rows: "first-done" not in "".join(rows) and len(flood_on(rows)[0]) >= 10)(
            w.terminal_rows()), timeout=30)
        self.host.cut()
        try:
            wait_until(lambda: os.path.exists(done), timeout=120)
        finally:
            self.host.restore()
        w.wait_terminal_line("second-done", timeout=60)
        notice = wait_until(lambda: self.app.driver.execute_script(
            "const b = document.querySelector('.terminal-link-dropped'); return b ? b.textContent : null"), timeout=30)
        self.assertRegex(notice, r"[\d,]+ bytes of older output were dropped on the way from Build box")
        self.assertNotIn("caught up", notice)

        # What reached the page: the flood's start, one line saying how much
        # went, to the byte, then all the host kept, every number once, in order.
        text = wait_until(lambda: (lambda t: t if "\nsecond-done" in t else None)(self.tapped_output()), timeout=30)
        self.assertFalse("\x1bc" in text[text.index("\nfirst-done"):], "the screen was never reset")
        whole = "".join(f"n{k} {PAD}\r\n" for k in range(1, lines + 1))
        begin = text.index(f"n1 {PAD}\r\n", text.index("\nfirst-done"))
        last = f"n{lines} {PAD}\r\n"
        end = text.index(last, begin) + len(last)
        lines_said = list(re.finditer(r"\[([\d,]+) bytes of older output were dropped\]\r\n", text[begin:end]))
        self.assertEqual(len(lines_said), 1, "one line says what was dropped")
        said = lines_said[0]
        count = int(said.group(1).replace(",", ""))
        self.assertIn(said.group(1), notice)
        before, after = text[begin:begin + said.start()], text[begin + said.end():end]
        # The line starts a row of its own: the break before it is the desktop's, not the flood's.
        starts = [before[:-len(b)] if b else before for b in ("\r\n\r", "\r\n", "\r", "") if before.endswith(b)]
        self.assertTrue(whole.endswith(after), "every line the host kept, whole and in order")
        self.assertIn(len(whole) - len(after) - count, [len(s) for s in starts if whole.startswith(s)],
                      "the count is the bytes between what came before the line and after it")
        numbers, _ = flood_on(after.split("\r\n"))
        self.assertEqual(numbers, list(range(lines + 1 - len(numbers), lines + 1)))
        self.assertGreater(len(numbers), 10000, "the host's 1 MiB, not a screenful")

        # The pane's notice stays after the output it speaks of, until the person closes it.
        w.wait_text(".terminal-link-dropped p", notice.strip(), timeout=5)
        w.click(".terminal-link-dropped button[aria-label='Dismiss']")
        wait_until(lambda: self.app.driver.execute_script(
            "return document.querySelector('.terminal-link-dropped') === null"), timeout=10)

    def tap_terminal_output(self):
        """Keeps every answer the page's channels get (pushed or polled), by channel and batch."""
        self.app.driver.execute_script("""
            const kept = (window.__kept = new Map());
            const keep = (channel, answer) => {
              if (!answer || answer.kind !== 'data') return;
              if (!kept.has(channel)) kept.set(channel, new Map());
              kept.get(channel).set(answer.batch, answer.data);
            };
            const hooks = (window.__tarnShell ??= {});
            const wrap = (push) => push && ((channel, answer) => { keep(channel, answer); push(channel, answer); });
            let push = wrap(hooks.channelPush);
            Object.defineProperty(hooks, 'channelPush', {configurable: true, get: () => push,
                                                         set: (value) => { push = wrap(value); }});
            const handler = window.webkit.messageHandlers.tarnChannel;
            const post = handler.postMessage.bind(handler);
            handler.postMessage = (message) => post(message).then((answer) => {
              keep(message.channel, answer);
              return answer;
            });
        """)

    def tapped_output(self):
        """The text of the busiest channel's output chunks, in the order the page took them."""
        return self.app.driver.execute_script("""
            let best = null, size = 0;
            for (const batches of window.__kept.values()) {
              let bytes = 0;
              for (const data of batches.values()) bytes += data.length;
              if (bytes > size) { best = batches; size = bytes; }
            }
            if (!best) return '';
            const decoder = new TextDecoder();
            let text = '';
            for (const batch of [...best.keys()].sort((a, b) => a - b)) {
              const raw = atob(best.get(batch));
              const bytes = Uint8Array.from(raw, (c) => c.charCodeAt(0));
              const view = new DataView(bytes.buffer);
              for (let at = 0; at + 4 <= bytes.length; ) {
                const length = view.getUint32(at, true);
                text += decoder.decode(bytes.subarray(at + 8, at + 4 + length), {stream: true});
                at += 4 + length;
              }
            }
            return text;
        """)

    def test_a_cut_and_a_stopped_desktop_during_floods_lose_nothing(self):
        # About 25 MB each, far more than the host daemon's replay holds and
        # than a page may fall behind: a host terminal waits for its page, so
        # all of it must come through the link and reach the page.
        lines = 500000
        host, worktree = self.add_host_and_checkout()
        w = self.w
        self.tap_terminal_output()
        self.open_worktree()
        w.click("button.terminal-new", "New shell")
        w.find(".xterm-rows", timeout=60)

        # A cut of 15 s: the program prints all of it meanwhile, and the host spools it.
        cut_done = os.path.join(self.host.home, "cut-done")
        w.type_in_terminal(flood(lines, f": > {cut_done}; echo cut-done") + Keys.ENTER)
        wait_until(lambda: len(flood_on(w.terminal_rows())[0]) >= 10, timeout=30)
        self.host.cut()
        cut_at = time.monotonic()
        try:
            wait_until(lambda: os.path.exists(cut_done), timeout=60)
            # The cut's length is what is tested, not a wait: it lasts 15 s.
            time.sleep(max(0.0, 15 - (time.monotonic() - cut_at)))
        finally:
            self.host.restore()
        w.wait_terminal_line("cut-done", timeout=120)

        # The desktop stopped for 8 s, twice: longer than the host waits for a
        # reader that takes nothing, and what the link held meanwhile comes in a
        # burst (in one run of three, more than a page far behind may hold).
        previous = "cut-done"
        for stop in ("stop-done", "again-done"):
            stop_done = os.path.join(self.host.home, stop)
            w.type_in_terminal(flood(lines, f": > {stop_done}; echo {stop}") + Keys.ENTER)
            # Its clear took the last flood's end off the screen: this one prints.
            wait_until(lambda: (lambda rows: previous not in "".join(rows) and len(flood_on(rows)[0]) >= 10)(
                w.terminal_rows()), timeout=30)
            os.kill(self.app.process.pid, signal.SIGSTOP)
            stopped_at = time.monotonic()
            try:
                wait_until(lambda: os.path.exists(stop_done), timeout=60)
                # The stop's length is what is tested, not a wait: it lasts 8 s.
                time.sleep(max(0.0, 8 - (time.monotonic() - stopped_at)))
            finally:
                os.kill(self.app.process.pid, signal.SIGCONT)
            w.wait_terminal_line(stop, timeout=120)
            previous = stop

        # Each flood reached the page whole through one channel: every number
        # once, in order, and no word of a drop.
        self.assertEqual(self.app.driver.execute_script("return window.__kept.size"), 1, "the page never drew anew")
        text = wait_until(lambda: (lambda t: t if "\nagain-done" in t else None)(self.tapped_output()), timeout=30)
        rows = [re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", r).rstrip("\r") for r in text.split("\n")]
        ends = [i for i, r in enumerate(rows) if r in ("cut-done", "stop-done", "again-done")]
        self.assertEqual([rows[i] for i in ends], ["cut-done", "stop-done", "again-done"], "each flood ended once")
        for name, part in (("cut", rows[:ends[0]]), ("stop", rows[ends[0]:ends[1]]),
                           ("again", rows[ends[1]:ends[2]])):
            numbers, dropped = flood_on(part)
            self.assertEqual(dropped, [], name)
            self.assertEqual(len(numbers), lines, name)
            self.assertEqual(numbers, list(range(1, lines + 1)), name)
        self.assertNotIn("terminal-link-dropped", self.banner() or "")

    def test_a_preview_of_the_host_opens_in_the_browser_and_comes_back_after_a_cut(self):
        lay_engine(self.app.env["TARN_HOME"])
        site = os.path.join(self.repo, "site")
        os.makedirs(site)
        with open(os.path.join(site, "index.html"), "w", encoding="utf-8") as f:
            f.write("<!doctype html><title>Served on the host</title><h1>Hello from the host</h1>")
        port = 8765
        # Its working folder lies in the worktree: that is how the host finds the worktree's ports.
        server = self.host.run_inside(sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1",
                                      cwd=site, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(server.kill)
        host, worktree = self.add_host_and_checkout()
        w = self.w
        self.open_worktree()
        w.find(".remote-ports button", f"Preview {port}", timeout=60).click()
        title = lambda: self.app.invoke("browser_state")[1].get("title")  # noqa: E731
        wait_until(lambda: title() == "Served on the host", timeout=60)
        ok, previews = self.app.invoke("remote_previews")
        self.assertTrue(ok, previews)
        self.assertEqual([(p["remotePort"], p["state"]) for p in previews], [(port, "ready")])
        url = previews[0]["url"]

        self.host.cut()
        wait_until(lambda: self.app.invoke("remote_previews")[1][0]["state"] == "disconnected", timeout=20)
        self.host.restore()
        wait_until(lambda: self.app.invoke("remote_previews")[1][0]["state"] == "ready", timeout=30)
        ok, answer = self.app.invoke("browser_navigate", {"url": url})
        self.assertTrue(ok, answer)
        wait_until(lambda: title() == "Served on the host", timeout=30)
        self.assertEqual(self.app.invoke("remote_previews")[1][0]["url"], url, "the local port stays")


if __name__ == "__main__":
    unittest.main()
