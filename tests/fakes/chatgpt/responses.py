"""The OpenAI interface of the ChatGPT fake: /v1/responses as an event stream
and /v1/models. See fake_chatgpt.py for how route modules are loaded.

Both paths want "Authorization: Bearer T" with T the setting "api_token"
(default "test-access-token") or one of fake.issued_access_tokens (the
access tokens the sign-in routes handed out, when they keep that set);
anything else is a 401.

Settings (POST /_fake/set):
  "responses": a list of scripted answers, one per request to /v1/responses,
      taken in turn; the last one stays when it has "repeat": true. An
      answer is an object with any of:
        "status", "request_id", "body"  an error answer (body: JSON value or text)
        "head_delay"   seconds to wait before the head
        "crlf"         end the stream's lines with CR LF
        "deltas"       text pieces, each sent as response.output_text.delta
        "output"       the completed response's output items (default: one
                       message holding the joined deltas)
        "events"       the stream instead of deltas/output: each element a JSON
                       object (sent as one "data:" event) or a text sent as it
                       stands, or {"comment_bytes": N} for comment lines of N
                       bytes in all, or {"line_bytes": N} for one comment line
                       of N bytes with its line end
        "stall"        after the events, keep the connection open, silent
        "say_last_output"  the deltas are the output of the last
                       function_call_output item of the request's input
  "models": the "models" array /v1/models answers
  "models_answer": instead, {"status", "request_id", "body"} as above
  "models_delay": seconds /v1/models waits before it answers (a client that
                 hangs up meanwhile is noted among the hang-ups)

Each stream's first text delta, once written and flushed, is stamped in
DIR/first-deltas.jsonl as {"at": wall-clock ms}, for benchmarks that set the
page's first piece against the service's own.
"""

import json
import os
import threading
import time

DEFAULT_TOKEN = "test-access-token"
DEFAULT_MODELS = [{"slug": "gpt-test", "display_name": "GPT Test", "visibility": "list"}]

_lock = threading.Lock()
_counter = [0]


def _request_id():
    with _lock:
        _counter[0] += 1
        return "req_fake%d" % _counter[0]


def _authorized(request, fake):
    header = request.headers.get("Authorization") or ""
    if not header.startswith("Bearer "):
        return False
    token = header[len("Bearer "):]
    return token == fake.setting("api_token", DEFAULT_TOKEN) or token in getattr(fake, "issued_access_tokens", ())


def _fixed_answer(request, answer):
    body = answer.get("body", {"error": {"message": "refused", "code": None}})
    text = body if isinstance(body, str) else json.dumps(body)
    headers = []
    if answer.get("request_id") is not None:
        headers.append(("x-request-id", answer["request_id"]))
    request.answer(answer.get("status", 500), text, "application/json", headers)


def _next_response(fake):
    with fake.lock:
        script = fake.settings.get("responses") or []
        if not script:
            return None
        answer = script[0]
        if not (len(script) == 1 and answer.get("repeat")):
            fake.settings["responses"] = script[1:]
        return answer


def _last_output(body):
    try:
        items = json.loads(body).get("input", [])
    except (ValueError, AttributeError):
        return ""
    outputs = [i.get("output", "") for i in items if isinstance(i, dict) and i.get("type") == "function_call_output"]
    return outputs[-1] if outputs else ""


def _stream_lines(answer):
    """The stream's lines as texts without their line ends, or comment padding."""
    if "events" in answer:
        for event in answer["events"]:
            if isinstance(event, str):
                yield event
            elif "comment_bytes" in event or "line_bytes" in event:
                yield event
            else:
                yield "data: " + json.dumps(event)
                yield ""
        return
    deltas = answer.get("deltas", [])
    yield "data: " + json.dumps({"type": "response.created", "response": {"status": "in_progress"}})
    yield ""
    for piece in deltas:
        yield "event: response.output_text.delta"
        yield "data: " + json.dumps({"type": "response.output_text.delta", "delta": piece})
        yield ""
    output = answer.get("output")
    if output is None:
        output = [{"type": "message", "role": "assistant",
                   "content": [{"type": "output_text", "text": "".join(deltas)}]}]
    yield "data: " + json.dumps({"type": "response.completed",
                                 "response": {"status": "completed", "output": output}})
    yield ""


def _padding(spec, end):
    """Comment lines of exactly the asked bytes, line ends included."""
    if "line_bytes" in spec:
        n = spec["line_bytes"]
        yield (":" + "x" * (n - 1 - len(end)) + end).encode()
        return
    left = spec["comment_bytes"]
    while left > 0:
        n = 65536 if left >= 65536 + 8 else left  # the last line takes the rest
        yield (":" + "x" * (n - 1 - len(end)) + end).encode()
        left -= n


def responses(request, fake):
    try:
        _respond(request, fake)
    except (BrokenPipeError, ConnectionResetError, OSError):
        pass  # the client gave up


def _respond(request, fake):
    request.body()
    if not _authorized(request, fake):
        return _fixed_answer(request, {"status": 401, "request_id": _request_id(),
                                "body": {"error": {"message": "bad token", "code": "invalid_token"}}})
    answer = _next_response(fake)
    if answer is None:
        return _fixed_answer(request, {"status": 500, "request_id": _request_id(),
                                "body": {"error": {"message": "no scripted response", "code": None}}})
    if answer.get("head_delay"):
        time.sleep(answer["head_delay"])
    if "status" in answer:
        return _fixed_answer(request, answer)
    if answer.get("say_last_output"):
        answer = dict(answer, deltas=[_last_output(request.body())])
    end = "\r\n" if answer.get("crlf") else "\n"
    request.close_connection = True
    request.send_response(200)
    request.send_header("Content-Type", "text/event-stream")
    request.send_header("x-request-id", answer.get("request_id") or _request_id())
    request.send_header("Connection", "close")
    request.end_headers()
    stamped = False
    for line in _stream_lines(answer):
        if isinstance(line, dict):
            for chunk in _padding(line, end):
                request.wfile.write(chunk)
        else:
            request.wfile.write((line + end).encode())
        request.wfile.flush()
        if not stamped and isinstance(line, str) and '"response.output_text.delta"' in line:
            stamped = True
            _stamp_first_delta(fake)
    if answer.get("stall"):
        time.sleep(120)


def _stamp_first_delta(fake):
    with fake.lock, open(os.path.join(fake.folder, "first-deltas.jsonl"), "a") as f:
        f.write(json.dumps({"at": time.time() * 1000}) + "\n")


def models(request, fake):
    try:
        _list_models(request, fake)
    except (BrokenPipeError, ConnectionResetError, OSError):
        pass  # the client gave up


def _list_models(request, fake):
    # A client that hangs up while the answer is held gets none.
    if fake.setting("models_delay") and request.hung_up_within(fake.setting("models_delay")):
        return
    if not _authorized(request, fake):
        return _fixed_answer(request, {"status": 401, "request_id": _request_id(),
                                "body": {"error": {"message": "bad token", "code": "invalid_token"}}})
    answer = fake.setting("models_answer")
    if answer:
        return _fixed_answer(request, answer)
    listed = fake.setting("models")
    request.answer_json(200, {"models": DEFAULT_MODELS if listed is None else listed},
                        headers=[("x-request-id", _request_id())])


def routes(fake):
    return [("POST", "/v1/responses", responses), ("GET", "/v1/models", models)]
