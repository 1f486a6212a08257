#!/usr/bin/env python3
"""Fake coding agents for tests: each runs one turn in a terminal and runs its
hook commands the way the real program does (event names, payload members and
order), with the payload on the command's standard input. `--version` prints
a release (TARN_FAKE_AGENT_VERSION when set).

- claude: hooks from settings.json in CLAUDE_CONFIG_DIR (else ~/.claude).
- codex: hooks from hooks.json in CODEX_HOME (else ~/.codex).
- opencode, omp: the real programs load a plugin that runs the relay; the
  fakes run the command in TARN_FAKE_AGENT_HOOK instead.

The turn: start, take a prompt (the first argument, else a line of input),
start a tool, ask for permission and wait for a line of input, run the tool
(until the file TARN_FAKE_AGENT_TOOL_WAIT exists, when set), finish the tool
and the turn, then wait for a last line (or the end of input) and end
with TARN_FAKE_AGENT_EXIT (else 0).

The footer's plan-usage reads (`codex app-server` alone, `claude -p
--settings .../tarn-usage/...`) go to the fakes in plan_usage/, unlogged.

Each fake takes the options Tarn's launch line builds and refuses any other
(exit 2); with TARN_FAKE_AGENT_ARGV_LOG set it appends its arguments there as
one JSON line first.

`codex app-server --listen ws://127.0.0.1:0 --ws-auth capability-token
--ws-token-file F` serves Codex's title exchange on a loopback WebSocket for
holders of the token in F, and announces "listening on: ws://127.0.0.1:PORT"
on standard error. TARN_FAKE_CODEX_APP_SERVER picks a broken variant:
"silent" never announces, "exit" ends at once, "refuse" refuses initialize. TARN_FAKE_CODEX_NAMES (a JSON object) names
threads from the start; POST /fake/name {"threadId", "threadName"} with the
token renames one and tells every connected client.
`codex --remote ws://... --remote-auth-token-env NAME` runs the turn and names
its thread (TARN_FAKE_CODEX_TITLE, else the prompt) through that server.

Run once non-interactively (claude -p, codex exec, opencode run), a fake reads
its whole standard input, copies it to TARN_FAKE_AGENT_PROMPT_OUT when set,
and prints TARN_FAKE_AGENT_ANSWER; with TARN_FAKE_AGENT_EXIT it prints
TARN_FAKE_AGENT_STDERR to standard error and exits with that status instead.

With TARN_FAKE_SCRIPTED set, claude and codex run scripted turns instead
(fake_orchestration.py): prompts carry directives that call Tarn's tools.
"""

import base64
import hashlib
import json
import os
import socket
import subprocess
import sys
import threading
import time
import urllib.request
import uuid


def config_hooks(path):
    try:
        with open(path, encoding="utf-8") as f:
            hooks = json.load(f).get("hooks", {})
    except (OSError, ValueError, AttributeError):
        return {}
    commands = {}
    for event, groups in hooks.items():
        for group in groups if isinstance(groups, list) else []:
            for handler in group.get("hooks", []) if isinstance(group, dict) else []:
                if isinstance(handler, dict) and isinstance(handler.get("command"), str):
                    commands.setdefault(event, []).append(handler["command"])
    return commands


