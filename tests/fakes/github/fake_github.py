#!/usr/bin/env python3
"""A local stand-in for GitHub's REST interface over HTTPS, with a certificate
authority made when it starts.

  fake_github.py --dir DIR [--host 127.0.0.1]

The server, its authority, the request record (DIR/requests.jsonl, headers in
the order they came) and the test controls (/_fake/set, /_fake/requests) are
those of ../https_fake.py.

Every GET and POST is answered from the setting "answers", an object whose
keys name requests: "METHOD /path?query", "/path?query", "METHOD /path" or
"/path", tried in that order. Its value is one answer, or a list of answers
taken in turn of which the last stays. An answer is an object with any of:
  "status"   the status (200)
  "body"     a JSON value, or a text sent as it stands
  "size"     the body is "body" (or {}) followed by spaces up to this many
             bytes, still one JSON value
  "headers"  a list of [name, value] pairs sent with it (rate-limit headers,
             "retry-after", ...)
  "delay"    seconds to wait before answering
A request no answer names gets 404 {"message": "Not Found"}.

With the setting "app" = {"id": APP_ID, "public_key": PEM}, a POST to
/app/installations/ID/access_tokens is answered only when its bearer is an
RS256 JWT that the public key verifies, issued by APP_ID and valid now;
otherwise 401 {"message": "A JSON web token could not be decoded"}, as GitHub
does.
"""

import base64
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import https_fake  # noqa: E402

TOKEN_PATH = re.compile(r"^/app/installations/[0-9]+/access_tokens$")


def unpadded(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def signature_holds(public_key, data, signature):
    # The openssl tool the HTTPS base already needs checks RS256 (PKCS#1 v1.5, SHA-256).
    with tempfile.TemporaryDirectory() as folder:
        key_file = os.path.join(folder, "app.pub")
        signature_file = os.path.join(folder, "signature")
        with open(key_file, "w") as f:
            f.write(public_key)
        with open(signature_file, "wb") as f:
            f.write(signature)
        checked = subprocess.run(["openssl", "dgst", "-sha256", "-verify", key_file, "-signature", signature_file],
                                 input=data, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return checked.returncode == 0


def app_jwt_holds(app, authorization):
    if not authorization.startswith("Bearer "):
        return False
    parts = authorization[len("Bearer "):].split(".")
    if len(parts) != 3:
        return False
    try:
        header = json.loads(unpadded(parts[0]))
        claims = json.loads(unpadded(parts[1]))
        signature = unpadded(parts[2])
    except ValueError:  # bad Base64url or JSON: a malformed token
        return False
    if not signature_holds(app["public_key"], (parts[0] + "." + parts[1]).encode(), signature):
        return False
    now = time.time()
    return (header.get("alg") == "RS256" and claims.get("iss") == str(app["id"])
            and claims.get("iat", now + 1) <= now and now < claims.get("exp", 0))


class GitHub:
    def __init__(self, fake):
        self.fake = fake
        self.lock = threading.Lock()
        self.taken = {}  # key -> answers already given from its list

    def pick(self, method, path, query):
        answers = self.fake.setting("answers") or {}
        full = path + ("?" + query if query else "")
        for key in (method + " " + full, full, method + " " + path, path):
            if key not in answers:
                continue
            script = answers[key]
            if not isinstance(script, list):
                return script
            if not script:
                return None
            with self.lock:
                n = self.taken.get(key, 0)
                self.taken[key] = n + 1
            return script[min(n, len(script) - 1)]
        return None

    def handle(self, method):
        def handler(request, fake):
            request.body()
            app = self.fake.setting("app")
            if (app and method == "POST" and TOKEN_PATH.match(request.url.path)
                    and not app_jwt_holds(app, request.headers.get("Authorization", ""))):
                return request.answer_json(401, {"message": "A JSON web token could not be decoded"})
            answer = self.pick(method, request.url.path, request.url.query)
            if answer is None:
                return request.answer_json(404, {"message": "Not Found"})
            if answer.get("delay"):
                time.sleep(float(answer["delay"]))
            value = answer.get("body", {})
            text = value if isinstance(value, str) else json.dumps(value)
            if "size" in answer:
                text += " " * (int(answer["size"]) - len(text.encode()))
            headers = [(name, value) for name, value in answer.get("headers", [])]
            try:
                request.answer(int(answer.get("status", 200)), text, headers=headers)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the client stopped reading, as a capped or timed-out answer means it to
        return handler


def routes(fake):
    github = GitHub(fake)
    return [("GET", "/", github.handle("GET")), ("POST", "/", github.handle("POST"))]


if __name__ == "__main__":
    https_fake.main([routes])
