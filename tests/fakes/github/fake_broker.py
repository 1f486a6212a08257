#!/usr/bin/env python3
"""A local stand-in for the Tarn GitHub broker: ten POST endpoints over HTTPS,
with a certificate authority made when it starts.

  fake_broker.py --dir DIR [--host 127.0.0.1]

The server, its authority, the request record (DIR/requests.jsonl) and the
test controls (/_fake/set, /_fake/requests) are those of ../https_fake.py.

Every POST whose path ends in /v1/NAME is the endpoint NAME, whatever comes
before it, so a test sees where a base address led. The endpoints and the
bearer token each wants ("authorization: Bearer T"; any other is a 401):

  login         none            -> Login
  connect       the proof       ConnectRequest -> LinkedAccount
  repositories  the session     -> [GitHubRepository]
  grant         the session     GrantRequest -> ScopedGrant
  revoke        the grant token -> Receipt
  disconnect    the session     -> Receipt
  pull          the grant token a bare number -> GitHubPullRequestDetails
  files         the grant token FilesRequest -> GitHubPullFilesPage
  summary       the grant token -> GitHubSummary
  review        the grant token Review -> GitHubPublishedReview

A body that is not the endpoint's record is a 422; an unknown connection code
a 422; an unknown pull request or repository a 404; a revision other than the
pull request's a 409. The setting "script" maps an endpoint name to how it
answers instead, an object with any of:
  "status"   the status (200)
  "body"     the body: a JSON value, or a text sent as it stands
  "size"     pad the body with spaces after its value to this many bytes
  "headers"  extra [name, value] pairs
  "delay"    seconds to wait before answering
"""

import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import https_fake  # noqa: E402

ATTEMPT = "attempt-" + "a" * 35
PROOF = "proof-" + "p" * 37
CODE = "code-" + "c" * 38
SESSION = "session-" + "s" * 35
GRANT = "grant-" + "g" * 37

HEAD = "1" * 40
BASE = "2" * 40
REPOSITORY = {"installationId": 7, "id": 42, "fullName": "octo/tarn", "private": True}
NUMBER = 12

LOGIN = {"attemptId": ATTEMPT, "proof": PROOF,
         "authorizationUrl": "https://github.com/login/oauth/authorize?client_id=Iv1.fake&state=" + ATTEMPT}
LINKED = {"identity": {"id": 583231, "login": "octo"}, "token": SESSION}
DETAILS = {"repository": REPOSITORY, "id": 9100, "number": NUMBER, "revision": {"headSha": HEAD, "baseSha": BASE},
           "title": "Add the broker", "body": "Reads pull requests.", "bodyTruncated": False, "state": "open",
           "draft": False, "merged": False, "changedFiles": 1, "author": "octo", "headRef": "feature",
           "baseRef": "main", "updatedAt": "2026-12-01T10:00:00Z", "url": "https://github.com/octo/tarn/pull/12"}
FILE = {"path": "src/broker.cpp", "previousPath": None, "status": "modified", "additions": 2, "deletions": 1,
        "patch": "@@ -1,2 +1,3 @@\n a\n-b\n+c\n+d", "patchStatus": "available"}
SUMMARY = {"repository": REPOSITORY,
           "pullRequests": [{"number": NUMBER, "title": "Add the broker", "draft": False,
                             "updatedAt": "2026-12-01T10:00:00Z", "url": "https://github.com/octo/tarn/pull/12"}],
           "workflowRuns": [{"id": 300, "name": "CI", "status": "completed", "conclusion": "success",
                             "updatedAt": "2026-12-01T10:05:00Z",
                             "url": "https://github.com/octo/tarn/actions/runs/300"}],
           "checks": [{"id": 301, "name": "build", "status": "in_progress", "conclusion": None}],
           "checksForRunId": 300}


class Refusal(Exception):
    def __init__(self, status):
        super().__init__(status)
        self.status = status


def is_uint(value):
    return isinstance(value, int) and not isinstance(value, bool) and value >= 0


def record(body, keys):
    """The request body as an object with exactly `keys` in this order."""
    try:
        value = json.loads(body, object_pairs_hook=lambda pairs: pairs)
    except ValueError:
        raise Refusal(422)
    if not isinstance(value, list) or [k for k, _ in value] != keys:
        raise Refusal(422)
    return dict(value)