def run_hook(command, payload):
    subprocess.run(["/bin/sh", "-c", command], input=json.dumps(payload).encode(),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


def read_line():
    line = sys.stdin.readline()
    return line.rstrip("\n") if line else None


class SettingsAgent:
    """Claude Code and Codex: one hook command list per event name."""

    def __init__(self, kind, config_file, session=None):
        self.kind = kind
        self.hooks = config_hooks(config_file)
        self.session = session or str(uuid.uuid4())
        self.on_prompt = None

    def fire(self, event, **members):
        payload = {"session_id": self.session, "transcript_path": "/dev/null", "cwd": os.getcwd(),
                   "hook_event_name": event}
        payload.update(members)
        for command in self.hooks.get(event, []):
            run_hook(command, payload)

    def turn(self, prompt):
        self.fire("SessionStart", source="startup")
        print(f"{self.kind} fake ready", flush=True)
        if prompt is None:
            prompt = read_line() or ""
        self.fire("UserPromptSubmit", prompt=prompt)
        if self.on_prompt:
            self.on_prompt(prompt)
        tool = {"tool_name": "Bash", "tool_input": {"command": "true"}}
        self.fire("PreToolUse", **tool)
        self.fire("PermissionRequest", **tool)
        if self.kind == "claude":
            self.fire("Notification", message="Claude needs your permission to use Bash",
                      notification_type="permission_prompt")
        print("Allow Bash? (y/n)", flush=True)
        read_line()
        wait = os.environ.get("TARN_FAKE_AGENT_TOOL_WAIT")
        if wait:
            print("Running Bash", flush=True)
            while not os.path.exists(wait):
                time.sleep(0.05)
        self.fire("PostToolUse", tool_response={"stdout": ""}, **tool)
        self.fire("Stop", stop_hook_active=False)
        print("Done.", flush=True)
        read_line()
        self.fire("SessionEnd", reason="other")


class PluginAgent:
    """OpenCode and OMP: their plugins report bus events through the relay."""

    def __init__(self, kind):
        self.kind = kind
        self.command = os.environ.get("TARN_FAKE_AGENT_HOOK")
        self.session = "ses_" + uuid.uuid4().hex[:12]

    def send(self, payload):
        if self.command:
            run_hook(self.command, payload)

    def opencode(self, kind, **properties):
        self.send({"type": kind, "properties": properties})

    def omp(self, event, **members):
        self.send(dict(hook_event_name=event, **members))

    def turn(self, prompt):
        print(f"{self.kind} fake ready", flush=True)
        if self.kind == "opencode":
            self.opencode("session.created", info={"id": self.session})
        else:
            self.omp("session_start")
        if prompt is None:
            prompt = read_line() or ""
        if self.kind == "opencode":
            self.opencode("session.status", sessionID=self.session, status={"type": "busy"})
            self.opencode("permission.asked", sessionID=self.session)
        else:
            self.omp("agent_start")
            self.omp("tool_approval_requested", tool="bash")
        print("Allow bash? (y/n)", flush=True)
        read_line()
        if self.kind == "opencode":
            self.opencode("permission.replied", sessionID=self.session)
            self.opencode("session.idle", sessionID=self.session)
        else:
            self.omp("tool_approval_resolved", tool="bash")
            self.omp("agent_end")
        print("Done.", flush=True)
        read_line()
        if self.kind == "opencode":
            self.opencode("session.deleted", info={"id": self.session})
        else:
            self.omp("session_shutdown")


ONE_SHOT = {"claude": "-p", "codex": "exec", "opencode": "run"}


def one_shot():
    prompt = sys.stdin.read()
    out = os.environ.get("TARN_FAKE_AGENT_PROMPT_OUT")
    if out:
        with open(out, "w", encoding="utf-8", newline="") as f:
            f.write(prompt)
    status = int(os.environ.get("TARN_FAKE_AGENT_EXIT") or "0")
    if status:
        sys.stderr.write(os.environ.get("TARN_FAKE_AGENT_STDERR", ""))
        sys.exit(status)
    sys.stdout.write(os.environ.get("TARN_FAKE_AGENT_ANSWER", "Describe the change\n"))


# Options each fake accepts: True takes a value, False is a bare flag.
OPTIONS = {
    "claude": {"--dangerously-skip-permissions": False, "--effort": True, "--model": True, "--resume": True,
               "--settings": True},
    "codex": {"--dangerously-bypass-approvals-and-sandbox": False, "-c": True, "--model": True, "--remote": True,
              "--remote-auth-token-env": True},
    "opencode": {"--auto": False, "--model": True, "--prompt": True, "--session": True},
    "omp": {"--auto-approve": False, "--model": True, "--resume": True},
}
EFFORTS = {"claude": ("low", "medium", "high", "xhigh", "max"), "codex": ("low", "medium", "high", "xhigh")}


def parse_args(kind, args):
    """The options and positional words, or exits 2 on an option the launch line never builds."""
    known = OPTIONS.get(kind, {})
    options, words = {}, []
    i = 0
    while i < len(args):
        arg = args[i]
        if arg == "--":
            words.extend(args[i + 1:])
            break
        if arg.startswith("-") and arg != "-":
            if arg not in known:
                sys.exit(f"{kind}: unknown option {arg}")
            if known[arg]:
                if i + 1 >= len(args):
                    sys.exit(f"{kind}: {arg} needs a value")
                options[arg] = args[i + 1]
                i += 1
            else:
                options[arg] = True
        else:
            words.append(arg)
        i += 1
    effort = options.get("--effort")
    if effort is None and str(options.get("-c", "")).startswith("model_reasoning_effort="):
        effort = options["-c"].split("=", 1)[1]
    elif "-c" in options:
        sys.exit(f"{kind}: unknown setting {options['-c']}")
    if effort is not None and effort not in EFFORTS.get(kind, ()):
        sys.exit(f"{kind}: unknown effort {effort}")
    return options, words


WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


class WebSocket:
    """The server side of one RFC 6455 connection, text frames only."""

    def __init__(self, conn):
        self.conn = conn
        self.lock = threading.Lock()

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.conn.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def read(self):
        """The next text message, or None when the peer closed."""
        while True:
            head = self.recv_exact(2)
            opcode, length = head[0] & 0x0F, head[1] & 0x7F
            if length == 126:
                length = int.from_bytes(self.recv_exact(2), "big")
            elif length == 127:
                length = int.from_bytes(self.recv_exact(8), "big")
            mask = self.recv_exact(4) if head[1] & 0x80 else b"\0\0\0\0"
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(self.recv_exact(length)))
            if opcode == 8:
                self.send_frame(8, payload[:2])
                return None
            if opcode == 9:
                self.send_frame(10, payload)
            elif opcode == 1:
                return payload.decode()

    def send_frame(self, opcode, payload):
        head = bytes([0x80 | opcode])
        if len(payload) < 126:
            head += bytes([len(payload)])
        elif len(payload) < 65536:
            head += bytes([126]) + len(payload).to_bytes(2, "big")
        else:
            head += bytes([127]) + len(payload).to_bytes(8, "big")
        with self.lock:
            self.conn.sendall(head + payload)

    def send(self, message):
        self.send_frame(1, json.dumps(message).encode())


