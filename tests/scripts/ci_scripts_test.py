"""The CI scripts' own choices: the test step's gate and the build's job count."""

import os
import subprocess
import tempfile
import unittest

CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GIB_KIB = 1024 * 1024


def sourced(script, call, env=None):
    """Runs CALL in bash after sourcing scripts/SCRIPT; answers (status, stdout, stderr)."""
    ran = subprocess.run(["bash", "-c", f'set -euo pipefail; source scripts/{script}; {call}'],
                         cwd=CHECKOUT, capture_output=True, text=True, env={**os.environ, **(env or {})},
                         timeout=60)
    return ran.returncode, ran.stdout.strip(), ran.stderr


class TestGate(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.log = os.path.join(self.folder.name, "tests.log")
        self.reports = os.path.join(self.folder.name, "reports")
        os.mkdir(self.reports)

    def tearDown(self):
        self.folder.cleanup()

    def gate(self, status):
        return sourced("ci_gate", f'test_gate {status} "{self.log}" "{self.reports}"')

    def test_the_step_fails_on_a_missing_or_empty_log_whatever_ctest_answered(self):
        for log in (None, ""):
            with self.subTest(log=log):
                if log is not None:
                    open(self.log, "w").close()
                status, _, err = self.gate(0)
                self.assertEqual(status, 1)
                self.assertIn("the test step wrote no log at " + self.log, err)

    def test_the_log_and_the_reports_decide_beside_ctests_status(self):
        cases = [
            # (log text, a report file, ctest's status, the step's status, what it says)
            ("100% tests passed\n", False, 0, 0, ""),
            ("72% tests passed\n", False, 8, 8, ""),
            ("==1==ERROR: AddressSanitizer: heap-use-after-free\n", False, 0, 1, "a sanitizer reported a fault"),
            ("x.cpp:3:7: runtime error: signed integer overflow\n", False, 0, 1, "a sanitizer reported a fault"),
            ("100% tests passed\n", True, 0, 1, "a sanitized tarn-ide reported a fault"),
        ]
        for text, report, ctest, expected, said in cases:
            with self.subTest(text=text, report=report):
                with open(self.log, "w") as f:
                    f.write(text)
                path = os.path.join(self.reports, "asan.123")
                if report:
                    with open(path, "w") as f:
                        f.write("==123==ERROR: AddressSanitizer: stack-overflow\n")
                elif os.path.exists(path):
                    os.remove(path)
                status, _, err = self.gate(ctest)
                self.assertEqual(status, expected)
                self.assertIn(said, err)


class TestBuildJobs(unittest.TestCase):
    """The job count reads the control group's memory limit, v2 or v1, up to the group's root."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.root = self.folder.name

    def tearDown(self):
        self.folder.cleanup()

    def write(self, path, text):
        path = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def limit_kib(self):
        env = {"TARN_CGROUP_ROOT": os.path.join(self.root, "fs"), "TARN_SELF_CGROUP": os.path.join(self.root, "self")}
        status, out, err = sourced("machine_env", "cgroup_memory_kib", env)
        self.assertEqual(status, 0, err)
        jobs = {}
        for preset in ("default", "asan"):
            status, count, err = sourced("machine_env", f"build_jobs {preset}", env)
            self.assertEqual(status, 0, err)
            jobs[preset] = int(count)
        return (int(out) if out else None), jobs

    def test_a_six_gib_group_on_eight_cores_builds_with_at_most_three_jobs(self):
        six, twelve = 6 * GIB_KIB * 1024, 12 * GIB_KIB * 1024
        layouts = [
            ("v2, its own group", "0::/ci/job\n", {"fs/ci/job/memory.max": f"{six}\n", "fs/ci/memory.max": "max\n"}),
            ("v2, a parent's", "0::/ci/job\n", {"fs/ci/job/memory.max": "max\n", "fs/ci/memory.max": f"{six}\n"}),
            # Two limits on the way to the root: the tighter holds, wherever it sits.
            ("v2, its own under a looser parent's", "0::/ci/job\n",
             {"fs/ci/job/memory.max": f"{six}\n", "fs/ci/memory.max": f"{twelve}\n"}),
            ("v2, a parent's over its own looser one", "0::/ci/job\n",
             {"fs/ci/job/memory.max": f"{twelve}\n", "fs/ci/memory.max": f"{six}\n"}),
            ("v1 and v2, the tighter in v1", "4:memory:/docker/abc\n0::/ci\n",
             {"fs/memory/docker/abc/memory.limit_in_bytes": f"{six}\n", "fs/ci/memory.max": f"{twelve}\n"}),
            ("v2, inside its namespace", "0::/\n", {"fs/memory.max": f"{six}\n"}),
            ("v1", "4:memory:/docker/abc\n1:cpu:/\n0::/\n",
             {"fs/memory/docker/abc/memory.limit_in_bytes": f"{six}\n",
              "fs/memory/memory.limit_in_bytes": "9223372036854771712\n"}),
        ]
        for name, own, files in layouts:
            with self.subTest(name):
                self.folder.cleanup()
                os.makedirs(self.root)
                self.write("self", own)
                for path, text in files.items():
                    self.write(path, text)
                limit, jobs = self.limit_kib()
                self.assertEqual(limit, 6 * GIB_KIB)
                self.assertLessEqual(jobs["default"], 3)
                self.assertLessEqual(jobs["asan"], 2)
        for preset, jobs in (("default", "3"), ("asan", "1")):
            status, out, _ = sourced("machine_env", f"jobs_within 8 {6 * GIB_KIB} $(job_memory_mib {preset})")
            self.assertEqual((status, out), (0, jobs))

    def test_no_limit_leaves_the_machines_memory_and_cores(self):
        self.write("self", "0::/user.slice\n4:memory:/\n")
        self.write("fs/user.slice/memory.max", "max\n")
        self.write("fs/memory/memory.limit_in_bytes", "9223372036854771712\n")
        self.assertEqual(self.limit_kib()[0], None)
        cases = ((8, 64 * GIB_KIB, 1843, 9), (2, 64 * GIB_KIB, 3072, 3), (16, 8 * GIB_KIB, 1843, 4),
                 (16, 8 * GIB_KIB, 3072, 2), (4, GIB_KIB, 1843, 1))
        for cores, kib, mib, jobs in cases:
            with self.subTest(cores=cores, kib=kib, mib=mib):
                self.assertEqual(sourced("machine_env", f"jobs_within {cores} {kib} {mib}")[1], str(jobs))


if __name__ == "__main__":
    unittest.main()
