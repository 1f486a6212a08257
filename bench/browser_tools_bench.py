#!/usr/bin/python3
"""Tarn's agent browser tools against @playwright/mcp, on the same pages and
the same Debian Chromium:

  python3 bench/browser_tools_bench.py

Four pages come from a loopback server: a small page, a medium form, a large
page of 500 links in a list, each with a line of text, and a long article of
about 2,100 words in headings and paragraphs. For each page, BENCH_CALLS (20)
rounds in which each side in turn (the first changing every round) calls
`browser_navigate` to the page and then `browser_snapshot`, after one round
that is not counted; printed side by side:
p50 and p95 milliseconds per call with the ratio of the p50s (Tarn over
@playwright/mcp), the bytes of the snapshot's text, the links it shows, and
how many of the page's words it shows.
Last, the floor of Tarn's snapshot of the large page, timed in turn with
the large page's rounds: Chromium alone, asked over its pipe for the
accessibility tree the snapshot is built from.

Tarn's side is build/<preset>/bench/browser_tools_driver (TARN_PRESET, as
scripts/build takes it; "default" without it): the tools as the agent entry
runs them (`run_browser_action` on a worktree's agent page) over
the real tarn-browser-host of the same build's engine, one JSON line per call on
its standard input. It leaves out the hook hub and the `tarn-ide --cli`
process of an agent's call, which add the same few milliseconds to every tool.

The other side is @playwright/mcp at the version locked in
bench/playwright_mcp, installed on first use into build/<preset>/bench-node,
run headless on /usr/bin/chromium and spoken to over its MCP stdio protocol.
Both sides take every call's time from the request written to the answer
read. "navigate bytes" is the text of the navigate reply: Tarn's carries the
snapshot, while @playwright/mcp saves its snapshot to a file and names it.
Runs offline once that folder is installed.
"""

import collections
import glob
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", os.environ.get("TARN_PRESET", "default"))
NODE_FOLDER = os.path.join(BUILD, "bench-node")
LOCK_FOLDER = os.path.join(ROOT, "bench", "playwright_mcp")
CHROMIUM = "/usr/bin/chromium"
CALL_LIMIT = 120  # seconds; a side that takes longer for one call is stuck


def small_page():
    return """<!doctype html><html><head><title>Small page</title></head><body>
<h1>Release notes</h1>
<p>Version 2 adds a dark theme and fixes the sign-in form.</p>
<ul><li><a href="/form">Send feedback</a></li><li><a href="/large">Full changelog</a></li></ul>
<button type="button">Dismiss</button>
</body></html>"""


def form_page():
    rows = []
    for i, label in enumerate(["First name", "Last name", "E-mail", "Phone", "Street", "City", "Postcode",
                               "Company", "Job title", "Website"]):
        rows.append('<p><label for="f%d">%s</label> <input id="f%d" name="f%d"></p>' % (i, label, i, i))
    options = "".join("<option value=\"c%d\">Country %d</option>" % (i, i) for i in range(30))
    checks = "".join('<label><input type="checkbox" name="topic%d"> Topic %d</label> ' % (i, i) for i in range(8))
    radios = "".join('<label><input type="radio" name="plan" value="p%d"> Plan %d</label> ' % (i, i) for i in range(4))
    return """<!doctype html><html><head><title>Sign-up form</title></head><body>
<h1>Create an account</h1><form>%s
<p><label>Country <select name="country">%s</select></label></p>
<fieldset><legend>Topics</legend>%s</fieldset>
<fieldset><legend>Plan</legend>%s</fieldset>
<p><label>About you <textarea name="about"></textarea></label></p>
<p><button type="submit">Create account</button> <button type="reset">Clear</button></p>
</form></body></html>""" % ("\n".join(rows), options, checks, radios)


def large_page():
    items = "".join('<li><a href="/item/%d">Item number %d</a> <span>in stock, ships in %d days</span></li>'
                    % (i, i, i % 7 + 1) for i in range(500))
    return """<!doctype html><html><head><title>Catalogue</title></head><body>
<h1>Catalogue</h1><p>Every item we sell, by number.</p><ul>%s</ul></body></html>""" % items


