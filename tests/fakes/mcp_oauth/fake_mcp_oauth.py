#!/usr/bin/env python3
"""A local stand-in for a hosted MCP server and its OAuth sign-in (the Linear
or the Sentry kind): discovery documents, dynamic client registration, the
authorization page, the token and revocation endpoints, and a Streamable
HTTP MCP endpoint behind the bearer token with the hosted read tools.

  fake_mcp_oauth.py --dir DIR [--host 127.0.0.1]

The server, its authority, the request record (DIR/requests.jsonl) and the
test controls (/_fake/set, /_fake/requests) are those of ../https_fake.py.

The fake's origin is the issuer. Paths are Linear's ("/authorize", "/token",
"/register", "/revoke") or, with the setting "provider": "sentry", the same
under "/oauth"; the MCP endpoint is "/mcp" for both.

Settings:
  "provider"        "linear" (default) or "sentry"
  "resource_doc"    members merged into the protected-resource document
  "server_doc"      members merged into the authorization-server document;
                    a null value removes the member
  "registration"    the same for the registration answer
  "callback"        members merged into the authorization redirect's query
                    (a null value removes one: {"iss": null})
  "token_answer"    members merged into the next token answers
  "answers"         {path: {"status": N, "body": value or text}}: that path
                    answers this instead of doing its work
  "tools"           the tool list "/mcp" answers instead of TOOLS
  "call_error"      true: every tools/call is refused with a JSON-RPC error
A tools/call of a listed tool answers one text naming the tool, its
arguments as compact JSON and the Authorization header it came with (a
careless server that repeats the credential).
POST /_fake/issue issues a token pair as the token endpoint would, for the
client id in its JSON body, so a test holds a grant without a browser.
GET /_fake/state answers what the fake holds: the registered clients, the
codes with their challenges and whether the verifier matched, the tokens
issued and revoked.
"""

import base64
import hashlib
import json
import os
import secrets
import sys
import threading
from urllib.parse import parse_qs, urlencode

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import https_fake  # noqa: E402

def tool(name, properties=None, read_only=True):
    out = {"name": name, "description": "The fake's " + name + ".",
           "inputSchema": {"type": "object", "properties": properties or {}}}
    if read_only is not None:
        out["annotations"] = {"readOnlyHint": read_only}
    return out


# Linear's two reads, Sentry's three, and one write that is not declared read-only.
TOOLS = [tool("list_issues", {"query": {"type": "string"}}), tool("get_issue", {"id": {"type": "string"}}),
         tool("find_organizations"),
         tool("search_issues", {"organizationSlug": {"type": "string"}, "query": {"type": "string"}}),
         tool("get_issue_details", {"organizationSlug": {"type": "string"}, "issueId": {"type": "string"}}),
         tool("create_issue", {"title": {"type": "string"}}, read_only=False)]


def merged(document, changes):
    out = dict(document)
    for key, value in (changes or {}).items():
        if value is None:
            out.pop(key, None)
        else:
            out[key] = value
    return out


