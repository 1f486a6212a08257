#!/usr/bin/env python3
"""A local stand-in for the update service: the manifest request and the
release download, over HTTPS with an authority made when it starts.

  fake_update_server.py --dir DIR [--host 127.0.0.1]

The server, its authority, the request record and the test controls
(/_fake/set, /_fake/requests) are those of ../https_fake.py.

GET /api/update/{target}/{arch}/{version} answers the setting "check":
  {"status": 200, "manifest": {...}}   the manifest as JSON (status 200 when left out)
  {"status": 204}                      no update
  {"status": 500}                      a failing service
  {"body": "text"}                     a 200 whose body is sent as it stands (broken JSON)
  "gate": "NAME"                       held until the gate NAME is opened, then answered
With no setting it answers 204.

GET /releases/NAME sends the file NAME of the setting "release_dir" (a
release and its .sig alike), 404 when it is missing. The setting "download"
chooses how:
  "mode": "whole"  (default) the file at once
          "slow"   in "chunks" pieces (default 200) with "pause" seconds between them
          "stall"  the first half, then nothing while the connection stays open
          "status" only the status "status" (default 404) and no body
          "gated"  the first half, then the rest once the gate "gate" is opened
  "length": false  leaves Content-Length out and closes the connection after the body
  "length": N      announces N as the Content-Length, whatever the body holds
  "extra": N       sends N more bytes after the file, as part of the same body

POST /_fake/open/NAME opens the gate NAME: what waits there goes on, and
what comes to it later passes at once. A gate left shut lets go after a
minute, so a failed test does not hold the fake.
"""

import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import https_fake  # noqa: E402


GATE_LIMIT = 60
gates = {}
gates_lock = threading.Lock()


def gate(name):
    with gates_lock:
        return gates.setdefault(name, threading.Event())


def open_gate(request, fake):
    gate(os.path.basename(request.url.path)).set()
    request.answer_json(200, {"ok": True})


def check(request, fake):
    answer = fake.setting("check") or {"status": 204}
    if "gate" in answer:
        gate(answer["gate"]).wait(GATE_LIMIT)
    if "body" in answer:
        return request.answer(answer.get("status", 200), answer["body"])
    status = answer.get("status", 200)
    if "manifest" in answer:
        return request.answer_json(status, answer["manifest"])
    return request.answer(status, b"", headers=()) if status != 204 else no_content(request)


def no_content(request):
    request.send_response(204)
    request.end_headers()


def release(request, fake):
    folder = fake.setting("release_dir") or ""
    name = os.path.basename(request.url.path)
    how = fake.setting("download") or {}
    mode = how.get("mode", "whole")
    path = os.path.join(folder, name)
    if mode == "status" or not folder or not os.path.isfile(path):
        return request.answer(how.get("status", 404) if mode == "status" else 404, b"not here", "text/plain")
    with open(path, "rb") as f:
        data = f.read()
    data += b"\0" * int(how.get("extra", 0))
    with_length = how.get("length", True)
    announced = len(data) if isinstance(with_length, bool) else int(with_length)
    request.send_response(200)
    request.send_header("Content-Type", "application/octet-stream")
    if with_length is not False:
        request.send_header("Content-Length", str(announced))
    else:
        request.send_header("Connection", "close")
        request.close_connection = True
    request.end_headers()
    if mode == "stall":
        request.wfile.write(data[: len(data) // 2])
        request.wfile.flush()
        # Nothing more comes; the handler waits until the client gives up and closes.
        while request.connection.recv(4096):
            pass
        return
    if mode == "gated":
        request.wfile.write(data[: len(data) // 2])
        request.wfile.flush()
        gate(how.get("gate", "download")).wait(GATE_LIMIT)
        request.wfile.write(data[len(data) // 2:])
        return
    if mode == "slow":
        chunks = max(1, int(how.get("chunks", 200)))
        pause = float(how.get("pause", 0.001))
        step = max(1, -(-len(data) // chunks))
        for at in range(0, len(data), step):
            request.wfile.write(data[at:at + step])
            request.wfile.flush()
            # The pause is the point: a paced download, so progress arrives in many steps.
            time.sleep(pause)
        return
    request.wfile.write(data)


def routes(fake):
    return [("GET", "/api/update/", check), ("GET", "/releases/", release), ("POST", "/_fake/open/", open_gate)]


if __name__ == "__main__":
    https_fake.main([routes])
