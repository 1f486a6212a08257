"""Whole-app test of self-update: the app, started as an AppImage and pointed
at the fake update service, is checked by hand from Settings › Updates, finds
a newer release, downloads it, verifies its minisign signature made here with
a key of this test, and puts it in place of the AppImage file; "Restart Tarn"
then ends it and starts the file it put there."""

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
from tarn_app import TARN_IDE, TarnApp, kill_processes_under, need_programs, process_gone, wait_until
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
        self.releases = os.path.join(self.root, "releases")
        os.makedirs(self.releases)
        with open(f"{keys}/key.pub", "rb") as f:
            self.pubkey = base64.b64encode(f.read()).decode()
        self.fake = subprocess.Popen([sys.executable, os.path.join(FAKES, "updates", "fake_update_server.py"),
                                      "--dir", os.path.join(self.root, "fake")],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(end_process, self.fake)
        started = json.loads(self.fake.stdout.readline())
        self.origin, self.ca = started["origin"], started["ca"]
        # The running copy's AppImage: a file of its own, replaced by the install.
        self.appimage = os.path.join(self.root, "Tarn.AppImage")
        self.keys = keys

    def serve(self, release):
        """Signs `release` as version 9.0.0 and has the fake offer it, sent in paced pieces."""
        path = f"{self.releases}/Tarn-9.0.0.AppImage"
        with open(path, "wb") as f:
            f.write(release)
        subprocess.run(["minisign", "-S", "-s", f"{self.keys}/key.sec", "-m", path, "-x", f"{path}.sig"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(f"{path}.sig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        manifest = {"version": "9.0.0", "notes": "Everything is faster.",
                    "platforms": {"linux-x86_64": {"url": f"{self.origin}/releases/Tarn-9.0.0.AppImage",
                                                   "signature": signature}}}
        self.set_fake(self.origin, self.ca, {"release_dir": self.releases,
                                             "check": {"manifest": manifest},
                                             "download": {"mode": "slow", "chunks": 50, "pause": 0.01}})

    def make_app(self, appimage, program=None):
        with open(self.appimage, "wb") as f:
            f.write(appimage)
        os.chmod(self.appimage, 0o755)
        env = {
            "APPIMAGE": self.appimage,
            "TARN_TEST_CA_FILE": self.ca,
            "TARN_TEST_UPDATE_ENDPOINT":
                self.origin + "/api/update/{{target}}/{{arch}}/{{current_version}}?channel=stable",
            "TARN_UPDATER_PUBLIC_KEY": self.pubkey,
        }
        self.app = TarnApp(extra_env=env, program=program)
        self.addCleanup(self.app.stop)
        return self.app

    def install_from_settings(self):
        """Checks and installs from Settings › Updates; gives the window."""
        w = Window(self.app)
        w.click('.primary-bar [aria-label="Settings"]')
        w.click("nav button", "Updates")
        w.wait_text("[data-update-status]", "Tarn has not checked for updates yet.")
        w.click("#settings-updates button", "Check now")
        w.wait_text("[data-update-status]", "Version 9.0.0 is available.")
        w.wait_text("[data-update-notes] p", "Everything is faster.")
        w.click("#settings-updates button", "Update to 9.0.0")
        w.wait_text("[data-update-status]", "Version 9.0.0 is installed. Restart Tarn to start it.", timeout=60)
        return w

    @staticmethod
    def set_fake(origin, ca, settings):
        request = urllib.request.Request(origin + "/_fake/set", data=json.dumps(settings).encode(), method="POST")
        with urllib.request.urlopen(request, context=ssl.create_default_context(cafile=ca), timeout=10) as answer:
            assert answer.status == 200

    def test_check_now_finds_the_release_and_the_install_replaces_the_appimage(self):
        release = os.urandom(256 * 1024)
        self.serve(release)
        self.make_app(b"the old AppImage").start()
        self.install_from_settings()
        with open(self.appimage, "rb") as f:
            self.assertEqual(f.read(), release)
        self.assertTrue(os.stat(self.appimage).st_mode & stat.S_IXUSR)
        self.assertEqual(sorted(os.listdir(self.root)), ["Tarn.AppImage", "fake", "keys", "releases"])
        ok, status = self.app.invoke("get_update_status")
        self.assertTrue(ok, status)
        self.assertEqual(status["phase"], {"kind": "readyToRestart", "version": "9.0.0"})
        self.assertIsNotNone(status["checkedAt"])

    def test_restart_ends_the_app_and_starts_the_installed_appimage(self):
        tarn_ide = os.path.realpath(shutil.which(TARN_IDE) or TARN_IDE)
        need_programs(self, tarn_ide)
        mount = os.path.dirname(tarn_ide)
        starts = os.path.join(self.root, "starts")

        def appimage(copy):
            # What an AppImage's runtime does: names the image and its mount
            # folder, then runs the program inside. Each start is written down.
            return (f'#!/bin/sh\necho "{copy} $$ $#" >> \'{starts}\'\n'
                    f'export APPIMAGE=\'{self.appimage}\' APPDIR=\'{mount}\'\n'
                    f'exec \'{tarn_ide}\' "$@"\n').encode()

        self.serve(appimage("new"))
        app = self.make_app(appimage("old"), program=self.appimage)
        # The new copy, and a terminal daemon if one started, are no children of this test.
        self.addCleanup(kill_processes_under, app.env["TARN_HOME"])
        app.start()
        w = self.install_from_settings()
        w.click("#settings-updates button", "Restart Tarn")
        w.dialog("Restart Tarn now?")
        w.click_closing('[role="dialog"] button', "Restart")

        # The old copy ends as a quit does, and its end starts the new file with no arguments.
        self.assertEqual(app.wait_exit(timeout=60), 0, app.stderr())

        def new_copy():
            with open(starts, encoding="ascii") as f:
                lines = [line.split() for line in f]
            return next((int(pid) for copy, pid, args in lines if copy == "new" and args == "0"), None)
        pid = wait_until(new_copy, timeout=30)
        with open(starts, encoding="ascii") as f:
            self.assertEqual(f.readline().split(), ["old", str(app.process.pid), "0"])
        self.assertNotEqual(pid, app.process.pid)

        # Its window comes up: a fresh copy, one that can update itself, that has not checked yet.
        app.follow_restart(pid)
        self.assertFalse(process_gone(pid))
        ok, status = app.invoke("get_update_status")
        self.assertTrue(ok, status)
        self.assertEqual((status["phase"], status["checkedAt"]), ({"kind": "idle"}, None))
        w = Window(app)
        w.click('.primary-bar [aria-label="Settings"]')
        w.click("nav button", "Updates")
        w.wait_text("[data-update-status]", "Tarn has not checked for updates yet.")


if __name__ == "__main__":
    unittest.main()
