#!/usr/bin/python3
"""A long bot conversation scrolled to its top in the real window, next to its
floor in the same run: the same messages in a plain WebKitGTK page
(webkit_floor_page given a page file) scrolled to its top.

Tarn: a bot made with `tarn-ide bot create`, a thread of N messages written by
the conversation store's own code (conversation_seed), the thread opened at its
newest message; then timed inside the page from the first scroll to the top
until the first message is in view and no older window is left to load (the
box is sent back to its top each time a window arrives, as a person holding the
scroll bar there). The floor: from the navigation until the page holding all N
messages, drawn the same way, is scrolled to its top and drawn. Then the
memory (PSS) of each side's web process, once it has settled.

Runs at 1,000, 2,500 and 5,000 messages (BENCH_SIZES), sides alternating,
BENCH_RUNS runs of each (3); prints each size's medians and spread, their
ratio, and the time per message, which stays flat when the time grows no
faster than the count; and how many older windows Tarn read, with each read's
time from its send to its reply as the page sees it.

  TARN_IDE=build/ci/apps/tarn-ide/tarn-ide xvfb-run -a -s "-screen 0 1280x1024x24" \\
      dbus-run-session -- /usr/bin/python3 bench/bot_conversation_bench.py

TARN_FLOOR_PAGE and TARN_CONVERSATION_SEED name webkit_floor_page and
conversation_seed (default: the `bench/` folder of the build TARN_IDE comes from).
"""

import glob
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "app"))
from tarn_app import TARN_IDE, TarnApp, processes_under, wait_until  # noqa: E402
from workspace_app_test import Window  # noqa: E402

SIZES = [int(n) for n in os.environ.get("BENCH_SIZES", "1000,2500,5000").split(",")]
RUNS = int(os.environ.get("BENCH_RUNS", "3"))
BENCH_DIR = os.path.join(os.path.dirname(os.path.abspath(TARN_IDE)), "..", "..", "bench")
FLOOR_PAGE = os.environ.get("TARN_FLOOR_PAGE") or os.path.join(BENCH_DIR, "webkit_floor_page")
SEED = os.environ.get("TARN_CONVERSATION_SEED") or os.path.join(BENCH_DIR, "conversation_seed")
START = 1_700_000_000


def messages(n):
    """N messages of ordinary lengths, the person's and the bot's in turn, in their stored form."""
    said = ("Could you look at why the build fails on the release branch since this morning?",
            "The failing step is the packaging check: the manifest names a file the build no longer makes. "
            "I have changed the manifest and the check passes again; the other steps were not touched.",
            "Thanks. And the tests?",
            "All of them pass on my side, 412 in 3 minutes. One was slow, the one that starts the daemon twice; "
            "it waits for the old socket to go away and that took 40 seconds this time.")
    return [{"id": f"m{i:05d}", "author": "user" if i % 2 == 0 else "bot", "text": f"{said[i % 4]} ({i + 1})",
             "at": START + 60 * i} for i in range(n)]


# Times each older window's read from the page: the command's send to its
# reply, as the page's transport sees it (the bridge looks its handler up on
# each call, so a wrapper on it sees every call).
TARN_READ_MARKS = """
const handler = window.webkit.messageHandlers.tarnInvoke;
const post = handler.postMessage.bind(handler);
window.__tarnReads = [];
handler.postMessage = (message) => {
  const start = performance.now();
  const reply = post(message);
  if (message.command === 'bots_conversation_page') {
    reply.then(() => window.__tarnReads.push(performance.now() - start), () => {});
  }
  return reply;
};
"""

# Scrolls the conversation to its top until its first message is in view and
# no older window is left, answering with the time taken (ms).
TARN_SCROLL = """
const [first, done] = [arguments[0], arguments[arguments.length - 1]];
const box = document.querySelector('.bot-conversation');
const start = performance.now();
const loading = () => [...box.querySelectorAll(':scope > .chat-note')].some(e => e.textContent.startsWith('Loading older'));
const check = () => {
  const row = box.querySelector(`[data-message-id="${first}"]`);
  if (row && !loading() && row.getBoundingClientRect().top >= box.getBoundingClientRect().top) {
    observer.disconnect();
    requestAnimationFrame(() => done(performance.now() - start));
    return;
  }
  box.scrollTop = 0;
};
const observer = new MutationObserver(check);
observer.observe(box, {childList: true, subtree: true});
box.addEventListener('scroll', check);
check();
"""

