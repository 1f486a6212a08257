"""The sign-in service of the ChatGPT fake: authorize, token, revoke and the
published keys. ID tokens are signed with an RSA key made when the fake
starts, with `iss` the fake's origin. Every access token handed out goes into
fake.issued_access_tokens, which the Responses routes accept.

Knobs (POST /_fake/set):
  subject, email          who signs in ("user-1", "person@example.com")
  client_id               the client id the authorize redirect issues
  scope                   the granted scope
  expires_in              seconds of each access token (3600)
  authorize_state         a state to send instead of the one asked for
  authorize_no_iss        true: the redirect carries no iss
  authorize_error         an error code to redirect with instead of a code
  token_error             {"status": N, "error": "..."} for the code exchange
  refresh_error           {"status": N, "error": "..."} for refreshes
  refresh_same_token      true: a refresh hands back the old refresh token
  key_id                  the kid the tokens are signed under ("fake-key-1")
  published_key_id        the kid the key set publishes ("fake-key-1")
"""

import base64
import json
import os
import subprocess
import threading
import time
from urllib.parse import parse_qs, urlencode

SCOPE = "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


class Accounts:
    def __init__(self, fake):
        self.fake = fake
        self.key = os.path.join(fake.folder, "id-token.key")
        subprocess.run(["openssl", "genrsa", "-out", self.key, "2048"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        modulus = subprocess.run(["openssl", "rsa", "-in", self.key, "-noout", "-modulus"], check=True,
                                 capture_output=True, text=True).stdout.strip().split("=", 1)[1]
        self.n = b64url(bytes.fromhex(modulus))
        self.e = b64url((65537).to_bytes(3, "big"))
        self.lock = threading.Lock()
        self.serial = 0
        self.codes = {}  # code -> (client_id, nonce, redirect_uri)
        self.refresh_tokens = {}  # refresh token -> client_id
        fake.issued_access_tokens = set()

    def next(self, prefix):
        with self.lock:
            self.serial += 1
            return "{}-{}-{}".format(prefix, self.serial, b64url(os.urandom(9)))

    def id_token(self, client_id, nonce):
        header = {"alg": "RS256", "typ": "JWT", "kid": self.fake.setting("key_id", "fake-key-1")}
        claims = {"iss": self.fake.origin, "aud": client_id, "sub": self.fake.setting("subject", "user-1"),
                  "email": self.fake.setting("email", "person@example.com"), "iat": int(time.time()),
                  "exp": int(time.time()) + 3600}
        if nonce is not None:
            claims["nonce"] = nonce
        signed = b64url(json.dumps(header).encode()) + "." + b64url(json.dumps(claims).encode())
        signature = subprocess.run(["openssl", "dgst", "-sha256", "-sign", self.key], input=signed.encode(),
                                   check=True, capture_output=True).stdout
        return signed + "." + b64url(signature)

    def tokens(self, client_id, nonce):
        refresh = self.next("fake-refresh")
        access = self.next("fake-access")
        with self.lock:
            self.refresh_tokens[refresh] = client_id
            self.fake.issued_access_tokens.add(access)
        return {"access_token": access, "token_type": "Bearer",
                "expires_in": self.fake.setting("expires_in", 3600), "refresh_token": refresh,
                "id_token": self.id_token(client_id, nonce), "scope": self.fake.setting("scope", SCOPE)}

    def authorize(self, request, fake):
        q = request.query
        redirect = q.get("redirect_uri", "")
        if fake.setting("authorize_error"):
            pairs = {"error": fake.setting("authorize_error"), "state": q.get("state", "")}
        else:
            client_id = q.get("client_id", "")
            if client_id == "dynamic_agent_client":
                client_id = fake.setting("client_id", "tarn-client-1")
            code = self.next("fake-code") + "+plus"
            with self.lock:
                self.codes[code] = (client_id, q.get("nonce"), redirect)
            pairs = {"code": code, "state": fake.setting("authorize_state", q.get("state", "")),
                     "client_id": client_id}
        if not fake.setting("authorize_no_iss"):
            pairs["iss"] = fake.origin
        request.send_response(302)
        request.send_header("Location", redirect + "?" + urlencode(pairs))
        request.send_header("Content-Length", "0")
        request.end_headers()

    def token(self, request, fake):
        form = {k: v[0] for k, v in parse_qs(request.body(), keep_blank_values=True).items()}
        grant = form.get("grant_type")
        if grant == "authorization_code":
            failure = fake.setting("token_error")
            if failure:
                return request.answer_json(failure["status"], {"error": failure["error"]})
            with self.lock:
                known = self.codes.pop(form.get("code", ""), None)
            if (known is None or known[0] != form.get("client_id") or known[2] != form.get("redirect_uri")
                    or not form.get("code_verifier")):
                return request.answer_json(400, {"error": "invalid_grant"}, [("x-request-id", "req_code")])
            return request.answer_json(200, self.tokens(known[0], known[1]))
        if grant == "refresh_token":
            failure = fake.setting("refresh_error")
            if failure:
                return request.answer_json(failure["status"], {"error": failure["error"]},
                                           [("x-request-id", "req_refresh")])
            old = form.get("refresh_token", "")
            with self.lock:
                client_id = self.refresh_tokens.get(old)
            if client_id is None or client_id != form.get("client_id"):
                return request.answer_json(400, {"error": "invalid_grant"})
            answer = self.tokens(client_id, None)
            if fake.setting("refresh_same_token"):
                answer["refresh_token"] = old
            return request.answer_json(200, answer)
        return request.answer_json(400, {"error": "unsupported_grant_type"})

    def revoke(self, request, fake):
        form = {k: v[0] for k, v in parse_qs(request.body(), keep_blank_values=True).items()}
        with self.lock:
            self.refresh_tokens.pop(form.get("token", ""), None)
        request.answer_json(200, {})

    def keys(self, request, fake):
        key = {"kty": "RSA", "kid": fake.setting("published_key_id", "fake-key-1"), "use": "sig", "alg": "RS256",
               "n": self.n, "e": self.e}
        request.answer_json(200, {"keys": [{"kty": "EC", "kid": key["kid"], "crv": "P-256"}, key]})


def routes(fake):
    accounts = Accounts(fake)
    return [("GET", "/api/accounts/authorize", accounts.authorize),
            ("POST", "/api/accounts/oauth/token", accounts.token),
            ("POST", "/api/accounts/oauth/revoke", accounts.revoke),
            ("GET", "/.well-known/jwks.json", accounts.keys)]
