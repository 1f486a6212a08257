#!/usr/bin/env python3
"""What a program Tarn starts holds open when it starts.

  fd_witness.py OUT PROGRAM [ARGS...]
      Appends one JSON line {"argv": [...], "fds": {"0": TARGET, ...}} with
      the descriptors this process was started with (each one's link, such as
      "pipe:[123]" or "socket:[456]") to OUT, then runs PROGRAM in its place,
      so it starts with the same ones.

Other fakes import `inherited` to tell the same of themselves."""

import json
import os
import sys


def inherited():
    """This process's open descriptors, by number, with what each one is."""
    found = {}
    for name in os.listdir("/proc/self/fd"):
        try:
            found[int(name)] = os.readlink(f"/proc/self/fd/{name}")
        except OSError:
            pass  # the listing's own descriptor, closed again
    return found


def record(path, argv):
    """Appends what this process holds to `path`."""
    line = json.dumps({"argv": argv, "fds": {str(fd): target for fd, target in sorted(inherited().items())}})
    with open(path, "a", encoding="utf-8") as f:
        f.write(line + "\n")


def main():
    if len(sys.argv) < 3:
        sys.stderr.write("usage: fd_witness.py OUT PROGRAM [ARGS...]\n")
        return 2
    out, argv = sys.argv[1], sys.argv[2:]
    record(out, argv)
    os.execv(argv[0], argv)


if __name__ == "__main__":
    sys.exit(main())
