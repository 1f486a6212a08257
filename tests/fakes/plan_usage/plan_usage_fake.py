"""What the two plan-usage fakes share: the run count, the modes and the
exact lines they expect."""

import json
import os
import sys
import signal


def count_run(name):
    """Answers `--version` (the desktop asks it of every agent it finds) and
    ends; any other run appends its process id and arguments to
    <TARN_FAKE_PLAN_USAGE_RUNS>/<name>.runs."""
    if sys.argv[1:] == ["--version"]:
        say("1.0.0 (fake " + name + ")")
        sys.exit(0)
    folder = os.environ.get("TARN_FAKE_PLAN_USAGE_RUNS")
    if folder:
        with open(os.path.join(folder, name + ".runs"), "a", encoding="utf-8") as runs:
            runs.write(json.dumps({"pid": os.getpid(), "args": sys.argv[1:]}) + "\n")


def mode(variable):
    return os.environ.get(variable, "ready")


def say(value):
    text = value if isinstance(value, str) else json.dumps(value, separators=(",", ":"))
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def read_line():
    """One line of input without its newline, or None at the end."""
    line = sys.stdin.buffer.readline()
    if not line.endswith(b"\n"):
        return None
    return line[:-1].decode("utf-8")


def stay_silent():
    """Answers nothing until killed."""
    while True:
        signal.pause()


def answer_from(variable, default):
    text = os.environ.get(variable)
    return json.loads(text) if text else default
