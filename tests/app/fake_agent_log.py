"""What the scripted fake agents log, read by the Team's whole-app tests: a
mixin for a test case with `log_path` and `app`."""

import json
import os

from tarn_app import wait_until


class FakeAgentLog:
    # What the fakes logged: each prompt and tool call, by session.
    def log(self):
        try:
            with open(self.log_path, encoding="utf-8") as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def entries(self, session, event, count, timeout=90):
        """The `event` entries of `session`, once there are at least `count`."""
        def enough():
            found = [e for e in self.log() if e["session"] == session and e["event"] == event]
            return found if len(found) >= count else None
        try:
            return wait_until(enough, timeout=timeout, step=0.2)
        except AssertionError:
            self.fail(f"no {count} {event} entries of {session}: {self.log()}")

    def config(self):
        try:
            with open(os.path.join(self.app.env["TARN_HOME"], "config.json"), encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return {}