ARTICLE_WORDS = ("the quick survey of river towns found that most bridges were older than their maps and "
                 "every ferry kept a ledger of names tides prices and weather written in a careful hand").split()


def article_page():
    """Headings and paragraphs of plain words, each paragraph about 80 of them."""
    sections, at = [], 0
    for section in range(6):
        paragraphs = []
        for _ in range(4):
            words = [ARTICLE_WORDS[(at + i * 7) % len(ARTICLE_WORDS)] + str((at + i) % 97) for i in range(85)]
            at += 85
            paragraphs.append("<p>%s.</p>" % " ".join(words))
        sections.append("<h2>Part %d of the survey</h2>%s" % (section + 1, "".join(paragraphs)))
    return """<!doctype html><html><head><title>River towns</title></head><body>
<h1>River towns and their bridges</h1>%s</body></html>""" % "".join(sections)


PAGES = [("small page", "/small", small_page()), ("medium form", "/form", form_page()),
         ("large page", "/large", large_page()), ("long text", "/article", article_page())]


def words_of(text):
    return re.findall(r"[A-Za-z0-9]+", text)


def page_words(body):
    """The words a reader of the page sees: its text without the markup."""
    return words_of(re.sub(r"<[^>]*>", " ", body.split("<body>", 1)[-1]))


def words_shown(wanted, snapshot):
    """How many of `wanted` the snapshot shows, each word counted as often as the page has it."""
    have = collections.Counter(words_of(snapshot))
    return sum(min(count, have[word]) for word, count in collections.Counter(wanted).items())


def serve_pages():
    bodies = {path: body.encode() for _, path, body in PAGES}
    bodies["/favicon.ico"] = b""  # so that neither console starts with a 404

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = bodies.get(self.path)
            self.send_response(200 if body is not None else 404)
            body = body if body is not None else b""
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d" % server.server_port


class LineProcess:
    """A child spoken to one JSON line at a time over its standard input and output."""

    def __init__(self, argv, **kwargs):
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1,
                                        **kwargs)
        self.lines = []
        self.arrived = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            with self.arrived:
                self.lines.append(line)
                self.arrived.notify_all()
        with self.arrived:
            self.lines.append(None)
            self.arrived.notify_all()

    def send(self, message):
        self.process.stdin.write(json.dumps(message) + "\n")
        self.process.stdin.flush()

    def receive(self, wanted=lambda message: True):
        """The next line that `wanted` takes, skipping the others."""
        end = time.monotonic() + CALL_LIMIT
        while True:
            with self.arrived:
                if not self.arrived.wait_for(lambda: self.lines, end - time.monotonic()):
                    raise TimeoutError("no answer within %d s" % CALL_LIMIT)
                line = self.lines.pop(0)
            if line is None:
                raise EOFError("the child ended (exit %s)" % self.process.wait())
            message = json.loads(line)
            if wanted(message):
                return message

    def close(self):
        try:
            self.process.stdin.close()
            self.process.wait(timeout=15)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()


class TarnSide:
    name = "Tarn"

    def __init__(self):
        driver = os.path.join(BUILD, "bench", "browser_tools_driver")
        release = next(iter(sorted(glob.glob(os.path.join(BUILD, "engine", "release-*")))), None)
        if not os.access(driver, os.X_OK) or not release:
            sys.exit("no browser_tools_driver or engine under %s: run scripts/build first" % os.path.relpath(BUILD, ROOT))
        self.home = tempfile.mkdtemp(prefix="tarn-tools-bench-")
        os.makedirs(os.path.join(self.home, "engine"))
        os.symlink(release, os.path.join(self.home, "engine", "current"))
        self.driver = LineProcess([driver, self.home])
        self.driver.receive()  # {"ready": true}

    def call(self, tool, arguments):
        self.driver.send({"tool": tool, "arguments": arguments})
        answer = self.driver.receive()
        if answer["isError"]:
            raise RuntimeError("%s failed: %s" % (tool, answer["text"]))
        return answer["text"]

    def close(self):
        self.driver.close()
        shutil.rmtree(self.home, ignore_errors=True)


