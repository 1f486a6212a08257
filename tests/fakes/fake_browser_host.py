#!/usr/bin/env python3
"""A stand-in browser host that speaks the browser host protocol, for the
faults the real host cannot be made to show on demand.

It connects to the socket after --socket, maps the frame memory after
--frames and answers: "createPage" with "pageCreated", "closePage" with
"pageClosed", "navigate" with a small test picture painted into a free slot
and announced as a "frame" event, "cdp" with a "cdpResult" echoing the call
(method "Fail.me" is refused with "No node"), "frameDone" with a "title"
event "frameDone {slot}" on the last page, and "shutdown" by ending.

TARN_FAKE_HOST_MODE holds comma-separated faults:
  no-ready         never send "ready"
  exit-3           exit with code 3 before connecting
  invalid-line     answer a "cdp" call with a line that is no message
  bad-slot         announce every picture in slot 7, which does not exist
  ignore-cdp       never answer "cdp"
  ignore-shutdown  stay after "shutdown" until killed
  late-connect     connect only once the file "go" exists in the run folder
  huge-frame       announce every picture as 2147483648 x 2147483648 pixels
  shrink-frames    try to cut the frame memory to nothing before the first
                   picture, and say how that went in a "title" event
TARN_FAKE_HOST_LOG, when set, names a file each command line is appended to.
Five cdp methods act at once: "Crash.now" kills the host with SIGKILL;
"Orphan.now" answers, then leaves a child process holding the socket and
ends; "Log.long" logs a console line of "bytes" bytes before it answers;
"Load.begin" reports that a load of the page began before it answers;
"Last.word" answers with a line that has no line feed and ends.
"""

import argparse
import json
import mmap
import os
import signal
import socket
import sys
import time

SLOT_BYTES = 41943040
FRAME_BYTES = 4 * SLOT_BYTES
WIDTH, HEIGHT = 4, 2


def picture(slot):
    """The bytes the tests expect for a picture painted into `slot`."""
    return bytes((i * 7 + slot + 1) % 256 for i in range(WIDTH * HEIGHT * 4))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--socket", required=True)
    parser.add_argument("--frames", required=True)
    parser.add_argument("--cache", required=True)
    args = parser.parse_args()
    modes = set(filter(None, os.environ.get("TARN_FAKE_HOST_MODE", "").split(",")))

    if "exit-3" in modes:
        sys.exit(3)
    if "late-connect" in modes:
        go = os.path.join(os.path.dirname(args.cache), "go")
        deadline = time.monotonic() + 30
        while not os.path.exists(go) and time.monotonic() < deadline:
            time.sleep(0.01)

    link = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    link.connect(args.socket)
    frames_file = open(args.frames, "r+b")
    frames = mmap.mmap(frames_file.fileno(), FRAME_BYTES)

    def send(message, end=b"\n"):
        link.sendall(json.dumps(message, separators=(",", ":")).encode() + end)

    def page_event(page, event, end=b"\n"):
        send({"type": "page", "page": page, "event": event}, end)

    if "no-ready" not in modes:
        send({"type": "ready"})

    free_slots = [0, 1, 2, 3]
    last_page = 0
    reader = link.makefile("rb")
    log_path = os.environ.get("TARN_FAKE_HOST_LOG")
    for raw in reader:
        if log_path:
            with open(log_path, "ab") as log:
                log.write(raw)
        command = json.loads(raw)
        kind = command["type"]
        if kind == "createPage":
            last_page = command["page"]
            send({"type": "pageCreated", "page": command["page"]})
        elif kind == "closePage":
            send({"type": "pageClosed", "page": command["page"]})
        elif kind == "frameDone":
            slot = command["slot"]
            if slot < 4 and slot not in free_slots:
                free_slots.append(slot)
            page_event(last_page, {"type": "title", "title": "frameDone %d" % slot})
        elif kind == "shutdown":
            if "ignore-shutdown" not in modes:
                return 0
        elif kind == "page":
            page, inner = command["page"], command["command"]
            last_page = page
            if inner["type"] == "navigate":
                if "bad-slot" in modes:
                    slot = 7
                elif free_slots:
                    slot = free_slots.pop(0)
                else:
                    continue
                if slot < 4:
                    start = slot * SLOT_BYTES
                    frames[start:start + WIDTH * HEIGHT * 4] = picture(slot)
                if "shrink-frames" in modes:
                    modes.discard("shrink-frames")
                    try:
                        os.ftruncate(frames_file.fileno(), 0)
                        outcome = "done"
                    except OSError as error:
                        outcome = "refused: " + error.strerror
                    page_event(page, {"type": "title", "title": "shrink " + outcome})
                width, height = (1 << 31, 1 << 31) if "huge-frame" in modes else (WIDTH, HEIGHT)
                page_event(page, {"type": "frame", "slot": slot, "width": width, "height": height})
            elif inner["type"] == "cdp":
                method = inner["method"]
                if method == "Crash.now":
                    os.kill(os.getpid(), signal.SIGKILL)
                if "ignore-cdp" in modes:
                    continue
                if "invalid-line" in modes:
                    link.sendall(b"this is not a message\n")
                    continue
                if method == "Log.long":
                    text = "x" * inner["params"]["bytes"]
                    page_event(page, {"type": "cdpEvent", "method": "Runtime.consoleAPICalled",
                                      "params": {"type": "log", "args": [{"type": "string", "value": text}]}})
                if method == "Load.begin":
                    page_event(page, {"type": "loading", "loading": True, "canGoBack": False, "canGoForward": False})
                if method == "Fail.me":
                    result, ok = {"code": -32000, "message": "No node"}, False
                else:
                    result, ok = {"method": method, "params": inner["params"], "pid": os.getpid()}, True
                if method == "Last.word":
                    page_event(page, {"type": "cdpResult", "id": inner["id"], "ok": ok, "result": result}, b"")
                    return 0
                page_event(page, {"type": "cdpResult", "id": inner["id"], "ok": ok, "result": result})
                if method == "Orphan.now":
                    if os.fork() == 0:
                        # Holds the host's end of the socket until the desktop closes its own.
                        while link.recv(4096):
                            pass
                        os._exit(0)
                    os._exit(0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
