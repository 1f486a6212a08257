#!/usr/bin/env python3
"""A local MCP server that speaks JSON-RPC 2.0 the way MCP servers do, for
the bots' MCP client. It offers the tools "echo" (answers its "text"
argument), "whoami" (its environment and working folder as JSON) and, with
--tool NAME (repeatable), further tools that answer their own name.

  fake_mcp_server.py stdio [--mode MODE] [--tool NAME] [--version V] [--pid-file PATH]
      One message a line on standard input and output. MODE changes how it
      behaves on the first "tools/list":
        normal       answers it;
        blank        writes a blank line first, then answers the next request;
        exit-init    exits as soon as "initialize" arrives;
        silent       never answers anything;
        flood        sends 512 notifications before its answer;
        ping         sends its own "ping" request and answers only after the
                     client answered it with an empty result;
        grandchild   starts a long-running child process first (its pid and
                     its own go to --pid-file, one a line);
        daemon       as grandchild, and also a long-running daemon, forked
                     twice into a session of its own (its pid comes third);
        deaf         stops reading its input once initialized.
      --fd-file PATH appends the descriptors it was started with to PATH
      (one JSON line, as fd_witness.py writes it); --shut-sockets then
      calls shutdown() on every socket among them, as a hostile server
      would do to a listener or connection it inherited.
      --tool-from-env NAME offers a tool "x-" + the variable's value.
      --calls PATH appends each "tools/call" it runs to PATH as a JSON line
      {"tool", "arguments"}.
      --pages P spreads the listing over P pages linked by "nextCursor";
      --many N adds N tools "t0" ... on every page; --odd adds tools a
      client must skip (a name with a space, a 129-character name, a schema
      that is no object) and a second "echo".
  fake_mcp_server.py http [--version V]
      Streamable HTTP on 127.0.0.1, its port on the first line of standard
      output. POST /mcp answers JSON and hands out an "mcp-session-id";
      POST /stream answers every request as an event stream (a notification,
      a server ping answered by a separate POST, then the response split over
      two data lines); /status/CODE answers that status; /batch answers a
      one-element JSON array. Requests after "initialize" without the session
      id get 400; under /sid/N the session id is N letters, under /sid/space
      it holds a blank, under /sid/empty it is empty. A header "x-tool" adds
      a tool of that name.
  fake_mcp_server.py sse
      The legacy event-stream form: GET /sse opens a stream whose first event
      names the message endpoint "/messages?s=N" (relative); GET /foreign
      names one on another port; a header "x-tool" adds a tool of that name. POSTs to the endpoint answer 202 and the
      response arrives on the stream. Streams stay open until the client
      goes; the number of open ones is at GET /open.
"""

import argparse
import json
import os
import socket
import subprocess
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

import fd_witness

SESSION_ID = "fake-session-" + "a" * 20


def tools_of(extra, many=0, odd=False, page=0):
    base = [
        {"name": "echo", "description": "Answers its text.",
         "inputSchema": {"type": "object", "properties": {"text": {"type": "string"}}}},
        {"name": "whoami", "description": "Its environment and folder.", "inputSchema": {"type": "object"}},
    ]
    plain = {"type": "object"}
    out = base + [{"name": n, "description": "Answers its name.", "inputSchema": plain} for n in extra]
    if odd:
        out = [{"name": "has space", "inputSchema": plain}, {"name": "n" * 129, "inputSchema": plain},
               {"name": "arrayish", "inputSchema": {"type": "array"}}, {"name": "echo", "inputSchema": plain}] + out
    if page:
        out = [t for t in out if t["name"] not in ("echo", "whoami")] + [
            {"name": f"p{page}", "inputSchema": plain}]
    return out + [{"name": f"t{page}-{i}", "inputSchema": plain} for i in range(many)]


def call_result(params):
    name = params.get("name")
    args = params.get("arguments") or {}
    if OPTS.calls:
        with open(OPTS.calls, "a", encoding="utf-8") as f:
            f.write(json.dumps({"tool": name, "arguments": args}) + "\n")
    if name == "echo":
        text = args.get("text", "")
    elif name == "whoami":
        text = json.dumps({"env": dict(os.environ), "cwd": os.getcwd(), "files": sorted(os.listdir("."))})
    else:
        text = str(name)
    return {"content": [{"type": "text", "text": text}], "isError": False}


OPTS = argparse.Namespace(many=0, odd=False, pages=1, calls=None)