class AppServer:
    """Codex's app server as far as the title exchange goes."""

    def __init__(self, token, variant):
        self.token = token
        self.variant = variant
        self.names = json.loads(os.environ.get("TARN_FAKE_CODEX_NAMES") or "{}")
        self.clients = []
        self.lock = threading.Lock()

    def serve(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        if self.variant != "silent":
            print(f"listening on: ws://127.0.0.1:{listener.getsockname()[1]}", file=sys.stderr, flush=True)
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=self.connection, args=(conn,), daemon=True).start()

    def connection(self, conn):
        try:
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                request += chunk
            head, _, body = request.partition(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            headers = {k.strip().lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
            if headers.get("authorization") != f"Bearer {self.token}":
                conn.sendall(b"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n")
                return
            if lines[0].startswith("POST /fake/name "):
                while len(body) < int(headers.get("content-length", "0")):
                    body += conn.recv(4096)
                named = json.loads(body)
                self.rename(named["threadId"], named["threadName"])
                conn.sendall(b"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n")
                return
            accept = base64.b64encode(hashlib.sha1((headers["sec-websocket-key"] + WS_GUID).encode()).digest())
            conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
            ws = WebSocket(conn)
            with self.lock:
                self.clients.append(ws)
            while (text := ws.read()) is not None:
                self.answer(ws, json.loads(text))
        except (OSError, EOFError, ValueError, KeyError):
            pass
        finally:
            with self.lock:
                self.clients = [c for c in self.clients if c.conn is not conn]
            conn.close()

    def answer(self, ws, message):
        if message.get("method") == "initialize":
            if self.variant == "refuse":
                ws.send({"id": message["id"], "error": {"code": -32600, "message": "not allowed"}})
            else:
                ws.send({"id": message["id"], "result": {"userAgent": "fake-codex"}})
        elif message.get("method") == "thread/read":
            thread = message["params"]["threadId"]
            ws.send({"id": message["id"], "result": {"thread": {"id": thread, "name": self.names.get(thread)}}})

    def rename(self, thread, name):
        with self.lock:
            self.names[thread] = name
            clients = list(self.clients)
        for ws in clients:
            try:
                ws.send({"method": "thread/name/updated", "params": {"threadId": thread, "threadName": name}})
            except OSError:
                pass


def app_server(args):
    if args[:5] != ["--listen", "ws://127.0.0.1:0", "--ws-auth", "capability-token", "--ws-token-file"] or len(args) != 6:
        sys.exit(f"codex app-server: unexpected arguments {args}")
    variant = os.environ.get("TARN_FAKE_CODEX_APP_SERVER", "")
    if variant == "exit":
        sys.exit(1)
    with open(args[5], encoding="utf-8") as f:
        token = f.read()
    AppServer(token, variant).serve()


def name_thread(url, token, thread, name):
    port = url.rsplit(":", 1)[1]
    body = json.dumps({"threadId": thread, "threadName": name}).encode()
    request = urllib.request.Request(f"http://127.0.0.1:{port}/fake/name", data=body, method="POST",
                                     headers={"Authorization": f"Bearer {token}", "Content-Type": "application/json"})
    urllib.request.urlopen(request, timeout=5).read()


VERSIONS = {"claude": "2.1.300 (Claude Code)", "codex": "codex-cli 0.130.0", "opencode": "1.19.0", "omp": "0.1.0"}


def is_plan_usage_read(kind, args):
    """`codex app-server` alone, or `claude -p --settings` with the plan-usage probe's settings file."""
    if kind == "codex":
        return args == ["app-server"]
    return (kind == "claude" and args[:2] == ["-p", "--settings"] and len(args) > 2
            and args[2].endswith("/tarn-usage/claude-probe-settings.json"))


def main():
    kind = os.path.basename(sys.argv[0])
    args = sys.argv[1:]
    if args == ["--version"]:
        # TARN_FAKE_AGENT_VERSION picks the release the fake reports.
        print(os.environ.get("TARN_FAKE_AGENT_VERSION") or VERSIONS.get(kind, "0.0.0"))
        return
    if is_plan_usage_read(kind, args):
        # The footer's plan-usage reads are answered by their own fake and
        # kept out of the log, which holds the runs a test starts itself.
        here = os.path.dirname(os.path.realpath(__file__))
        os.execv(os.path.join(here, "plan_usage", kind), [kind] + args)
    log = os.environ.get("TARN_FAKE_AGENT_ARGV_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write(json.dumps({"program": kind, "args": args, "cwd": os.getcwd(),
                                "remoteToken": "TARN_CODEX_REMOTE_TOKEN" in os.environ}) + "\n")
    if ONE_SHOT.get(kind) in args[:1]:
        one_shot()
        return
    if kind == "codex" and args[:1] == ["app-server"]:
        app_server(args[1:])
        return
    if ONE_SHOT.get(kind) in args[:1]:
        one_shot()
        return
    options, words = parse_args(kind, args)
    resume = options.get("--resume") or options.get("--session")
    if kind == "codex" and words[:1] == ["resume"] and len(words) >= 2:
        resume, words = words[1], words[2:]
    prompt = options.get("--prompt") or (words[0] if words else None)
    home = os.path.expanduser("~")
    if kind == "claude":
        agent = SettingsAgent(kind, os.path.join(os.environ.get("CLAUDE_CONFIG_DIR") or os.path.join(home, ".claude"),
                                                 "settings.json"), resume)
    elif kind == "codex":
        agent = SettingsAgent(kind, os.path.join(os.environ.get("CODEX_HOME") or os.path.join(home, ".codex"),
                                                 "hooks.json"), resume)
        if "--remote" in options:
            token = os.environ.get(options.get("--remote-auth-token-env", ""), "")
            agent.on_prompt = lambda said: name_thread(options["--remote"], token, agent.session,
                                                       os.environ.get("TARN_FAKE_CODEX_TITLE") or said)
    else:
        agent = PluginAgent(kind)
    if os.environ.get("TARN_FAKE_SCRIPTED") and kind in ("claude", "codex"):
        sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
        import fake_orchestration
        fake_orchestration.run(agent, prompt)
        return
    agent.turn(prompt)
    # TARN_FAKE_AGENT_HOLD names a file the fake waits for before it ends.
    hold = os.environ.get("TARN_FAKE_AGENT_HOLD")
    while hold and not os.path.exists(hold):
        time.sleep(0.05)
    sys.exit(int(os.environ.get("TARN_FAKE_AGENT_EXIT", "0")))


if __name__ == "__main__":
    main()