def install_playwright_mcp():
    """npm ci of the locked folder into the build's bench-node, when its lock changed."""
    lock = os.path.join(LOCK_FOLDER, "package-lock.json")
    installed = os.path.join(NODE_FOLDER, "node_modules", ".package-lock.json")
    cli = os.path.join(NODE_FOLDER, "node_modules", "@playwright", "mcp", "cli.js")
    if os.path.exists(cli) and os.path.getmtime(installed) >= os.path.getmtime(lock):
        return cli
    os.makedirs(NODE_FOLDER, exist_ok=True)
    for name in ("package.json", "package-lock.json"):
        shutil.copy(os.path.join(LOCK_FOLDER, name), NODE_FOLDER)
    print("installing @playwright/mcp into %s" % os.path.relpath(NODE_FOLDER, ROOT), file=sys.stderr)
    # Playwright's own browser builds are not wanted: the bench runs Debian's Chromium.
    env = dict(os.environ, PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD="1")
    subprocess.run(["npm", "ci", "--no-audit", "--no-fund", "--loglevel=warn"], cwd=NODE_FOLDER, env=env, check=True,
                   stdout=subprocess.DEVNULL)
    return cli


class PlaywrightSide:
    name = "@playwright/mcp"

    def __init__(self):
        cli = install_playwright_mcp()
        self.folder = tempfile.mkdtemp(prefix="tarn-mcp-bench-")
        self.server = LineProcess(["node", cli, "--headless", "--isolated", "--no-sandbox", "--executable-path",
                                   CHROMIUM, "--viewport-size", "1280x720", "--output-dir",
                                   os.path.join(self.folder, "out")],
                                  cwd=self.folder, stderr=subprocess.DEVNULL)
        self.next_id = 1
        self.request("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                    "clientInfo": {"name": "tarn-browser-tools-bench", "version": "1"}})
        self.server.send({"jsonrpc": "2.0", "method": "notifications/initialized"})

    def request(self, method, params):
        wanted = self.next_id
        self.next_id += 1
        self.server.send({"jsonrpc": "2.0", "id": wanted, "method": method, "params": params})
        answer = self.server.receive(lambda message: message.get("id") == wanted)
        if "error" in answer:
            raise RuntimeError("%s failed: %s" % (method, answer["error"]))
        return answer["result"]

    def call(self, tool, arguments):
        result = self.request("tools/call", {"name": tool, "arguments": arguments})
        text = "\n".join(part.get("text", "") for part in result.get("content", []) if part.get("type") == "text")
        if result.get("isError"):
            raise RuntimeError("%s failed: %s" % (tool, text))
        return text

    def close(self):
        self.server.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, int(round(share * len(ordered))) - 1))]


def one_round(side, url):
    """ms of a navigate and of the snapshot after it, with both replies."""
    started = time.perf_counter()
    navigated = side.call("browser_navigate", {"url": url})
    navigate_ms = (time.perf_counter() - started) * 1000
    started = time.perf_counter()
    text = side.call("browser_snapshot", {})
    return navigate_ms, (time.perf_counter() - started) * 1000, navigated, text