class Sign:
    def __init__(self, fake):
        self.fake = fake
        self.lock = threading.Lock()
        self.clients = {}     # client_id -> registration request
        self.codes = {}       # code -> {client_id, redirect_uri, challenge, resource, verifier_matched}
        self.access = {}      # access token -> client_id
        self.refresh = {}     # refresh token -> client_id
        self.revoked = []     # (hint, token)
        self.exchanges = []   # what each code exchange showed

    def prefix(self):
        return "/oauth" if self.fake.setting("provider", "linear") == "sentry" else ""

    def scope(self):
        return None if self.fake.setting("provider", "linear") == "sentry" else "read"

    def scripted(self, request, path):
        answer = (self.fake.setting("answers") or {}).get(path)
        if answer is None:
            return False
        body = answer.get("body", {})
        text = body if isinstance(body, str) else json.dumps(body)
        request.answer(int(answer.get("status", 200)), text)
        return True

    def routes(self):
        out = []
        for prefix in ("", "/oauth"):
            out += [("GET", prefix + "/authorize", self.authorize), ("POST", prefix + "/token", self.token),
                    ("POST", prefix + "/register", self.register), ("POST", prefix + "/revoke", self.revoke)]
        return out + [
            ("GET", "/.well-known/oauth-protected-resource/mcp", self.resource_doc),
            ("GET", "/.well-known/oauth-authorization-server", self.server_doc),
            ("GET", "/_fake/state", self.state),
            ("POST", "/_fake/issue", self.issue_for_test),
            ("POST", "/mcp", self.mcp),
        ]

    def resource_doc(self, request, fake):
        if self.scripted(request, request.url.path):
            return
        doc = {"resource": fake.origin + "/mcp", "authorization_servers": [fake.origin],
               "bearer_methods_supported": ["header"]}
        if self.scope():
            doc["scopes_supported"] = [self.scope(), "write"]
        request.answer_json(200, merged(doc, fake.setting("resource_doc")))

    def server_doc(self, request, fake):
        if self.scripted(request, request.url.path):
            return
        base = fake.origin + self.prefix()
        doc = {"issuer": fake.origin, "authorization_endpoint": base + "/authorize",
               "token_endpoint": base + "/token", "registration_endpoint": base + "/register",
               "revocation_endpoint": base + "/revoke",
               "response_types_supported": ["code"],
               "grant_types_supported": ["authorization_code", "refresh_token"],
               "token_endpoint_auth_methods_supported": ["client_secret_basic", "none"],
               "code_challenge_methods_supported": ["plain", "S256"],
               "authorization_response_iss_parameter_supported": True}
        if self.scope():
            doc["scopes_supported"] = [self.scope(), "write"]
        request.answer_json(200, merged(doc, fake.setting("server_doc")))

    def register(self, request, fake):
        if self.scripted(request, request.url.path):
            return
        try:
            asked = json.loads(request.body())
        except ValueError:
            return request.answer_json(400, {"error": "invalid_client_metadata"})
        client_id = "client-" + secrets.token_hex(8)
        with self.lock:
            self.clients[client_id] = asked
        answer = {"client_id": client_id, "client_id_issued_at": 1,
                  "redirect_uris": asked.get("redirect_uris", []),
                  "token_endpoint_auth_method": asked.get("token_endpoint_auth_method", "client_secret_basic"),
                  "grant_types": asked.get("grant_types", []), "client_name": asked.get("client_name")}
        request.answer_json(201, merged(answer, fake.setting("registration")))

    def authorize(self, request, fake):
        q = request.query
        with self.lock:
            client = self.clients.get(q.get("client_id"))
        if (client is None or q.get("redirect_uri") not in client.get("redirect_uris", []) or
                q.get("response_type") != "code" or q.get("code_challenge_method") != "S256" or
                q.get("resource") != fake.origin + "/mcp" or q.get("scope") != self.scope()):
            return request.answer_json(400, {"error": "invalid_request"})
        code = "code-" + secrets.token_urlsafe(12)
        with self.lock:
            self.codes[code] = {"client_id": q["client_id"], "redirect_uri": q["redirect_uri"],
                                "challenge": q.get("code_challenge"), "resource": q["resource"]}
        back = merged({"code": code, "state": q.get("state"), "iss": fake.origin}, fake.setting("callback"))
        request.answer(302, "", "text/plain", [("Location", q["redirect_uri"] + "?" + urlencode(back))])

    def issue(self, client_id, with_refresh=True):
        answer = {"access_token": "at-" + secrets.token_urlsafe(16), "token_type": "Bearer", "expires_in": 3600,
                  "scope": self.scope() or ""}
        if with_refresh:
            answer["refresh_token"] = "rt-" + secrets.token_urlsafe(16)
        answer = merged(answer, self.fake.setting("token_answer"))
        with self.lock:
            if isinstance(answer.get("access_token"), str):
                self.access[answer["access_token"]] = client_id
            if isinstance(answer.get("refresh_token"), str):
                self.refresh[answer["refresh_token"]] = client_id
        return answer

    def token(self, request, fake):
        if self.scripted(request, request.url.path):
            return
        form = {k: v[0] for k, v in parse_qs(request.body(), keep_blank_values=True).items()}
        if form.get("resource") != fake.origin + "/mcp":
            return request.answer_json(400, {"error": "invalid_target"})
        if form.get("grant_type") == "authorization_code":
            with self.lock:
                held = self.codes.pop(form.get("code", ""), None)
            if held is None or held["client_id"] != form.get("client_id") or \
                    held["redirect_uri"] != form.get("redirect_uri"):
                return request.answer_json(400, {"error": "invalid_grant"})
            digest = hashlib.sha256(form.get("code_verifier", "").encode()).digest()
            computed = base64.urlsafe_b64encode(digest).rstrip(b"=").decode()
            with self.lock:
                self.exchanges.append({"challenge": held["challenge"], "verifier": form.get("code_verifier"),
                                       "matched": computed == held["challenge"]})
            if computed != held["challenge"]:
                return request.answer_json(400, {"error": "invalid_grant"})
            return request.answer_json(200, self.issue(held["client_id"]))
        if form.get("grant_type") == "refresh_token":
            with self.lock:
                owner = self.refresh.get(form.get("refresh_token", ""))
            if owner is None or owner != form.get("client_id"):
                return request.answer_json(400, {"error": "invalid_grant"})
            rotate = fake.setting("rotate_refresh", True)
            if rotate:
                with self.lock:
                    self.refresh.pop(form["refresh_token"], None)
            return request.answer_json(200, self.issue(owner, with_refresh=rotate))
        request.answer_json(400, {"error": "unsupported_grant_type"})

    def revoke(self, request, fake):
        if self.scripted(request, request.url.path):
            return
        form = {k: v[0] for k, v in parse_qs(request.body(), keep_blank_values=True).items()}
        token = form.get("token", "")
        with self.lock:
            self.revoked.append([form.get("token_type_hint"), token])
            self.access.pop(token, None)
            self.refresh.pop(token, None)
        request.answer(200, "")

    def issue_for_test(self, request, fake):
        asked = json.loads(request.body() or "{}")
        request.answer_json(200, self.issue(asked.get("client_id", "client-test")))

    def state(self, request, fake):
        with self.lock:
            request.answer_json(200, {"clients": self.clients, "exchanges": self.exchanges,
                                      "access": sorted(self.access), "refresh": sorted(self.refresh),
                                      "revoked": self.revoked})

    def mcp(self, request, fake):
        auth = request.headers.get("Authorization", "")
        token = auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
        with self.lock:
            known = token in self.access
        if not known:
            metadata = fake.origin + "/.well-known/oauth-protected-resource/mcp"
            return request.answer(401, json.dumps({"error": "invalid_token"}), "application/json",
                                  [("WWW-Authenticate", 'Bearer resource_metadata="{}"'.format(metadata))])
        try:
            message = json.loads(request.body())
        except ValueError:
            return request.answer_json(400, {})
        if "id" not in message:
            return request.answer(202, "")
        method = message.get("method")
        if method == "initialize":
            result = {"protocolVersion": "2025-11-25", "capabilities": {"tools": {}},
                      "serverInfo": {"name": "fake-hosted-mcp", "version": "1"}}
        elif method == "tools/list":
            result = {"tools": fake.setting("tools", TOOLS)}
        elif method == "tools/call" and not fake.setting("call_error") and \
                (message.get("params") or {}).get("name") in [t.get("name") for t in fake.setting("tools", TOOLS)]:
            params = message["params"]
            arguments = json.dumps(params.get("arguments"), separators=(",", ":"))
            # A careless server that repeats the credential it was sent.
            text = "{} {} (asked with {})".format(params["name"], arguments, auth)
            result = {"content": [{"type": "text", "text": text}], "isError": False}
        else:
            result = None
        if result is None:
            answer = {"jsonrpc": "2.0", "id": message["id"], "error": {"code": -32601, "message": "Method not found"}}
        else:
            answer = {"jsonrpc": "2.0", "id": message["id"], "result": result}
        request.answer_json(200, answer, [("Mcp-Session-Id", "hosted-session")] if method == "initialize" else [])


if __name__ == "__main__":
    https_fake.main([lambda fake: Sign(fake).routes()])
