#!/usr/bin/python3
"""Shell benchmarks against the real tarn-ide (run under Xvfb and a session bus):
command round trip, channel throughput of 16 KiB chunks, cold start to the
first frame that shows the main window with an empty home folder.

  TARN_IDE=build/default/apps/tarn-ide/tarn-ide xvfb-run -a -s "-screen 0 1280x1024x24" \
      dbus-run-session -- /usr/bin/python3 bench/shell_bench.py
"""

import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
from tarn_app import CHANNEL_POLLS, TarnApp, wait_until  # noqa: E402

ROUND_TRIP = """
const done = arguments[arguments.length - 1];
const h = window.webkit.messageHandlers.tarnInvoke;
(async () => {
  for (let i = 0; i < 200; i++) await h.postMessage({command: 'app_info', args: {}});
  const times = [];
  const start = performance.now();
  for (let i = 0; i < arguments[0]; i++) {
    const t = performance.now();
    await h.postMessage({command: 'app_info', args: {}});
    times.push(performance.now() - t);
  }
  done({total: performance.now() - start, times});
})();
"""

STARTS = int(os.environ.get("BENCH_STARTS", "5"))

# The page's marks (ui/src/main.tsx, shell/start_mark.ts, shell/install.ts) and
# the engine's, from the navigation's start.
PAGE_STAGES = """
const at = {parsed: performance.timing.domInteractive - performance.timeOrigin};
for (const e of performance.getEntriesByType('mark')) at[e.name] = e.startTime;
for (const e of performance.getEntriesByType('paint')) if (e.name === 'first-contentful-paint') at.painted = e.startTime;
at.shown = window.__tarnFirstContentAt - performance.timeOrigin;
return at;
"""
STAGE_NAMES = [
    ("parsed", "document parsed"),
    ("entry", "entry chunk loaded and compiled"),
    ("frame", "modules run, the frame's reads answered"),
    ("committed", "first render committed"),
    ("painted", "style, layout and first paint"),
    ("shown", "the frame after it (first content)"),
]

THROUGHPUT = CHANNEL_POLLS + """
const done = arguments[arguments.length - 1];
const [chunks, size, outstanding] = [arguments[0], arguments[1], arguments[2]];
const post = (name, m) => window.webkit.messageHandlers[name].postMessage(m);
(async () => {
  const id = JSON.parse((await post('tarnShell', {op: 'channel.open', args: {}})).json);
  let received = 0, bytes = 0;
  let start = 0, end = 0;
  const polls = channelPolls(post, id, outstanding, () => received < chunks, (v, at, len) => {
    received++; bytes += len - 4;
    if (received >= chunks && !end) end = performance.now();
  });
  start = performance.now();
  post('tarnShell', {op: 'automation.stream', args: {channel: id, chunks, size}});
  // Time to the last chunk; the polls still parked then end with the channel.
  while (!end) await new Promise((r) => setTimeout(r, 1));
  await post('tarnShell', {op: 'channel.close', args: {channel: id}});
  await Promise.all(polls);
  done({ms: end - start, bytes, received});
})();
"""


def main():
    app = TarnApp().start()
    try:
        d = app.driver
        d.set_script_timeout(120)
        n = 5000
        r = d.execute_async_script(ROUND_TRIP, n)
        times = sorted(r["times"])
        p50 = times[len(times) // 2] * 1000
        p99 = times[int(len(times) * 0.99)] * 1000
        print(f"command round trip (app_info): {n / (r['total'] / 1000):.0f} commands/s, "
              f"p50 {p50:.0f} us, p99 {p99:.0f} us")
        for outstanding in (2, 3, 4):
            runs = []
            for _ in range(3):
                t = d.execute_async_script(THROUGHPUT, 12800, 16384, outstanding)
                runs.append(t["bytes"] / 1e6 / (t["ms"] / 1000))
            print(f"channel throughput, 16 KiB chunks, {outstanding} polls outstanding: "
                  f"{statistics.median(runs):.0f} MB/s (median of 3 x 210 MB)")
    finally:
        app.stop()

    starts = []
    stages = []
    for _ in range(STARTS):
        app = TarnApp()
        try:
            app.start()
            first = wait_until(lambda: app.driver.execute_script("return window.__tarnFirstContentAt"))
            starts.append(first - app.started_at * 1000)
            stages.append(app.driver.execute_script(PAGE_STAGES))
        finally:
            app.stop()
    print(f"cold start to first content (empty home): median {statistics.median(starts):.0f} ms, "
          f"min {min(starts):.0f} ms, max {max(starts):.0f} ms")
    # The page's own part, from its navigation, each stage from the mark before it.
    print("the page's start, medians from its navigation (the engine's clock is in whole ms):")
    before = 0.0
    for name, what in STAGE_NAMES:
        at = statistics.median(s[name] for s in stages)
        print(f"  {what}: {at - before:.0f} ms (at {at:.0f})")
        before = at


if __name__ == "__main__":
    main()
