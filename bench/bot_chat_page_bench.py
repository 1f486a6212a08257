#!/usr/bin/python3
"""A bot's first reply delta on the page, with the real Claude Code on PATH and
the fake model server: from the Enter that sends a message (timed inside the
page) until the page is handed the first `bot-reply-delta`, next to its floor
in the same run: the same Claude Code started directly as `claude -p` with the
same server, until its first text_delta line. Runs alternate; medians, spread
and their ratio.

  TARN_IDE=build/asan/apps/tarn-ide/tarn-ide xvfb-run -a -s "-screen 0 1280x1024x24" \\
      dbus-run-session -- /usr/bin/python3 bench/bot_chat_page_bench.py

BENCH_RUNS sets the number of runs of each side (5).
"""

import json
import os
import statistics
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
from bots_app_test import RealClaudeChat  # noqa: E402
from tarn_app import wait_until  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "5"))

# Set before Enter: the time of the Enter keydown and of the first delta after it.
HOOK = """
const shell = window.__tarnShell, deliver = shell.deliverEvent;
window.benchSent = null; window.benchFirst = null;
document.addEventListener('keydown', e => {
  if (e.key === 'Enter' && !e.shiftKey && e.target.matches('.message-box textarea')) {
    window.benchSent = performance.now(); window.benchFirst = null; }
}, true);
shell.deliverEvent = (name, payload) => {
  if (name === 'bot-reply-delta' && window.benchSent !== null && window.benchFirst === null) {
    window.benchFirst = performance.now(); }
  return deliver.call(shell, name, payload);
};
"""


def direct_first_delta(env):
    """Seconds from starting `claude -p` until its first text delta line."""
    start = time.monotonic()
    process = subprocess.Popen(
        ["claude", "-p", "hello", "--tools", "", "--setting-sources", "", "--strict-mcp-config",
         "--no-session-persistence", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
         "--disable-slash-commands"],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        for line in process.stdout:
            if '"text_delta"' in line:
                return time.monotonic() - start
        raise AssertionError("claude -p streamed no text")
    finally:
        process.kill()
        process.wait()
        process.stdout.close()


def spread(values):
    return f"median {statistics.median(values) * 1000:.0f} ms (min {min(values) * 1000:.0f}, max {max(values) * 1000:.0f})"


class Bench(RealClaudeChat):
    def test_first_delta(self):
        w = self.start()
        app = self.app
        app.driver.execute_script(HOOK)
        page, direct = [], []
        for run in range(RUNS):
            stored = len(self.stored_texts(app))
            self.send(w, f"hello {run}")
            wait_until(lambda: app.driver.execute_script("return window.benchFirst") is not None, timeout=60)
            sent, first = app.driver.execute_script("return [window.benchSent, window.benchFirst]")
            page.append((first - sent) / 1000)
            wait_until(lambda: len(self.stored_texts(app)) == stored + 2, timeout=60)
            direct.append(direct_first_delta(app.env))
        ratio = statistics.median(page) / statistics.median(direct)
        print(json.dumps({"page_first_delta": spread(page), "claude_p_first_delta": spread(direct),
                          "ratio": round(ratio, 2)}, indent=1), flush=True)


if __name__ == "__main__":
    # Only this run: the suite it borrows its set-up from has tests of its own.
    unittest.main(argv=[sys.argv[0], "-v", "Bench.test_first_delta"])