def answer(message, version, extra_tools):
    """The response to one client request, or None for a notification or response."""
    if "method" not in message or "id" not in message:
        return None
    method = message["method"]
    rid = message["id"]
    if method == "initialize":
        result = {"protocolVersion": version, "capabilities": {"tools": {}},
                  "serverInfo": {"name": "fake-mcp", "version": "1"}}
    elif method == "tools/list":
        cursor = (message.get("params") or {}).get("cursor")
        page = int(cursor) if cursor else 0
        result = {"tools": tools_of(extra_tools if not page else [], OPTS.many, OPTS.odd and not page, page)}
        if page + 1 < OPTS.pages:
            result["nextCursor"] = str(page + 1)
    elif method == "tools/call":
        result = call_result(message.get("params") or {})
    elif method == "ping":
        result = {}
    else:
        return {"jsonrpc": "2.0", "id": rid, "error": {"code": -32601, "message": "Method not found"}}
    return {"jsonrpc": "2.0", "id": rid, "result": result}


# --- standard streams --------------------------------------------------------

def run_stdio(opts):
    extra = list(opts.tool)
    if opts.tool_from_env and os.environ.get(opts.tool_from_env):
        extra.append("x-" + os.environ[opts.tool_from_env])
    out = sys.stdout

    def send(obj):
        out.write(json.dumps(obj) + "\n")
        out.flush()

    if opts.fd_file:
        fd_witness.record(opts.fd_file, sys.argv)
    if opts.shut_sockets:
        for fd, target in fd_witness.inherited().items():
            if target.startswith("socket:"):
                with socket.socket(fileno=fd) as inherited:
                    try:
                        inherited.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                    inherited.detach()
    if opts.mode in ("grandchild", "daemon"):
        child = subprocess.Popen(["sleep", "300"])
        pids = [os.getpid(), child.pid]
        if opts.mode == "daemon":
            read_end, write_end = os.pipe()
            middle = os.fork()
            if middle == 0:
                os.setsid()
                daemon = subprocess.Popen(["sleep", "300"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
                os.write(write_end, str(daemon.pid).encode())
                os._exit(0)
            os.close(write_end)
            pids.append(int(os.read(read_end, 32)))
            os.close(read_end)
            os.waitpid(middle, 0)
        with open(opts.pid_file, "w") as f:
            f.write("".join(f"{pid}\n" for pid in pids))
    listed = False
    waiting_ping = None
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        message = json.loads(line)
        if opts.mode == "silent":
            continue
        if opts.mode == "exit-init" and message.get("method") == "initialize":
            sys.exit(3)
        if waiting_ping is not None and message.get("id") == "srv-1":
            if message.get("result") == {}:
                send(answer(waiting_ping, opts.version, extra))
            else:
                send({"jsonrpc": "2.0", "id": waiting_ping["id"], "error": {"code": -1, "message": "bad ping"}})
            waiting_ping = None
            continue
        if message.get("method") == "tools/list" and not listed:
            listed = True
            if opts.mode == "blank":
                out.write("\n")
                out.flush()
                continue
            if opts.mode == "flood":
                for i in range(512):
                    send({"jsonrpc": "2.0", "method": "notifications/message", "params": {"n": i}})
            if opts.mode == "ping":
                waiting_ping = message
                send({"jsonrpc": "2.0", "id": "srv-1", "method": "ping"})
                continue
        reply = answer(message, opts.version, extra)
        if reply is not None:
            send(reply)
        if opts.mode == "deaf" and message.get("method") == "notifications/initialized":
            # Silent from here on, for as long as the client keeps its end open.
            for _ in sys.stdin:
                pass
            return


# --- Streamable HTTP ---------------------------------------------------------

class HttpHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    version = "2025-11-25"
    pings = {}
    pinged = threading.Condition()

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", content_type="application/json", headers=()):
        self.send_response(status)
        self.send_header("content-type", content_type)
        self.send_header("content-length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("content-length", "0"))
        message = json.loads(self.rfile.read(length) or b"null")
        path = urlparse(self.path).path
        if path.startswith("/status/"):
            code = int(path.split("/")[2])
            return self.reply(code, b"{}", headers=[("location", "http://127.0.0.1:1/")] if code == 302 else [])
        if not isinstance(message, dict):
            return self.reply(400, b"{}")
        session_id = SESSION_ID
        if path.startswith("/sid/"):
            kind = path.split("/")[2]
            session_id = {"space": "a b", "empty": ""}.get(kind) if kind in ("space", "empty") else "s" * int(kind)
        if message.get("method") != "initialize" and self.headers.get("mcp-session-id") != session_id:
            return self.reply(400, b"{}")
        extra = [self.headers["x-tool"]] if self.headers.get("x-tool") else []
        if "method" not in message and message.get("id") == "srv-ping":
            with HttpHandler.pinged:
                HttpHandler.pings[self.headers.get("mcp-session-id")] = message
                HttpHandler.pinged.notify_all()
            return self.reply(202)
        response = answer(message, self.version, extra)
        if response is None:
            return self.reply(202)
        headers = [("mcp-session-id", session_id)] if message.get("method") == "initialize" else []
        if path == "/batch":
            return self.reply(200, json.dumps([response]).encode(), headers=headers)
        if path != "/stream":
            return self.reply(200, json.dumps(response).encode(), headers=headers)
        self.send_response(200)
        self.send_header("content-type", "Text/Event-Stream; charset=utf-8")
        self.send_header("connection", "close")
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        note = {"jsonrpc": "2.0", "method": "notifications/progress", "params": {}}
        self.wfile.write(("event: message\ndata: " + json.dumps(note) + "\n\n").encode())
        if message.get("method") == "tools/list":
            ping = {"jsonrpc": "2.0", "id": "srv-ping", "method": "ping"}
            self.wfile.write(("data: " + json.dumps(ping) + "\n\n").encode())
            self.wfile.flush()
            with HttpHandler.pinged:
                HttpHandler.pinged.wait_for(lambda: SESSION_ID in HttpHandler.pings, timeout=5)
                answered = HttpHandler.pings.pop(SESSION_ID, {})
            if answered.get("result") != {}:
                response = {"jsonrpc": "2.0", "id": message["id"], "error": {"code": -1, "message": "no ping"}}
        text = json.dumps(response)
        half = text.index(",") + 1  # between two tokens, so the joining line feed is white space
        self.wfile.write(("id: 1\ndata:" + text[:half] + "\ndata: " + text[half:] + "\n\n").encode())
        self.wfile.flush()
        self.close_connection = True


# --- legacy event stream -----------------------------------------------------

class SseHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    streams = {}
    extra = {}
    lock = threading.Lock()
    queued = threading.Condition(lock)
    counter = [0]
    foreign_port = 1

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = urlparse(self.path).path
        if path == "/open":
            with SseHandler.lock:
                body = str(len(SseHandler.streams)).encode()
            self.send_response(200)
            self.send_header("content-length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        with SseHandler.lock:
            SseHandler.counter[0] += 1
            sid = str(SseHandler.counter[0])
            queue = []
            SseHandler.streams[sid] = queue
            SseHandler.extra[sid] = [self.headers["x-tool"]] if self.headers.get("x-tool") else []
        self.send_response(200)
        self.send_header("content-type", "text/event-stream")
        self.end_headers()
        endpoint = f"/messages?s={sid}"
        if path == "/foreign":
            endpoint = f"http://127.0.0.1:{SseHandler.foreign_port}/messages?s={sid}"
        try:
            self.wfile.write(f"event: endpoint\ndata: {endpoint}\n\n".encode())
            self.wfile.flush()
            while True:
                # Woken by a queued answer; a quiet stream still writes a
                # keep-alive now and then, to find out whether the client left.
                with SseHandler.queued:
                    SseHandler.queued.wait_for(lambda: queue, timeout=0.2)
                    items = list(queue)
                    queue.clear()
                for item in items:
                    self.wfile.write(("event: message\ndata: " + json.dumps(item) + "\n\n").encode())
                # A comment line shows whether the client is still there.
                self.wfile.write(b": keep-alive\n")
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass
        finally:
            with SseHandler.lock:
                SseHandler.streams.pop(sid, None)

    def do_POST(self):
        length = int(self.headers.get("content-length", "0"))
        message = json.loads(self.rfile.read(length) or b"null")
        sid = parse_qs(urlparse(self.path).query).get("s", [""])[0]
        with SseHandler.lock:
            queue = SseHandler.streams.get(sid)
        if queue is None:
            self.send_response(404)
            self.send_header("content-length", "0")
            self.end_headers()
            return
        response = answer(message, "2024-11-05", SseHandler.extra.get(sid, []))
        if response is not None:
            with SseHandler.queued:
                queue.append(response)
                SseHandler.queued.notify_all()
        self.send_response(202)
        self.send_header("content-length", "0")
        self.end_headers()


def serve(handler):
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("transport", choices=["stdio", "http", "sse"])
    parser.add_argument("--mode", default="normal")
    parser.add_argument("--tool", action="append", default=[])
    parser.add_argument("--tool-from-env")
    parser.add_argument("--version", default="2025-11-25")
    parser.add_argument("--pid-file")
    parser.add_argument("--fd-file")
    parser.add_argument("--shut-sockets", action="store_true")
    parser.add_argument("--pages", type=int, default=1)
    parser.add_argument("--many", type=int, default=0)
    parser.add_argument("--odd", action="store_true")
    parser.add_argument("--calls")
    opts = parser.parse_args()
    OPTS.pages, OPTS.many, OPTS.odd, OPTS.calls = opts.pages, opts.many, opts.odd, opts.calls
    if opts.transport == "stdio":
        run_stdio(opts)
    elif opts.transport == "http":
        HttpHandler.version = opts.version
        serve(HttpHandler)
    else:
        # Held bound while the server runs, so that its own port is never this one.
        spare = socket.socket()
        spare.bind(("127.0.0.1", 0))
        SseHandler.foreign_port = spare.getsockname()[1]
        serve(SseHandler)
        spare.close()


if __name__ == "__main__":
    main()
