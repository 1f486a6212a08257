#!/usr/bin/env python3
"""A local stand-in for the Jev decision service: POST /v1/systemone over
HTTPS, with a certificate authority made when it starts.

  fake_jev.py --dir DIR [--host 127.0.0.1]

The server, its authority, the request record (DIR/requests.jsonl) and the
test controls (/_fake/set, /_fake/requests) are those of ../https_fake.py.

The route wants "authorization: Bearer K" with K the setting "key" (default
"test-jev-key"); any other is a 401. Otherwise it answers the next of the
setting "answers", a list of scripted answers taken in turn; the last one
stays when it has "repeat": true. An answer is an object with any of:
  "status"   the status (200)
  "routing"  the answers.roomRouting object of a 200 answer
  "body"     the whole body instead: a JSON value, or a text sent as it stands
  "delay"    seconds to wait before answering
With no answer left it picks the first key of the request's criteria with
probability 0.9 and shares 0.1 among the others.
"""

import json
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import https_fake  # noqa: E402

DEFAULT_KEY = "test-jev-key"


def default_routing(request_body):
    try:
        keys = list(json.loads(request_body)["questions"]["roomRouting"]["criteria"].keys())
    except (ValueError, KeyError, TypeError, AttributeError):
        keys = []
    if not keys:
        return None
    rest = 0.1 / (len(keys) - 1) if len(keys) > 1 else 0
    probabilities = {key: (0.9 if i == 0 else rest) for i, key in enumerate(keys)}
    if len(keys) == 1:
        probabilities[keys[0]] = 1.0
    return {"type": "choice", "choice": keys[0], "probabilities": probabilities}


class Jev:
    def __init__(self, fake):
        self.fake = fake
        self.lock = threading.Lock()
        self.taken = 0
        self.script = None

    def next_answer(self):
        with self.lock:
            script = self.fake.setting("answers") or []
            if script is not self.script:  # a new script starts from its first answer
                self.script, self.taken = script, 0
            if self.taken < len(script):
                answer = script[self.taken]
                if not (answer.get("repeat") and self.taken == len(script) - 1):
                    self.taken += 1
                return answer
            return {}

    def systemone(self, request, fake):
        body = request.body()
        if request.headers.get("Authorization") != "Bearer " + fake.setting("key", DEFAULT_KEY):
            return request.answer_json(401, {"error": {"message": "invalid key"}})
        answer = self.next_answer()
        if answer.get("delay"):
            time.sleep(float(answer["delay"]))
        status = int(answer.get("status", 200))
        if "body" in answer:
            value = answer["body"]
            text = value if isinstance(value, str) else json.dumps(value)
        elif status == 200:
            text = json.dumps({"answers": {"roomRouting": answer.get("routing", default_routing(body))}})
        else:
            text = json.dumps({"error": {"message": "status {}".format(status)}})
        try:
            request.answer(status, text)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up waiting, as a slow answer means it to


def routes(fake):
    jev = Jev(fake)
    return [("POST", "/v1/systemone", jev.systemone)]


if __name__ == "__main__":
    https_fake.main([routes])