FLOOR_HTML = """<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body {{ margin: 0; height: 100%; font: 13px sans-serif; background: #1e1e1e; color: #d4d4d4; }}
#box {{ height: 100%; overflow: auto; padding: 12px 16px; box-sizing: border-box; }}
ol {{ list-style: none; margin: 0; padding: 0; }}
li {{ padding: 6px 0; }}
.meta {{ display: flex; gap: 8px; font-size: 12px; color: #999; }}
.author {{ font-weight: 600; color: #d4d4d4; }}
.text {{ white-space: pre-wrap; overflow-wrap: anywhere; }}
</style></head><body><div id="box"><ol id="list"></ol></div>
<script id="data" type="application/json">{data}</script><script>
const when = new Intl.DateTimeFormat(undefined, {{year: 'numeric', month: 'numeric', day: 'numeric',
  hour: 'numeric', minute: 'numeric', second: 'numeric'}});
const list = document.getElementById('list'), box = document.getElementById('box');
for (const m of JSON.parse(document.getElementById('data').textContent)) {{
  const li = document.createElement('li');
  li.innerHTML = '<div class="meta"><span class="author"></span><time></time></div><div class="text"></div>';
  li.querySelector('.author').textContent = m.author === 'user' ? 'You' : 'Ana';
  li.querySelector('time').textContent = when.format(new Date(m.at * 1000));
  li.querySelector('.text').textContent = m.text;
  list.appendChild(li);
}}
box.scrollTop = box.scrollHeight;
box.scrollTop = 0;
requestAnimationFrame(() => requestAnimationFrame(() => {{
  document.title = 'scrolled ' + performance.now().toFixed(1);
}}));
</script></body></html>"""


