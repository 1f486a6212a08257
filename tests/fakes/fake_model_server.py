#!/usr/bin/env python3
"""A local stand-in for the model services the real agent programs call, so
they run a whole turn offline. It answers every turn with one short text:

- POST /v1/messages (Claude Code): Anthropic server-sent events.
- POST /v1/responses (Codex): the Responses API stream.
- POST /v1/chat/completions (OpenCode): a streamed chat completion.

It prints its port on the first line of standard output, logs each request
path to standard error, and runs until it is killed.

Options: --gate PATH holds every answer until PATH exists (a turn that lasts
as long as a test wants); --bash COMMAND makes Claude Code's first turn ask to
run COMMAND with its Bash tool, and OpenCode's with its bash tool, and the turn
after the tool's result end; with --unoffered Claude Code's turn asks for it even
when the request offers no Bash tool, as a model asking for a tool it was not given.
--script PATH plays a JSON list of steps instead, one Bash call each:
{"command": TEXT, "gate": PATH or absent}, or a call of any other tool:
{"tool": NAME, "input": OBJECT, "gate": ...}; a step waits for its gate; a
step with "for": TEXT plays only in conversations whose first message ends
with TEXT (the person's latest words, which agents handed the conversation
so far put last), so each turn of a chat can have its own steps; and
"{{ref:NAME}}" in its command becomes the ref that the latest tool result
showed for an element named NAME, as a model reading the page would pick
it, and "{{file:PATH}}" the text of PATH when the step plays, for a value a
test learns only after the server started. --script-once plays the script in the
first conversation only: a request whose first message differs (a later turn)
gets the reply. --results PATH appends each tool result Claude Code sends back as one
JSON line {"step": N, "text": TEXT, "isError": BOOL}. --requests PATH appends
the body of each request as one line, for a test to look at what an agent
told its model. --reply TEXT answers with TEXT instead, each word (with the
space after it) its own text delta; "{{result:A.B}}" in it becomes member B of
member A of the latest tool result read as JSON, as a model quoting what a
tool told it would write. --hold-after N sends the reply's first N
words before --gate holds the rest, as a model stalled mid-answer. --marks
PATH appends one JSON line {"path": PATH, "asked": MS, "at": MS} once each
answer is written whole, MS the wall-clock milliseconds: when the request came
and when the model ended, for a benchmark to time what follows and what
happened between one answer and the next request."""

import argparse
import json
import os
import re
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

REPLY = "Done."


def sse(events):
    out = []
    for name, data in events:
        if name:
            out.append(f"event: {name}\n")
        out.append(f"data: {data if isinstance(data, str) else json.dumps(data)}\n\n")
    return "".join(out).encode()


def quoted_result(path, results):
    """The member at the dotted `path` of the latest tool result's JSON, or "?" when there is none."""
    try:
        value = json.loads(results[-1][0])
        for key in path.split("."):
            value = value[key]
    except (IndexError, KeyError, TypeError, ValueError):
        return "?"
    return value if isinstance(value, str) else json.dumps(value)


def reply_pieces(results=()):
    """The reply as the deltas it streams in: one per word, spaces kept."""
    text = OPTIONS.reply if OPTIONS.reply is not None else REPLY
    text = re.sub(r"\{\{result:([^}]*)\}\}", lambda m: quoted_result(m.group(1), results), text)
    return re.findall(r"\S+\s*|\s+", text) or [text]


def anthropic_parts():
    """The reply's stream cut after its first --hold-after words: what is sent before the gate, and after."""
    events = anthropic_events()
    cut = 2 + OPTIONS.hold_after if OPTIONS.hold_after is not None else 0
    return sse(events[:cut]), sse(events[cut:])


def anthropic():
    return sse(anthropic_events())