def measure(sides, base, rounds, floor):
    """Per side and page: navigate and snapshot times in ms, the bytes of both replies, the links and
    words shown. The sides take turns within each round, the first of a round changing every round,
    so that a load on the machine falls on all of them; the large page's rounds time the floor too."""
    figures = [{} for _ in sides]
    floor_times = []
    for label, path, body in PAGES:
        url = base + path
        wanted = page_words(body)
        for side in sides:
            one_round(side, url)
        times = [([], []) for _ in sides]
        last = [None for _ in sides]
        turns = list(range(len(sides))) + (["floor"] if path == "/large" else [])
        for number in range(rounds):
            shift = number % len(turns)
            for turn in turns[shift:] + turns[:shift]:
                if turn == "floor":
                    floor_times.append(floor.tree_ms())
                    continue
                navigate_ms, snapshot_ms, navigated, text = one_round(sides[turn], url)
                times[turn][0].append(navigate_ms)
                times[turn][1].append(snapshot_ms)
                last[turn] = (navigated, text)
        for at, (navigate, snapshot) in enumerate(times):
            navigated, text = last[at]
            figures[at][label] = (navigate, snapshot, len(text.encode()), len(navigated.encode()),
                                  text.count("- link "), "%d of %d" % (words_shown(wanted, text), len(wanted)))
    return figures, floor_times


class TreeFloor:
    """Chromium alone on the large page, asked over its pipe for the accessibility tree that Tarn's
    snapshot is built from: the floor of that snapshot."""

    def __init__(self, base):
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        from browser_host_bench import StraightToChromium
        flags = ["--remote-debugging-pipe", "--headless=new", "--disable-gpu", "--no-first-run"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        self.chromium = StraightToChromium(flags)
        self.chromium.call("Page.navigate", {"url": base + "/large"}, self.chromium.session)
        while self.chromium.call("Runtime.evaluate", {"expression": "document.readyState", "returnByValue": True},
                                 self.chromium.session)["result"]["value"] != "complete":
            time.sleep(0.05)
        self.tree_ms()

    def tree_ms(self):
        started = time.perf_counter()
        self.chromium.call("Accessibility.getFullAXTree", {}, self.chromium.session)
        return (time.perf_counter() - started) * 1000

    def close(self):
        self.chromium.close()


def print_floor(results, floor):
    tarn = percentile(results[0][1]["large page"][1], 0.5)
    print("%-12s %-17s%18s%18s%8.2f" % ("large page", "AX tree alone", "%.1f / %.1f" % (percentile(floor, 0.5),
                                                                                   percentile(floor, 0.95)),
                                        "", tarn / percentile(floor, 0.5)))
    print("(AX tree alone: Accessibility.getFullAXTree of Chromium alone, the floor of Tarn's snapshot;"
          " its ratio is Tarn's snapshot over it)")


def print_table(rounds, results):
    names = [name for name, _ in results]
    print("%d rounds per page; p50 / p95 ms per call, and the bytes of each reply's text" % rounds)
    header = "%-12s %-17s" % ("page", "measure") + "".join("%18s" % n for n in names) + "%8s" % "ratio"
    print(header)
    print("-" * len(header))
    for label, _, _ in PAGES:
        for measure_name, at in (("browser_navigate", 0), ("browser_snapshot", 1)):
            cells = "".join("%18s" % ("%.1f / %.1f" % (percentile(f[label][at], 0.5), percentile(f[label][at], 0.95)))
                            for _, f in results)
            medians = [percentile(f[label][at], 0.5) for _, f in results]
            ratio = "%8.2f" % (medians[0] / medians[1]) if len(medians) == 2 else ""
            print("%-12s %-17s%s%s" % (label, measure_name, cells, ratio))
        for measure_name, at in (("snapshot bytes", 2), ("navigate bytes", 3), ("snapshot links", 4),
                                 ("words shown", 5)):
            print("%-12s %-17s%s" % (label, measure_name, "".join("%18s" % f[label][at] for _, f in results)))


def main():
    rounds = int(os.environ.get("BENCH_CALLS", "20"))
    server, base = serve_pages()
    sides = []
    try:
        for make in (TarnSide, PlaywrightSide, lambda: TreeFloor(base)):
            sides.append(make())
        figures, floor = measure(sides[:2], base, rounds, sides[2])
    finally:
        for side in sides:
            side.close()
        server.shutdown()
    results = [(side.name, f) for side, f in zip(sides, figures)]
    print_table(rounds, results)
    print_floor(results, floor)


if __name__ == "__main__":
    main()
