"""Whole-app test of the performance capture: the started program records its
own process tree, streams it live to curl on the loopback connection it hands
out, and keeps the samples after the recording stops until they are discarded."""

import json
import os
import subprocess
import unittest

from tarn_app import TarnApp, need_programs, wait_until


def thread_names(pid):
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm", encoding="utf-8") as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names


class PerformanceCapture(unittest.TestCase):
    def setUp(self):
        need_programs(self, "curl")
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        os.makedirs(self.app.env["TARN_HOME"], exist_ok=True)
        with open(os.path.join(self.app.env["TARN_HOME"], "config.json"), "w", encoding="utf-8") as f:
            json.dump({"performance": {"enabled": True}}, f)
        self.app.start()

    def test_a_recording_streams_live_to_curl_and_keeps_its_samples_after_it_stops(self):
        self.assertEqual(self.app.invoke("performance_status"),
                         (True, {"active": False, "generation": 0, "hasData": False}))
        self.assertEqual(self.app.invoke("performance_live_connection"), (True, None))
        self.assertEqual(self.app.invoke("performance_set_active", {"active": True}),
                         (True, {"active": True, "generation": 1, "hasData": False}))
        # The capture thread and the stream's thread, both cut to the kernel's 15 bytes.
        self.assertGreaterEqual(thread_names(self.app.process.pid).count("tarn-performanc"), 2)

        ok, credentials = self.app.invoke("performance_live_connection")
        self.assertTrue(ok, credentials)
        self.assertRegex(credentials["url"], r"^http://127\.0\.0\.1:\d+/v1/live$")
        header = f'header = "Authorization: Bearer {credentials["token"]}"\n'
        curl = subprocess.Popen(["curl", "--disable", "--config", "-", "--noproxy", "127.0.0.1", "--no-buffer",
                                 "--fail", "--silent", "--show-error", credentials["url"]],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(curl.kill)
        curl.stdin.write(header.encode())
        curl.stdin.close()
        self.assertEqual(curl.stdout.readline(), b": ready\n")
        self.assertEqual(curl.stdout.readline(), b"\n")
        self.assertEqual(curl.stdout.readline(), b"event: metrics\n")
        data = curl.stdout.readline()
        self.assertTrue(data.startswith(b"data: "), data)
        metrics = json.loads(data[len(b"data: "):])
        self.assertEqual(metrics["schema_version"], 1)
        self.assertGreaterEqual(metrics["linux"]["desktop_processes"], 1)
        self.assertIsNotNone(metrics["linux"]["host_cpu_total_ticks"])

        # A wrong token is refused.
        refused = subprocess.run(["curl", "--silent", "--noproxy", "127.0.0.1", "--output", "/dev/null",
                                  "--write-out", "%{http_code}", "-H", "Authorization: Bearer nope",
                                  credentials["url"]], capture_output=True, timeout=30)
        self.assertEqual(refused.stdout, b"403")

        # Stopping closes the stream; the samples stay for export or discard.
        self.assertEqual(self.app.invoke("performance_set_active", {"active": False}),
                         (True, {"active": False, "generation": 1, "hasData": True}))
        curl.stdout.read()
        self.assertIsNotNone(curl.wait(timeout=10))
        self.assertEqual(self.app.invoke("performance_live_connection"), (True, None))
        self.assertEqual(self.app.invoke("performance_discard", {"generation": 0}),
                         (False, "Stop recording before discarding, or reload the current capture"))
        self.assertEqual(self.app.invoke("performance_discard", {"generation": 1}),
                         (True, {"active": False, "generation": 1, "hasData": False}))
        self.assertTrue(wait_until(lambda: thread_names(self.app.process.pid).count("tarn-performanc") == 0))


if __name__ == "__main__":
    unittest.main()
