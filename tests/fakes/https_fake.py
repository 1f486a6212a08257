"""What the HTTPS fakes of outside services share: a certificate authority
made when the fake starts, a threaded HTTPS server on a free loopback port,
the record of every request and the test controls.

A fake script calls main(route_factories). It takes --dir DIR and --host
(127.0.0.1), writes DIR/ca.pem (the authority a test build trusts),
DIR/server.pem and DIR/server.key, then listens and prints one JSON line:
{"port": N, "origin": "https://127.0.0.1:N", "ca": "DIR/ca.pem"}.

Every request but the controls is appended to DIR/requests.jsonl as one JSON
object (method, path, query, headers with lower-case names, body). Each route
factory takes the Fake and returns a list of (method, path, handler), where a
path ending in "/" matches every path below it and handler(request, fake)
writes the answer. A handler that holds its answer back can wait with
request.hung_up_within(seconds), which notes the path when the client closes
the connection first.

Test controls, on the same port:
  POST /_fake/set        a JSON object merged into fake.settings, which the
                         routes read to choose how they answer
  GET  /_fake/requests   the recorded requests as a JSON array
  GET  /_fake/hang-ups   the paths of the requests whose client hung up
                         before their answer, oldest first
"""

import argparse
import json
import os
import select
import socket
import ssl
import subprocess
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse


def make_authority(folder, host):
    """A throwaway authority and a server certificate it signed for `host`."""
    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, pem = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", ca_key, "-out", ca_pem,
                    "-days", "2", "-subj", "/CN=Tarn test authority",
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"], **quiet)
    subprocess.run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", csr,
                    "-subj", "/CN=" + host], **quiet)
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "extendedKeyUsage=serverAuth\n")
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
                    "-out", pem, "-days", "2", "-extfile", ext], **quiet)
    return ca_pem, pem, key


class Fake:
    def __init__(self, folder, origin, route_factories):
        self.folder = folder
        self.origin = origin
        self.settings = {}
        self.lock = threading.Lock()
        self.routes = []
        self.hang_ups = []
        self.requests_file = os.path.join(folder, "requests.jsonl")
        for factory in route_factories:
            self.routes.extend(factory(self))

    def setting(self, key, default=None):
        with self.lock:
            return self.settings.get(key, default)

    def record(self, entry):
        with self.lock, open(self.requests_file, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def recorded(self):
        if not os.path.exists(self.requests_file):
            return []
        with open(self.requests_file) as f:
            return [json.loads(line) for line in f if line.strip()]

    def route(self, method, path):
        for want_method, want_path, handler in self.routes:
            if want_method != method:
                continue
            if path == want_path or (want_path.endswith("/") and path.startswith(want_path)):
                return handler
        return None


class Request(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body(self):
        if not hasattr(self, "_body"):
            length = int(self.headers.get("Content-Length") or 0)
            self._body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        return self._body

    def answer(self, status, body=b"", content_type="application/json", headers=()):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def answer_json(self, status, value, headers=()):
        self.answer(status, json.dumps(value), "application/json", headers)

    def hung_up_within(self, seconds):
        """Waits up to `seconds` for the client to close the connection; True, with the path noted among the hang-ups,
        when it did."""
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            ready, _, _ = select.select([self.connection], [], [], left)
            if not ready:
                continue
            # Readable with no request pending: the end of the stream, or a record that carries no data.
            self.connection.settimeout(max(deadline - time.monotonic(), 0.001))
            try:
                gone = self.connection.recv(1) == b""
            except socket.timeout:
                gone = False
            except OSError:
                gone = True
            finally:
                self.connection.settimeout(None)
            if gone:
                fake = self.server.fake
                with fake.lock:
                    fake.hang_ups.append(self.url.path)
                self.close_connection = True
                return True
        return False

    def handle_any(self, method):
        url = urlparse(self.path)
        self.url = url
        self.query = {k: v[0] for k, v in parse_qs(url.query, keep_blank_values=True).items()}
        fake = self.server.fake
        if url.path == "/_fake/set" and method == "POST":
            with fake.lock:
                fake.settings.update(json.loads(self.body() or "{}"))
            return self.answer_json(200, {"ok": True})
        if url.path == "/_fake/requests" and method == "GET":
            return self.answer_json(200, fake.recorded())
        if url.path == "/_fake/hang-ups" and method == "GET":
            with fake.lock:
                hang_ups = list(fake.hang_ups)
            return self.answer_json(200, hang_ups)
        fake.record({"method": method, "path": url.path, "query": url.query,
                     "headers": {k.lower(): v for k, v in self.headers.items()}, "body": self.body()})
        handler = fake.route(method, url.path)
        if handler is None:
            return self.answer_json(404, {"error": {"message": "no such path", "code": "not_found"}})
        handler(self, fake)

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")


def main(route_factories):
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    ca, pem, key = make_authority(args.dir, args.host)
    server = ThreadingHTTPServer((args.host, 0), Request)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(pem, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    server.fake = Fake(args.dir, "https://{}:{}".format(args.host, port), route_factories)
    print(json.dumps({"port": port, "origin": server.fake.origin, "ca": ca}), flush=True)
    server.serve_forever()
