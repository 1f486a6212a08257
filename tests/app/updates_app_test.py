"""Whole-app test of self-update: the app, started as an AppImage and pointed
at the fake update service, is checked by hand from Settings › Updates, finds
a newer release, downloads it, verifies its minisign signature made here with
a key of this test, and puts it in place of the AppImage file."""

import base64
import json
import os
import shutil
import ssl
import stat
import subprocess
import sys
import tempfile
import unittest
import urllib.request

from agents_app_test import FAKES
from bots_app_test import end_process
from tarn_app import TarnApp, need_programs
from workspace_app_test import Window


class UpdateFromSettings(unittest.TestCase):
    def setUp(self):
        need_programs(self, "minisign")
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="tarn-update-"))
        self.addCleanup(shutil.rmtree, self.root, True)
        keys = os.path.join(self.root, "keys")
        os.makedirs(keys)
        subprocess.run(["minisign", "-G", "-W", "-p", f"{keys}/key.pub", "-s", f"{keys}/key.sec"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        releases = os.path.join(self.root, "releases")
        os.makedirs(releases)
        self.release = os.urandom(256 * 1024)
        with open(f"{releases}/Tarn-9.0.0.AppImage", "wb") as f:
            f.write(self.release)
        subprocess.run(["minisign", "-S", "-s", f"{keys}/key.sec", "-m", f"{releases}/Tarn-9.0.0.AppImage",
                        "-x", f"{releases}/Tarn-9.0.0.AppImage.sig"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(f"{releases}/Tarn-9.0.0.AppImage.sig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        with open(f"{keys}/key.pub", "rb") as f:
            pubkey = base64.b64encode(f.read()).decode()

        fake = subprocess.Popen([sys.executable, os.path.join(FAKES, "updates", "fake_update_server.py"),
                                 "--dir", os.path.join(self.root, "fake")],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(end_process, fake)
        started = json.loads(fake.stdout.readline())
        origin = started["origin"]
        manifest = {"version": "9.0.0", "notes": "Everything is faster.",
                    "platforms": {"linux-x86_64": {"url": f"{origin}/releases/Tarn-9.0.0.AppImage",
                                                   "signature": signature}}}
        self.set_fake(origin, started["ca"], {"release_dir": releases,
                                              "check": {"manifest": manifest},
                                              "download": {"mode": "slow", "chunks": 50, "pause": 0.01}})
        # The running copy's AppImage: a file of its own, replaced by the install.
        self.appimage = os.path.join(self.root, "Tarn.AppImage")
        with open(self.appimage, "wb") as f:
            f.write(b"the old AppImage")
        os.chmod(self.appimage, 0o755)
        self.app = TarnApp(extra_env={
            "APPIMAGE": self.appimage,
            "TARN_TEST_CA_FILE": started["ca"],
            "TARN_TEST_UPDATE_ENDPOINT": origin + "/api/update/{{target}}/{{arch}}/{{current_version}}?channel=stable",
            "TARN_UPDATER_PUBLIC_KEY": pubkey,
        })
        self.addCleanup(self.app.stop)

    @staticmethod
    def set_fake(origin, ca, settings):
        request = urllib.request.Request(origin + "/_fake/set", data=json.dumps(settings).encode(), method="POST")
        with urllib.request.urlopen(request, context=ssl.create_default_context(cafile=ca), timeout=10) as answer:
            assert answer.status == 200

    def test_check_now_finds_the_release_and_the_install_replaces_the_appimage(self):
        self.app.start()
        w = Window(self.app)
        w.click('.primary-bar [aria-label="Settings"]')
        w.click("nav button", "Updates")
        w.wait_text("[data-update-status]", "Tarn has not checked for updates yet.")
        w.click("#settings-updates button", "Check now")
        w.wait_text("[data-update-status]", "Version 9.0.0 is available.")
        w.wait_text("[data-update-notes] p", "Everything is faster.")
        w.click("#settings-updates button", "Update to 9.0.0")
        w.wait_text("[data-update-status]", "Version 9.0.0 is installed. Restart Tarn to start it.", timeout=60)
        with open(self.appimage, "rb") as f:
            self.assertEqual(f.read(), self.release)
        self.assertTrue(os.stat(self.appimage).st_mode & stat.S_IXUSR)
        self.assertEqual(sorted(os.listdir(self.root)), ["Tarn.AppImage", "fake", "keys", "releases"])
        ok, status = self.app.invoke("get_update_status")
        self.assertTrue(ok, status)
        self.assertEqual(status["phase"], {"kind": "readyToRestart", "version": "9.0.0"})
        self.assertIsNotNone(status["checkedAt"])


if __name__ == "__main__":
    unittest.main()
