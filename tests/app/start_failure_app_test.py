"""Whole-app tests of a start that cannot run: the display, the database's
lock or the application's name on the session bus is not Tarn's to take.
Each such start ends with a reason on standard error and in the log, and a
start that comes while the running Tarn ends runs once that one has gone."""

import os
import sqlite3
import subprocess
import unittest

from tarn_app import TarnApp, wait_until

# Holds Tarn's name on the session bus as a running Tarn would, as `sys.argv[1]` says:
# "ending" ends without answering the first start handed to it, "refusing" answers every one with 1.
HOLDER = r"""
import os, sys, gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio
app = Gio.Application(application_id="dev.tarn.tarn-ide", flags=Gio.ApplicationFlags.HANDLES_COMMAND_LINE)
def command_line(app, line):
    if not line.get_is_remote():
        app.hold()
        print("held", flush=True)
        return 0
    if sys.argv[1] == "ending":
        os._exit(0)
    return 1
app.connect("command-line", command_line)
app.run(None)
"""


def free_display():
    """A display number no X server answers on."""
    for number in range(600, 700):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
            return f":{number}"
    raise AssertionError("no free display number")


class Start:
    """One tarn-ide started as a user starts it (no automation), in an empty home."""

    def __init__(self, case):
        self.case = case
        self.app = TarnApp()
        case.addCleanup(self.app.stop)
        self.app.env.pop("TARN_AUTOMATION", None)
        self.stderr_path = os.path.join(self.app.root, "stderr.txt")
        self.process = None

    def spawn(self, **env):
        self.app.env.update(env)
        with open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen([self.app.program], env=self.app.env, stdout=subprocess.DEVNULL,
                                            stderr=err)
        process = self.process
        self.case.addCleanup(lambda: (process.poll() is None and process.terminate(), process.wait()))
        return self

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def lock_database(self):
        """The app database held under an exclusive lock by another program, here the test."""
        folder = os.path.join(self.app.env["XDG_DATA_HOME"], "dev.tarn.tarn-ide")
        os.makedirs(folder)
        db = sqlite3.connect(os.path.join(folder, "app.db"), isolation_level=None)
        self.case.addCleanup(db.close)
        db.execute("PRAGMA journal_mode=WAL")
        db.execute("CREATE TABLE held (x)")
        db.execute("BEGIN EXCLUSIVE")


class StartThatCannotRun(unittest.TestCase):
    def hold_name(self, how):
        holder = subprocess.Popen(["/usr/bin/python3", "-c", HOLDER, how], stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (holder.kill(), holder.wait(), holder.stdout.close()))
        self.assertEqual(holder.stdout.readline().strip(), "held")
        return holder

    def test_a_start_that_cannot_run_says_why_on_standard_error_and_in_the_log(self):
        display = free_display()
        cases = [
            ("no display answers", {"DISPLAY": display, "WAYLAND_DISPLAY": ""}, None, 101,
             f"building the application failed: the display {display} could not be opened"),
            ("the database is held locked", {}, Start.lock_database, 1,
             "setup failed: migration to schema 1 failed: database is locked"),
            ("the bus name's owner never takes the start", {}, lambda start: self.hold_name("refusing"), 1,
             "the Tarn running on this desktop did not take this start (it answered 1) and did not end within 10 s"),
        ]
        for name, env, hold, code, reason in cases:
            with self.subTest(name):
                start = Start(self)
                if hold:
                    hold(start)
                start.spawn(**env)
                self.assertEqual(start.process.wait(timeout=30), code, start.stderr())
                self.assertIn(f"tarn: {reason}\n", start.stderr())
                self.assertIn(f"ERROR tarn_ide_lib: the desktop did not start: {reason}\n", start.app.log())

    def test_a_start_while_the_running_one_ends_runs_once_it_has_gone(self):
        holder = self.hold_name("ending")
        start = Start(self).spawn()
        self.assertEqual(holder.wait(timeout=30), 0)
        wait_until(lambda: "setup finished" in start.app.log() or start.process.poll() is not None, timeout=60)
        self.assertIsNone(start.process.poll(), start.stderr())
        self.assertIn("tarn: the Tarn running on this desktop was ending; this start runs instead\n", start.stderr())


if __name__ == "__main__":
    unittest.main()