def anthropic_events(results=()):
    msg = {"id": "msg_1", "type": "message", "role": "assistant", "model": "claude-fake", "content": [],
           "stop_reason": None, "stop_sequence": None, "usage": {"input_tokens": 1, "output_tokens": 1}}
    return [
        ("message_start", {"type": "message_start", "message": msg}),
        ("content_block_start", {"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}}),
        *[("content_block_delta", {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": piece}})
          for piece in reply_pieces(results)],
        ("content_block_stop", {"type": "content_block_stop", "index": 0}),
        ("message_delta", {"type": "message_delta", "delta": {"stop_reason": "end_turn", "stop_sequence": None},
                           "usage": {"output_tokens": 1}}),
        ("message_stop", {"type": "message_stop"}),
    ]


def anthropic_bash(command, number=1):
    return anthropic_tool("Bash", {"command": command}, number)


def anthropic_tool(name, arguments, number=1):
    msg = {"id": f"msg_b{number}", "type": "message", "role": "assistant", "model": "claude-fake", "content": [],
           "stop_reason": None, "stop_sequence": None, "usage": {"input_tokens": 1, "output_tokens": 1}}
    block = {"type": "tool_use", "id": f"toolu_{number}", "name": name, "input": {}}
    return sse([
        ("message_start", {"type": "message_start", "message": msg}),
        ("content_block_start", {"type": "content_block_start", "index": 0, "content_block": block}),
        ("content_block_delta", {"type": "content_block_delta", "index": 0,
                                 "delta": {"type": "input_json_delta", "partial_json": json.dumps(arguments)}}),
        ("content_block_stop", {"type": "content_block_stop", "index": 0}),
        ("message_delta", {"type": "message_delta", "delta": {"stop_reason": "tool_use", "stop_sequence": None},
                           "usage": {"output_tokens": 1}}),
        ("message_stop", {"type": "message_stop"}),
    ])


def tool_results(request):
    """The texts of the tool results in the conversation, in order, each with its error mark."""
    found = []
    for message in request.get("messages") or []:
        content = message.get("content")
        if not isinstance(content, list):
            continue
        for block in content:
            if not isinstance(block, dict) or block.get("type") != "tool_result":
                continue
            body = block.get("content")
            if isinstance(body, list):
                body = "\n".join(b.get("text", "") for b in body if isinstance(b, dict) and b.get("type") == "text")
            found.append((body or "", bool(block.get("is_error"))))
    return found


def offers_bash(request):
    return any(tool.get("name") == "Bash" for tool in request.get("tools") or [])


RECORDED = set()
RECORD_LOCK = threading.Lock()


def record_results(results):
    if not OPTIONS.results:
        return
    with RECORD_LOCK:
        for step, (text, is_error) in enumerate(results):
            if step in RECORDED:
                continue
            RECORDED.add(step)
            with open(OPTIONS.results, "a", encoding="utf-8") as f:
                f.write(json.dumps({"step": step, "text": text, "isError": is_error}) + "\n")


def fill_refs(command, results):
    def ref(match):
        quoted = '"' + match.group(1) + '"'
        for text, _ in reversed(results):
            for line in text.splitlines():
                found = re.search(r"\[ref=(e\d+)\]", line)
                if quoted in line and found:
                    return found.group(1)
        return "e0"
    def file_text(match):
        with open(match.group(1), encoding="utf-8") as f:
            return f.read()
    command = re.sub(r"\{\{file:([^}]*)\}\}", file_text, command)
    return re.sub(r"\{\{ref:([^}]*)\}\}", ref, command)


FIRST_MESSAGE = []


def in_scripted_conversation(request):
    """Whether the request belongs to the conversation the script plays in (with --script-once, the first)."""
    if not OPTIONS.script_once:
        return True
    messages = request.get("messages") or [None]
    with RECORD_LOCK:
        if not FIRST_MESSAGE:
            FIRST_MESSAGE.append(messages[0])
        return messages[0] == FIRST_MESSAGE[0]


def first_text(request):
    """The text of the conversation's first message."""
    messages = request.get("messages") or []
    content = messages[0].get("content") if messages else ""
    if isinstance(content, list):
        content = "\n".join(b.get("text", "") for b in content if isinstance(b, dict) and b.get("type") == "text")
    return content if isinstance(content, str) else ""


def scripted_turn(body):
    """The answer to a main-loop request while a script plays, or None for other requests."""
    try:
        request = json.loads(body)
    except ValueError:
        return None
    if not offers_bash(request) or not in_scripted_conversation(request):
        return None
    results = tool_results(request)
    record_results(results)
    step = len(results)
    first = first_text(request).rstrip()
    steps = [s for s in SCRIPT if "for" not in s or first.endswith(s["for"])]
    if step >= len(steps):
        return anthropic
    played = steps[step]
    gate = played.get("gate")
    while gate and not os.path.exists(gate):
        time.sleep(0.05)
    if "tool" in played:
        return lambda: anthropic_tool(played["tool"], played.get("input", {}), step + 1)  # noqa: E731
    command = fill_refs(played["command"], results)
    return lambda: anthropic_bash(command, step + 1)  # noqa: E731


def wants_bash(body):
    """A main-loop request (it offers the Bash tool) that has no tool result yet."""
    if OPTIONS.bash is None:
        return False
    try:
        request = json.loads(body)
    except ValueError:
        return False
    if not OPTIONS.unoffered and not any(tool.get("name") == "Bash" for tool in request.get("tools") or []):
        return False
    for message in request.get("messages") or []:
        content = message.get("content")
        if isinstance(content, list) and any(isinstance(b, dict) and b.get("type") == "tool_result" for b in content):
            return False
    return True


def responses():
    item = {"type": "message", "id": "msg_1", "role": "assistant", "status": "completed",
            "content": [{"type": "output_text", "text": REPLY, "annotations": []}]}
    done = {"id": "resp_1", "object": "response", "status": "completed", "output": [item],
            "usage": {"input_tokens": 1, "output_tokens": 1, "total_tokens": 2,
                      "input_tokens_details": {"cached_tokens": 0}, "output_tokens_details": {"reasoning_tokens": 0}}}
    return sse([
        ("response.created", {"type": "response.created", "response": {"id": "resp_1", "status": "in_progress"}}),
        ("response.output_item.done", {"type": "response.output_item.done", "output_index": 0, "item": item}),
        ("response.completed", {"type": "response.completed", "response": done}),
    ])


def chat():
    base = {"id": "chat_1", "object": "chat.completion.chunk", "created": int(time.time()), "model": "fake"}
    return sse([
        (None, dict(base, choices=[{"index": 0, "delta": {"role": "assistant", "content": REPLY}, "finish_reason": None}])),
        (None, dict(base, choices=[{"index": 0, "delta": {}, "finish_reason": "stop"}],
                    usage={"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2})),
        (None, "[DONE]"),
    ])


def chat_bash(command):
    base = {"id": "chat_b1", "object": "chat.completion.chunk", "created": int(time.time()), "model": "fake"}
    call = {"index": 0, "id": "call_1", "type": "function",
            "function": {"name": "bash", "arguments": json.dumps({"command": command, "description": "Run it"})}}
    return sse([
        (None, dict(base, choices=[{"index": 0, "delta": {"role": "assistant", "tool_calls": [call]}, "finish_reason": None}])),
        (None, dict(base, choices=[{"index": 0, "delta": {}, "finish_reason": "tool_calls"}],
                    usage={"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2})),
        (None, "[DONE]"),
    ])


def chat_wants_bash(body):
    """A chat request that offers the bash tool and holds no tool result yet."""
    if OPTIONS.bash is None:
        return False
    try:
        request = json.loads(body)
    except ValueError:
        return False
    if not any((tool.get("function") or {}).get("name") == "bash" for tool in request.get("tools") or []):
        return False
    return not any(message.get("role") == "tool" for message in request.get("messages") or [])


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def do_POST(self):
        self.asked = time.time() * 1000
        length = int(self.headers.get("Content-Length") or 0)
        request = self.rfile.read(length)
        path = self.path.split("?")[0]
        print(f"POST {path}", file=sys.stderr, flush=True)
        if OPTIONS.requests:
            with RECORD_LOCK, open(OPTIONS.requests, "a", encoding="utf-8") as f:
                f.write(request.decode("utf-8", "replace").replace("\n", " ") + "\n")
        body = {"/v1/messages": anthropic, "/v1/responses": responses, "/v1/chat/completions": chat}.get(path)
        if path == "/v1/messages" and SCRIPT:
            body = scripted_turn(request) or body
        elif path == "/v1/messages" and wants_bash(request):
            body = lambda: anthropic_bash(OPTIONS.bash)  # noqa: E731
        elif path == "/v1/chat/completions" and chat_wants_bash(request):
            body = lambda: chat_bash(OPTIONS.bash)  # noqa: E731
        if body is anthropic and OPTIONS.reply and "{{result:" in OPTIONS.reply:
            results = tool_results(json.loads(request))
            body = lambda: sse(anthropic_events(results))  # noqa: E731
        if body is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if body is anthropic and OPTIONS.hold_after is not None:
            head, tail = anthropic_parts()
            self.stream_headers(len(head) + len(tail))
            self.wfile.write(head)
            self.wfile.flush()
            self.wait_gate()
            self.wfile.write(tail)
            self.mark(path)
            return
        self.wait_gate()
        data = body()
        self.stream_headers(len(data))
        self.wfile.write(data)
        self.mark(path)

    def mark(self, path):
        if OPTIONS.marks:
            at = time.time() * 1000
            with RECORD_LOCK, open(OPTIONS.marks, "a", encoding="utf-8") as f:
                f.write(json.dumps({"path": path, "asked": self.asked, "at": at}) + "\n")

    def wait_gate(self):
        while OPTIONS.gate and not os.path.exists(OPTIONS.gate):
            time.sleep(0.05)

    def stream_headers(self, length):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Content-Length", str(length))
        self.end_headers()

    def do_GET(self):
        print(f"GET {self.path}", file=sys.stderr, flush=True)
        data = b'{"data": [], "object": "list"}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


OPTIONS = argparse.Namespace(gate=None, bash=None, script=None, script_once=False, results=None, requests=None,
                             reply=None, hold_after=None, marks=None, unoffered=False)
SCRIPT = []


def main():
    global OPTIONS, SCRIPT
    parser = argparse.ArgumentParser()
    parser.add_argument("--gate")
    parser.add_argument("--bash")
    parser.add_argument("--unoffered", action="store_true")
    parser.add_argument("--script")
    parser.add_argument("--script-once", action="store_true")
    parser.add_argument("--results")
    parser.add_argument("--requests")
    parser.add_argument("--reply")
    parser.add_argument("--hold-after", type=int)
    parser.add_argument("--marks")
    OPTIONS = parser.parse_args()
    if OPTIONS.script:
        with open(OPTIONS.script, encoding="utf-8") as f:
            SCRIPT = json.load(f)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
