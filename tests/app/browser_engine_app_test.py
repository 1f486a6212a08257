"""Whole-app test of the browser engine's install from a local release server
publishing the build's own signed release: the settings row shows the progress
and the new version, "current" is switched, an archive that fails its
checksum leaves it as it was, and Cancel ends a download the server trickles."""

import base64
import http.server
import json
import os
import socket
import threading
import unittest

from selenium.webdriver.common.by import By

from tarn_app import TarnApp, wait_until
from workspace_app_test import Window

MANIFEST = "/downloads/engine/browser-engine-manifest-linux-x64.json"
ARCHIVE = "/downloads/engine/engine-linux-x64.tar.gz"
# The build's release, signed with its development key.
PUBLISHED = os.environ["TARN_ENGINE_PUBLISHED"]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def published(name):
    return read(os.path.join(PUBLISHED, name))


class ReleaseServer(http.server.ThreadingHTTPServer):
    """Serves fixed bodies; the archive waits while `gate` is clear, and the
    body of the path in `trickle` goes out a byte at a time."""

    def __init__(self, bound=None):
        """`bound`: a socket already bound (and not yet listening) to serve on."""
        self.bodies = {}
        self.asked = []
        self.trickle = None
        self.gate = threading.Event()
        self.gate.set()
        self.closing = threading.Event()
        super().__init__(("127.0.0.1", 0), Handler, bind_and_activate=bound is None)
        if bound is not None:
            self.socket.close()
            self.socket = bound
            self.server_address = bound.getsockname()
            self.server_activate()
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self.server_address[1]}{path}"

    def publish(self, archive=None):
        """The build's release, or its signed manifest over another archive."""
        name = os.path.basename(MANIFEST)
        self.bodies = {MANIFEST: published(name), MANIFEST + ".sig": published(name + ".sig"),
                       ARCHIVE: archive or published(os.path.basename(ARCHIVE))}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.asked.append(self.path)
        if self.path == ARCHIVE:
            self.server.gate.wait(60)
        body = self.server.bodies.get(self.path)
        self.send_response(200 if body is not None else 404)
        self.send_header("Content-Length", str(len(body or b"")))
        self.end_headers()
        if self.path != self.server.trickle:
            self.wfile.write(body or b"")
            return
        # The server's pace, until the client hangs up or the server closes.
        for i in range(len(body)):
            if self.server.closing.wait(0.25):
                return
            try:
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
            except OSError:
                return

    def log_message(self, *args):
        pass


class BrowserEngineInstall(unittest.TestCase):
    def open_engine_row(self):
        """Starts the app on a release server publishing the build's release;
        answers the server and the window showing the settings row."""
        server = ReleaseServer()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        self.addCleanup(server.closing.set)
        self.addCleanup(server.gate.set)
        server.publish()
        w = self.open_settings_row(server.url(MANIFEST))
        w.find("[data-engine-status]", "Not installed")
        return server, w

    def open_settings_row(self, manifest_url):
        """Starts the app reading its engine manifest at `manifest_url` and
        opens Settings on the Browser engine row."""
        self.app = TarnApp(extra_env={"TARN_ENGINE_MANIFEST_URL": manifest_url,
                                      "TARN_ENGINE_PUBLIC_KEY": base64.b64encode(
                                          published("dev-key/engine.pub")).decode()})
        self.addCleanup(self.app.stop)
        self.app.start()
        w = Window(self.app)
        w.click('.primary-bar [aria-label="Settings"]')
        w.click("nav button", "Browser & access")
        w.click('[role="tab"]', "Browser engine")
        return w

    def test_the_settings_row_installs_the_builds_release_and_keeps_it_over_a_bad_archive(self):
        version = json.loads(published(os.path.basename(MANIFEST)))["version"]
        server, w = self.open_engine_row()
        current = os.path.join(self.app.env["TARN_HOME"], "engine", "current")

        server.gate.clear()
        w.click("[data-engine-row] button", "Download")
        w.wait_attribute('[data-engine-row] [role="progressbar"]', "aria-label", "Preparing…")
        w.wait_enabled("[data-engine-row] button", False, "Download")
        server.gate.set()
        w.find("[data-engine-status]", f"Installed ({version})")
        self.assertEqual(os.readlink(current), f"release-{version}")
        self.assertEqual(published(f"release-{version}/tarn-browser-host"),
                         read(os.path.join(current, "tarn-browser-host")))
        self.assertFalse(self.app.driver.find_elements(By.CSS_SELECTOR, '[data-engine-row] [role="progressbar"]'))

        archive = bytearray(published(os.path.basename(ARCHIVE)))
        archive[-1] ^= 0xFF
        server.publish(bytes(archive))
        w.click("[data-engine-row] button", "Download again")
        w.find('[data-engine-row] [role="alert"]',
               "the download does not match its published checksum, so it was thrown away")
        self.assertEqual(os.readlink(current), f"release-{version}")
        w.find("[data-engine-status]", f"Installed ({version})")
        self.assertTrue(wait_until(lambda: not os.path.exists(
            os.path.join(self.app.env["TARN_HOME"], "engine", "downloads", "engine.tar.gz.part"))))

    def test_an_offline_download_says_so_plainly_and_the_next_one_installs(self):
        version = json.loads(published(os.path.basename(MANIFEST)))["version"]
        # Bound but not listening: the address refuses connections, as when offline, until it serves.
        bound = socket.socket()
        bound.bind(("127.0.0.1", 0))
        port = bound.getsockname()[1]
        w = self.open_settings_row(f"http://127.0.0.1:{port}{MANIFEST}")
        w.click("[data-engine-row] button", "Download")
        w.find('[data-engine-row] [role="alert"]', f"could not connect to 127.0.0.1:{port} to download the engine; "
               "check that this computer is online, then try again")

        server = ReleaseServer(bound)
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        server.publish()
        w.click("[data-engine-row] button", "Download")
        w.find("[data-engine-status]", f"Installed ({version})")
        self.assertFalse(self.app.driver.find_elements(By.CSS_SELECTOR, '[data-engine-row] [role="alert"]'))

    def test_cancel_ends_a_trickled_download_and_the_next_install_runs(self):
        version = json.loads(published(os.path.basename(MANIFEST)))["version"]
        server, w = self.open_engine_row()
        server.trickle = ARCHIVE
        w.click("[data-engine-row] button", "Download")
        self.assertTrue(wait_until(lambda: ARCHIVE in server.asked))
        w.click("[data-engine-row] button", "Cancel")
        w.find('[data-engine-row] [role="alert"]', "the engine install was cancelled")
        w.find("[data-engine-status]", "Not installed")
        self.assertFalse(self.app.driver.find_elements(By.CSS_SELECTOR, '[data-engine-row] [role="progressbar"]'))
        self.assertFalse(os.path.exists(
            os.path.join(self.app.env["TARN_HOME"], "engine", "downloads", "engine.tar.gz.part")))

        server.trickle = None
        w.click("[data-engine-row] button", "Download")
        w.find("[data-engine-status]", f"Installed ({version})")


if __name__ == "__main__":
    unittest.main()
