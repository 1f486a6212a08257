#!/usr/bin/env python3
"""A local stand-in for the ChatGPT account service and the OpenAI interface,
served over HTTPS with a certificate authority made when it starts.

  fake_chatgpt.py --dir DIR [--host 127.0.0.1]

The server, its authority, the request record (DIR/requests.jsonl) and the
test controls (/_fake/set, /_fake/requests) are those of ../https_fake.py.
Every request is recorded, so a test can check what was sent and that a
token never went where it should not. The services' own paths come from the
route modules beside this file (accounts.py, responses.py); each exposes
routes(fake), a list of (method, path, handler).
"""

import importlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROUTE_MODULES = ["accounts", "responses"]

sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))

import https_fake  # noqa: E402


def route_factories():
    return [importlib.import_module(name).routes for name in ROUTE_MODULES
            if os.path.exists(os.path.join(HERE, name + ".py"))]


if __name__ == "__main__":
    https_fake.main(route_factories())
