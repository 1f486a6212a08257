"""Whole-app fault test: tarn-ide killed with SIGKILL in the middle of a stream
of update_config calls never leaves config.json truncated or unparsable, and
the next start reads it as a sound file."""

import json
import os
import random
import signal
import unittest

from tarn_app import TarnApp, wait_until

HOME_KEYS = ("HOME", "TARN_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME")

# Page script: keeps `lanes` update_config calls in flight, each a bigger file
# than the last, and counts the answered ones in window.__saved.
UPDATE_STREAM = """
const post = (m) => window.webkit.messageHandlers.tarnInvoke.postMessage(m);
const done = arguments[arguments.length - 1];
post({command: 'get_config', args: {}}).then((reply) => {
  const base = JSON.parse(reply.json).config;
  window.__saved = 0;
  window.__failed = [];
  let n = 0;
  const lane = async () => {
    for (;;) {
      const config = structuredClone(base);
      const i = n++;
      config.terminal.fontSize = 8 + (i % 25);
      config.git.commitMessageInstructions = 'line ' + i + '\\n' + 'x'.repeat(200 + (i * 97) % 3500);
      const answer = await post({command: 'update_config', args: {config}});
      if (answer.ok) window.__saved++; else window.__failed.push(answer.json);
    }
  };
  for (let k = 0; k < 3; k++) lane();
  done(true);
});
"""


def font_size(document):
    # The file holds only what differs from the defaults (13).
    return document.get("terminal", {}).get("fontSize", 13)


class KilledMidSave(unittest.TestCase):
    def start(self, home_from=None):
        app = TarnApp()
        if home_from is not None:
            app.env.update({k: home_from.env[k] for k in HOME_KEYS})
        self.addCleanup(app.stop)
        return app.start()

    def config_path(self, app):
        return os.path.join(app.env["TARN_HOME"], "config.json")

    def test_kill_during_a_stream_of_saves_leaves_a_whole_file(self):
        rng = random.Random(15)
        first = None
        previous = None
        for round_no in range(4):
            app = self.start(home_from=first)
            first = first or app
            snapshot = json.loads(app.call("tarnInvoke", {"command": "get_config", "args": {}})["json"])
            if previous is not None:
                # The file the killed run left reads back without a single issue.
                self.assertFalse(snapshot["fileBroken"], snapshot["issues"])
                self.assertEqual(snapshot["issues"], [])
                self.assertEqual(snapshot["config"]["terminal"]["fontSize"], font_size(previous))

            self.assertTrue(app.driver.execute_async_script(UPDATE_STREAM))
            threshold = rng.randint(5, 60)
            wait_until(lambda: app.driver.execute_script("return window.__saved") >= threshold, timeout=30)
            self.assertEqual(app.driver.execute_script("return window.__failed"), [])
            os.kill(app.process.pid, signal.SIGKILL)
            self.assertEqual(app.wait_exit(timeout=10), -signal.SIGKILL, f"round {round_no}")

            with open(self.config_path(app), encoding="utf-8") as f:
                text = f.read()
            self.assertTrue(text.endswith("}\n"), f"round {round_no}: the file ends {text[-40:]!r}")
            previous = json.loads(text)
            self.assertIn(font_size(previous), range(8, 33))
            self.assertTrue(previous["git"]["commitMessageInstructions"].startswith("line "))


if __name__ == "__main__":
    unittest.main()
