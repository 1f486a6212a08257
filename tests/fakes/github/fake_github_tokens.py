#!/usr/bin/env python3
"""A local stand-in for GitHub's two token endpoints over HTTPS: the
user-token refresh (POST /login/oauth/access_token) and the installation
token (POST /app/installations/{id}/access_tokens).

  fake_github_tokens.py --dir DIR [--host 127.0.0.1]

The server, its authority, the request record (DIR/requests.jsonl) and the
test controls (/_fake/set, /_fake/requests) are those of ../https_fake.py.

Each endpoint answers its setting, "refresh" or "mint", an object with any of:
  "status"   the status (200)
  "body"     a JSON value, or a text sent as it stands
  "pad"      spaces added after the body, to make it this many bytes long
  "headers"  a list of [name, value] pairs
Without a setting the refresh answers a fresh token pair and the mint a
token for the requested repository.
"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import https_fake  # noqa: E402

FRESH_PAIR = {"access_token": "ghu_" + "a" * 36, "refresh_token": "ghr_" + "b" * 76, "token_type": "bearer",
              "scope": "", "expires_in": 28800, "refresh_token_expires_in": 15897600}
MINTED = {"token": "ghs_" + "c" * 36, "expires_at": "2030-01-01T00:00:00Z",
          "permissions": {"contents": "read", "pull_requests": "write"}}


def scripted(setting, default):
    def handler(request, fake):
        answer = fake.setting(setting) or {}
        body = answer.get("body", default)
        text = body if isinstance(body, str) else json.dumps(body)
        pad = answer.get("pad", 0)
        if pad > len(text):
            text += " " * (pad - len(text))
        request.answer(answer.get("status", 200), text, headers=[tuple(h) for h in answer.get("headers", [])])
    return handler


def routes(fake):
    return [("POST", "/login/oauth/access_token", scripted("refresh", FRESH_PAIR)),
            ("POST", "/app/installations/", scripted("mint", MINTED))]


if __name__ == "__main__":
    https_fake.main([routes])
