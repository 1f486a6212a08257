"""Whole-app test of the SSH host commands from the real window: a host is
saved, listed with its status, probed through `ssh` (a stand-in that runs the
remote command here, on a "host" whose `uname` says it is no Linux) and
removed."""

import os
import stat
import unittest

from tarn_app import TarnApp, wait_until
from workspace_app_test import Window

UNSUPPORTED = "Tarn Server requires Linux on x86-64 or ARM64. Check that the SSH login shell is quiet."


class RemoteHosts(unittest.TestCase):
    def setUp(self):
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        bin_dir = os.path.join(self.app.root, "bin")
        os.makedirs(bin_dir)
        scripts = {
            "ssh": '#!/bin/sh\nfor last; do :; done\nexec sh -c "$last"\n',
            "uname": "#!/bin/sh\necho 'Darwin arm64'\n",
        }
        for name, text in scripts.items():
            path = os.path.join(bin_dir, name)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            os.chmod(path, stat.S_IRWXU)
        self.app.env["PATH"] = bin_dir + ":/usr/bin:/bin"
        self.app.start()

    def test_save_list_probe_and_remove_a_host(self):
        # With no host yet, the Remote view has the window's main area to itself.
        w = Window(self.app)
        w.click(".primary-bar .view-button", "Remote")
        w.find(".remote-workspace .empty-text", "Add an SSH host to start.")
        widths = lambda: self.app.driver.execute_script(  # noqa: E731
            "const r = document.querySelector('.remote-workspace').getBoundingClientRect();"
            "const local = document.querySelector('main.workspace').getBoundingClientRect();"
            "return [r.width, local.width];")
        self.assertTrue(wait_until(lambda: widths()[0] > 600 and widths()[1] == 0, timeout=15), widths())

        ok, host = self.app.invoke("remote_host_save",
                                   {"id": None, "label": " Build box ", "alias": "buildbox", "serverDirectory": None})
        self.assertTrue(ok, host)
        self.assertEqual(host["label"], "Build box")
        self.assertEqual((host["status"], host["connectionDetail"]), ("offline", None))

        ok, answer = self.app.invoke("remote_host_probe", {"id": host["id"]})
        self.assertEqual((ok, answer), (False, UNSUPPORTED))
        ok, hosts = self.app.invoke("remote_hosts")
        self.assertTrue(ok, hosts)
        self.assertEqual([(h["alias"], h["status"], h["connectionDetail"]) for h in hosts],
                         [("buildbox", "unsupported", UNSUPPORTED)])

        self.assertEqual(self.app.invoke("remote_host_remove", {"id": host["id"]}), (True, True))
        self.assertEqual(self.app.invoke("remote_hosts"), (True, []))
        self.assertEqual(self.app.invoke("remote_checkouts"), (True, []))


if __name__ == "__main__":
    unittest.main()