def pss_mib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup", encoding="utf-8") as f:
                total += sum(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except OSError:
            pass
    return total / 1024


def settled_pss_mib(pids, limit=15.0):
    """PSS once two readings half a second apart agree within 1 MiB: the page's
    collector frees what the scroll left behind."""
    before = pss_mib(pids)
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        time.sleep(0.5)
        now = pss_mib(pids)
        if abs(now - before) < 1:
            return now
        before = now
    return before


def web_processes(pids):
    found = []
    for pid in pids:
        try:
            if os.path.basename(os.readlink(f"/proc/{pid}/exe")) == "WebKitWebProcess":
                found.append(pid)
        except OSError:
            pass
    return found


def children(pid):
    """Every process below `pid`."""
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        for path in glob.glob(f"/proc/{parent}/task/*/children"):
            try:
                with open(path, encoding="utf-8") as f:
                    kids = [int(k) for k in f.read().split()]
            except OSError:
                continue
            found += kids
            todo += kids
    return found


def run_floor(rows):
    folder = tempfile.mkdtemp(prefix="tarn-chat-floor-")
    try:
        page = os.path.join(folder, "page.html")
        with open(page, "w", encoding="utf-8") as f:
            f.write(FLOOR_HTML.format(data=json.dumps(rows).replace("</", "<\\/")))
        env = dict(os.environ, HOME=folder, XDG_DATA_HOME=os.path.join(folder, "data"),
                   XDG_CONFIG_HOME=os.path.join(folder, "config"), XDG_CACHE_HOME=os.path.join(folder, "cache"))
        process = subprocess.Popen([FLOOR_PAGE, "file://" + page], env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        try:
            for line in process.stdout:
                if line.startswith("scrolled "):
                    ms = float(line.split()[1])
                    return ms / 1000, settled_pss_mib(web_processes(children(process.pid)))
            raise AssertionError("the floor page ended before it scrolled")
        finally:
            process.terminate()
            process.wait()
            process.stdout.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def run_tarn(rows):
    app = TarnApp()
    try:
        env = app.env
        made = subprocess.run([TARN_IDE, "bot", "create", "--name", "Ana", "--instructions", "-"], env=env,
                              input="Answer questions.", capture_output=True, text=True, check=True)
        bot_dir = os.path.join(env["TARN_HOME"], "bots", "ana")
        assert os.path.isdir(bot_dir), made.stdout + made.stderr
        subprocess.run([SEED, bot_dir], env=env, input="".join(json.dumps(m) + "\n" for m in rows),
                       capture_output=True, text=True, check=True)
        app.start()
        w = Window(app)
        w.click('.primary-bar button[title="Bots"]')
        w.click(".bot-list .row-name", "Ana")
        last = rows[-1]["id"]
        wait_until(lambda: app.driver.execute_script(
            "return !!document.querySelector(`.bot-conversation [data-message-id='${arguments[0]}']`)", last), timeout=60)
        app.driver.set_script_timeout(600)
        app.driver.execute_script(TARN_READ_MARKS)
        ms = app.driver.execute_async_script(TARN_SCROLL, rows[0]["id"])
        shown = app.driver.execute_script("return document.querySelectorAll('.bot-conversation .chat-message').length")
        reads = app.driver.execute_script("return window.__tarnReads")
        pss = settled_pss_mib(web_processes(processes_under(env["TARN_HOME"])))
        return ms / 1000, pss, shown, reads
    finally:
        app.stop()
        shutil.rmtree(app.root, ignore_errors=True)


def spread(values, unit, scale=1.0):
    v = [x * scale for x in values]
    return f"median {statistics.median(v):.2f} {unit} (min {min(v):.2f}, max {max(v):.2f})"


def main():
    results = []
    for n in SIZES:
        rows = messages(n)
        tarn, floor, tarn_mem, floor_mem, shown, reads = [], [], [], [], [], []
        for _ in range(RUNS):
            t, m = run_floor(rows)
            floor.append(t)
            floor_mem.append(m)
            t, m, s, r = run_tarn(rows)
            tarn.append(t)
            tarn_mem.append(m)
            shown.append(s)
            reads.append(r)
        ratio = statistics.median(tarn) / statistics.median(floor)
        mem_ratio = statistics.median(tarn_mem) / statistics.median(floor_mem)
        print(f"{n} messages:")
        print(f"  floor (plain WebKitGTK page): {spread(floor, 's')}; web process {spread(floor_mem, 'MiB')}")
        print(f"  Tarn: {spread(tarn, 's')}; web process {spread(tarn_mem, 'MiB')}; rows in the page at the top: "
              f"{max(shown)}")
        trips = [ms for run in reads for ms in run]
        if trips:
            print(f"  older windows read: {statistics.median([len(r) for r in reads]):.0f} a run, send to reply in the "
                  f"page {spread(trips, 'ms')}")
        print(f"  ratio {ratio:.2f}x time, {mem_ratio:.2f}x memory; per message: Tarn "
              f"{statistics.median(tarn) / n * 1e6:.0f} us, floor {statistics.median(floor) / n * 1e6:.0f} us")
        results.append((n, statistics.median(tarn), statistics.median(floor), statistics.median(tarn_mem),
                        statistics.median(floor_mem)))
        sys.stdout.flush()
    if len(results) > 1:
        (n0, t0, f0, tm0, fm0), (n1, t1, f1, tm1, fm1) = results[0], results[-1]
        print(f"growth from {n0} to {n1} messages ({n1 / n0:.1f}x): time Tarn {t1 / t0:.2f}x, floor {f1 / f0:.2f}x; "
              f"memory per added message Tarn {(tm1 - tm0) / (n1 - n0) * 1024:.1f} KiB, "
              f"floor {(fm1 - fm0) / (n1 - n0) * 1024:.1f} KiB")


if __name__ == "__main__":
    main()
