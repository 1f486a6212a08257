#!/usr/bin/python3
"""A bot's turn on the page, with the real Claude Code on PATH and the fake
model server, next to its floor in the same run: the same Claude Code started
directly as `claude -p` with the same server. Two spans of each turn:

- first token: from the Enter that sends a message (timed inside the page)
  until the frame after the first reply piece is on the page; the floor, from
  starting `claude -p` until its first text_delta line.
- end: from the model's last event (the fake server marks it) until the frame
  after the page shows the answer stored and the turn finished; the floor,
  from the same mark until `claude -p` has printed its `result` line, the
  finished answer as a reader of its output gets it (its exit, which can
  come much later, is printed beside it).

Runs alternate; medians, spread (the max shows a rare wait), the ratio and the
difference in ms.

  TARN_IDE=build/ci/apps/tarn-ide/tarn-ide xvfb-run -a -s "-screen 0 1280x1024x24" \\
      dbus-run-session -- /usr/bin/python3 bench/bot_chat_page_bench.py

BENCH_RUNS sets the number of turns of each side (30).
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

RUNS = int(os.environ.get("BENCH_RUNS", "30"))

# Wall-clock marks of each turn, in ms, taken inside the page: the Enter, the
# first reply piece handed over, the page showing it and its next frame, the
# page showing the stored answer with no turn left, and its next frame.
HOOK = """
const shell = window.__tarnShell, deliver = shell.deliverEvent;
const now = () => performance.timeOrigin + performance.now();
const conversation = '.bot-conversation';
const turns = window.benchTurns = [];
let turn = null;
const frame = (t, key) => requestAnimationFrame(() => { t[key] = now(); });
const liveShown = () => !!document.querySelector(conversation + ' .live-reply .chat-text')?.textContent;
const finished = t => {
  if (document.querySelector(conversation + ' .live-reply, ' + conversation + ' .turn-state')) return false;
  const texts = [...document.querySelectorAll(conversation + ' .chat-message:not(.live-reply) .chat-text')];
  return texts.length >= 2 && texts.at(-1).textContent === t.reply && texts.at(-2).textContent === t.text;
};
document.addEventListener('keydown', e => {
  if (e.key === 'Enter' && !e.shiftKey && e.target.matches('.message-box textarea')) {
    turn = {text: e.target.value.trim(), reply: window.benchReply, sent: now()};
    turns.push(turn);
  }
}, true);
shell.deliverEvent = (name, payload) => {
  if (turn && name === 'bot-reply-delta' && turn.delivered === undefined) turn.delivered = now();
  return deliver.call(shell, name, payload);
};
new MutationObserver(() => {
  const t = turn;
  if (!t) return;
  if (t.shown === undefined && liveShown()) { t.shown = now(); frame(t, 'drawn'); }
  if (t.shown !== undefined && t.ended === undefined && finished(t)) { t.ended = now(); frame(t, 'endDrawn'); }
}).observe(document.body, {subtree: true, childList: true, characterData: true});
"""


def model_marks(path):
    """The wall-clock ms of each answer the fake model finished, oldest first."""
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line)["at"] for line in f if line.strip()]
    except FileNotFoundError:
        return []


def direct_turn(env, marks):
    """`claude -p` started directly: seconds to its first text delta line, and
    from the model's last event until its result line and until it exited."""
    before = len(model_marks(marks))
    start = time.time()
    process = subprocess.Popen(
        ["claude", "-p", "hello", "--tools", "", "--setting-sources", "", "--strict-mcp-config",
         "--no-session-persistence", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
         "--disable-slash-commands"],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    first = result = None
    try:
        for line in process.stdout:
            if first is None and '"text_delta"' in line:
                first = time.time() - start
            if result is None and '"type":"result"' in line:
                result = time.time()
        process.wait()
        exited = time.time()
    finally:
        process.kill()
        process.wait()
        process.stdout.close()
    if first is None or result is None:
        raise AssertionError("claude -p streamed no text or no result")
    ended = model_marks(marks)[before:]
    if not ended:
        raise AssertionError("the fake model marked no answer for claude -p")
    return first, result - ended[-1] / 1000, exited - ended[-1] / 1000


def spread(values):
    return (f"median {statistics.median(values) * 1000:.0f} ms "
            f"(min {min(values) * 1000:.0f}, max {max(values) * 1000:.0f})")


def compare(tarn, floor):
    return {"tarn": spread(tarn), "floor": spread(floor),
            "ratio": round(statistics.median(tarn) / statistics.median(floor), 2),
            "difference_ms": round((statistics.median(tarn) - statistics.median(floor)) * 1000)}


class Bench(RealClaudeChat):
    def start_model(self, *args, claude=True):
        self.marks = os.path.join(self.app.root, "model-marks.jsonl")
        super().start_model("--marks", self.marks, *args, claude=claude)

    def test_turn(self):
        w = self.start()
        app = self.app
        app.driver.execute_script(HOOK + f"window.benchReply = {json.dumps(self.REPLY)};")
        first, end, direct_first, direct_end, direct_exit = [], [], [], [], []
        for run in range(RUNS):
            before = len(model_marks(self.marks))
            self.send(w, f"hello {run}")
            wait_until(lambda: app.driver.execute_script(
                "return window.benchTurns.at(-1)?.endDrawn !== undefined"), timeout=60)
            turn = app.driver.execute_script("return window.benchTurns.at(-1)")
            ended = model_marks(self.marks)[before:]
            self.assertTrue(ended, "the fake model marked no answer for the bot")
            first.append((turn["drawn"] - turn["sent"]) / 1000)
            end.append((turn["endDrawn"] - ended[-1]) / 1000)
            f, e, x = direct_turn(app.env, self.marks)
            direct_first.append(f)
            direct_end.append(e)
            direct_exit.append(x)
        print(json.dumps({"turns": RUNS,
                          "enter_to_first_token_drawn": compare(first, direct_first),
                          "model_end_to_finished_drawn": compare(end, direct_end),
                          "  floor_model_end_to_claude_exit": spread(direct_exit)}, indent=1), flush=True)


if __name__ == "__main__":
    # Only this run: the suite it borrows its set-up from has tests of its own.
    unittest.main(argv=[sys.argv[0], "-v", "Bench.test_turn"])