def revision(pairs):
    if not isinstance(pairs, list) or [k for k, _ in pairs] != ["headSha", "baseSha"]:
        raise Refusal(422)
    value = dict(pairs)
    if value != {"headSha": HEAD, "baseSha": BASE}:
        raise Refusal(409)


def empty_body(body):
    if body != "{}":
        raise Refusal(422)


def login(body):
    empty_body(body)
    return LOGIN


def connect(body):
    request = record(body, ["attemptId", "code"])
    if request["attemptId"] != ATTEMPT or request["code"] != CODE:
        raise Refusal(422)
    return LINKED


def repositories(body):
    empty_body(body)
    return [REPOSITORY]


def grant(body):
    request = record(body, ["installationId", "repositoryId"])
    if not is_uint(request["installationId"]) or not is_uint(request["repositoryId"]):
        raise Refusal(422)
    if (request["installationId"], request["repositoryId"]) != (REPOSITORY["installationId"], REPOSITORY["id"]):
        raise Refusal(404)
    return {"repository": REPOSITORY, "token": GRANT}


def receipt(body):
    empty_body(body)
    return {"ok": True}


def pull(body):
    try:
        number = json.loads(body)
    except ValueError:
        raise Refusal(422)
    if not is_uint(number):
        raise Refusal(422)
    if number != NUMBER:
        raise Refusal(404)
    return DETAILS


def files(body):
    request = record(body, ["number", "revision", "page"])
    if not is_uint(request["number"]) or not is_uint(request["page"]):
        raise Refusal(422)
    if request["number"] != NUMBER:
        raise Refusal(404)
    revision(request["revision"])
    if request["page"] != 1:
        raise Refusal(422)
    return {"revision": {"headSha": HEAD, "baseSha": BASE}, "page": 1, "nextPage": None, "maxPages": 1,
            "totalChangedFiles": 1, "filesLimited": False, "files": [FILE]}


def summary(body):
    empty_body(body)
    return SUMMARY


def review(body):
    request = record(body, ["number", "revision", "draft"])
    if request["number"] != NUMBER:
        raise Refusal(404)
    revision(request["revision"])
    draft = request["draft"]
    if not isinstance(draft, list) or [k for k, _ in draft] not in (["body"], ["body", "comments"]):
        raise Refusal(422)
    return {"id": 9001, "commitSha": HEAD, "url": "https://github.com/octo/tarn/pull/12#pullrequestreview-9001"}


# name: (the bearer token it wants, or None; the handler of its body)
ENDPOINTS = {
    "login": (None, login),
    "connect": (PROOF, connect),
    "repositories": (SESSION, repositories),
    "grant": (SESSION, grant),
    "revoke": (GRANT, receipt),
    "disconnect": (SESSION, receipt),
    "pull": (GRANT, pull),
    "files": (GRANT, files),
    "summary": (GRANT, summary),
    "review": (GRANT, review),
}


def send(request, status, text, size=None, headers=()):
    if size is not None:
        text = text + " " * max(0, int(size) - len(text.encode()))
    try:
        request.answer(status, text, "application/json", headers)
    except (BrokenPipeError, ConnectionResetError):
        pass  # the client gave up, as a slow or long answer means it to


def endpoint(request, fake):
    path = request.url.path
    parts = path.rsplit("/", 2)
    name = parts[-1] if len(parts) == 3 and parts[-2] == "v1" else None
    if name not in ENDPOINTS:
        return send(request, 404, json.dumps({"message": "Not Found"}))
    token, handler = ENDPOINTS[name]
    script = (fake.setting("script") or {}).get(name)
    if script is not None:
        if script.get("delay"):
            time.sleep(float(script["delay"]))
        body = script.get("body", {})
        text = body if isinstance(body, str) else json.dumps(body)
        return send(request, int(script.get("status", 200)), text, script.get("size"),
                    [tuple(h) for h in script.get("headers", [])])
    if token is not None and request.headers.get("Authorization") != "Bearer " + token:
        return send(request, 401, json.dumps({"message": "Bad credentials"}))
    try:
        answer = handler(request.body())
    except Refusal as refusal:
        return send(request, refusal.status, json.dumps({"message": "refused"}))
    send(request, 200, json.dumps(answer))


def routes(fake):
    return [("POST", "/", endpoint)]


if __name__ == "__main__":
    https_fake.main([routes])
