"""Whole-app test of the browser engine's install from a local release server:
the settings row shows the progress and the new version, "current" is
switched, and a release whose archive fails its checksum leaves it as it was."""

import base64
import hashlib
import http.server
import io
import json
import os
import tarfile
import threading
import unittest

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from selenium.webdriver.common.by import By

from tarn_app import TarnApp, wait_until
from workspace_app_test import Window

MANIFEST = "/downloads/engine/browser-engine-manifest-linux-x64.json"
ARCHIVE = "/downloads/engine/engine-linux-x64.tar.gz"


def b64(data):
    return base64.b64encode(data).decode()


class Signer:
    """A minisign key pair: prehashed signatures and the public-key file."""

    def __init__(self):
        self.key = Ed25519PrivateKey.generate()
        self.id = os.urandom(8)

    def setting(self):
        public = self.key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        return b64(f"untrusted comment: minisign public key\n{b64(b'Ed' + self.id + public)}\n".encode())

    def sign(self, message):
        signature = self.key.sign(hashlib.blake2b(message).digest())
        comment = "timestamp:1766000000"
        glob = self.key.sign(signature + comment.encode())
        return b64((f"untrusted comment: signature from minisign secret key\n{b64(b'ED' + self.id + signature)}\n"
                    f"trusted comment: {comment}\n{b64(glob)}\n").encode())


def engine_archive(version):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz") as tar:
        for name, data, mode in (("engine.json", json.dumps({"version": version, "protocol": 3}).encode(), 0o644),
                                 ("tarn-browser-host", b"#!/bin/sh\nexit 1\n", 0o755)):
            info = tarfile.TarInfo(name)
            info.size, info.mode = len(data), mode
            tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


class ReleaseServer(http.server.ThreadingHTTPServer):
    """Serves fixed bodies; the archive waits while `gate` is clear."""

    def __init__(self):
        self.bodies = {}
        self.gate = threading.Event()
        self.gate.set()
        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self.server_address[1]}{path}"

    def publish(self, signer, version, checksum=None):
        archive = engine_archive(version)
        manifest = json.dumps({"cef": "156.0", "archive": "engine-linux-x64.tar.gz", "size": len(archive),
                               "version": version, "platform": "linux-x64", "protocol": 3,
                               "sha256": checksum or hashlib.sha256(archive).hexdigest()}).encode()
        self.bodies = {MANIFEST: manifest, MANIFEST + ".sig": signer.sign(manifest).encode(), ARCHIVE: archive}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == ARCHIVE:
            self.server.gate.wait(60)
        body = self.server.bodies.get(self.path)
        self.send_response(200 if body is not None else 404)
        self.send_header("Content-Length", str(len(body or b"")))
        self.end_headers()
        self.wfile.write(body or b"")

    def log_message(self, *args):
        pass


class BrowserEngineInstall(unittest.TestCase):
    def test_the_settings_row_installs_a_signed_release_and_keeps_it_over_a_bad_one(self):
        signer = Signer()
        server = ReleaseServer()
        self.addCleanup(server.shutdown)
        self.addCleanup(server.gate.set)
        server.publish(signer, "2.0")
        self.app = TarnApp(extra_env={"TARN_ENGINE_MANIFEST_URL": server.url(MANIFEST),
                                      "TARN_ENGINE_PUBLIC_KEY": signer.setting()})
        self.addCleanup(self.app.stop)
        self.app.start()
        current = os.path.join(self.app.env["TARN_HOME"], "engine", "current")
        w = Window(self.app)
        w.click('.primary-bar [aria-label="Settings"]')
        w.click("nav button", "Browser & access")
        w.click('[role="tab"]', "Browser engine")
        w.find("[data-engine-status]", "Not installed")

        server.gate.clear()
        w.click("[data-engine-row] button", "Download")
        bar = w.find('[data-engine-row] [role="progressbar"]')
        self.assertEqual(bar.get_attribute("aria-label"), "Preparing…")
        self.assertFalse(w.find("[data-engine-row] button", "Download").is_enabled())
        server.gate.set()
        w.find("[data-engine-status]", "Installed (2.0)")
        self.assertEqual(os.readlink(current), "release-2.0")
        self.assertFalse(self.app.driver.find_elements(By.CSS_SELECTOR, '[data-engine-row] [role="progressbar"]'))

        server.publish(signer, "2.1", checksum="0" * 64)
        w.click("[data-engine-row] button", "Download again")
        w.find('[data-engine-row] [role="alert"]',
               "the download does not match its published checksum, so it was thrown away")
        self.assertEqual(os.readlink(current), "release-2.0")
        w.find("[data-engine-status]", "Installed (2.0)")
        self.assertTrue(wait_until(lambda: not os.path.exists(
            os.path.join(self.app.env["TARN_HOME"], "engine", "downloads", "engine.tar.gz.part"))))


if __name__ == "__main__":
    unittest.main()
