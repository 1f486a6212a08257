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


# A project of tests that fail in the ways CI's tests fail, each until its own
# try: a GoogleTest case, a whole-app unittest case, a Vitest case past its
# time in colour (as CI sets CI), one that crashes, one that always fails and
# one that always passes.
RETRY_PROJECT = r"""
cmake_minimum_required(VERSION 3.20)
project(retries NONE)
enable_testing()
function(fails_until name tries text)
  add_test(NAME ${name} COMMAND sh -c
    "n=$(($(cat \"$0\" 2>/dev/null || echo 0) + 1)); echo $n > \"$0\"; [ $n -ge ${tries} ] && exit 0; printf '${text}'; exit 1"
    ${CMAKE_BINARY_DIR}/${name}.tries)
endfunction()
fails_until(SshTerminal.RefusalsComeBeforeAnythingStarts 2
  "[ RUN      ] SshTerminal.RefusalsComeBeforeAnythingStarts\\n/src/terminal/ssh_desk_test_support.hpp:75: Failure\\nValue of: inspected\\n  Actual: false\\nExpected: true\\nTarn Server did not confirm the operation in time.\\n[  FAILED  ] SshTerminal.RefusalsComeBeforeAnythingStarts (8012 ms)\\n")
fails_until(app.team 9
  "F\\n======\\nFAIL: test_rows (team_app_test.Team.test_rows)\\n------\\nTraceback (most recent call last):\\nAssertionError: 2 != 3\\n")
fails_until(ui.vitest 3
  " \\033[31mFAIL\\033[39m  src/terminal/flood.test.ts > the screen writer > floods\\n\\033[31mError: Test timed out in 20000ms.\\nIf this is a long-running test, pass a timeout value.\\033[39m\\n")
add_test(NAME crashes COMMAND sh -c "[ -e \"$0\" ] || { touch \"$0\"; kill -SEGV $$; }" ${CMAKE_BINARY_DIR}/crashes.tries)
add_test(NAME passes COMMAND true)
"""


class TestRetries(unittest.TestCase):
    """The step's table of every test that needed more than one try, read from real ctest's log."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        source = os.path.join(cls.folder.name, "project")
        build = os.path.join(cls.folder.name, "build")
        os.mkdir(source)
        with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
            f.write(RETRY_PROJECT)
        subprocess.run(["cmake", "-S", source, "-B", build], check=True, capture_output=True, timeout=120)
        cls.log = os.path.join(cls.folder.name, "tests.log")
        cls.reports = os.path.join(cls.folder.name, "reports")
        os.mkdir(cls.reports)
        cls.ctest = subprocess.run(["ctest", "--repeat", "until-pass:3", "--output-on-failure", "-j", "3",
                                    "--output-log", cls.log], cwd=build, capture_output=True, timeout=120).returncode

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_each_retried_test_is_named_with_its_tries_and_its_first_failure(self):
        status, out, err = sourced("ci_gate", f'test_retries "{self.log}"')
        self.assertEqual(status, 0, err)
        self.assertEqual([line.split("\t") for line in out.splitlines()], [
            ["SshTerminal.RefusalsComeBeforeAnythingStarts", "2", "passed",
             "ssh_desk_test_support.hpp:75: Value of: inspected Actual: false Expected: true "
             "Tarn Server did not confirm the operation in time."],
            ["app.team", "3", "failed", "FAIL: test_rows (team_app_test.Team.test_rows): AssertionError: 2 != 3"],
            ["crashes", "2", "passed", "Exception: SegFault"],
            ["ui.vitest", "3", "passed",
             "FAIL src/terminal/flood.test.ts > the screen writer > floods: Error: Test timed out in 20000ms."],
        ])

    def test_a_retried_test_fails_the_step_unless_it_is_a_known_timing_test(self):
        # Without the crash, which fails the step whatever the list says.
        log = os.path.join(self.folder.name, "no-crash.log")
        with open(self.log) as f, open(log, "w") as out:
            out.write(f.read().replace("Exception: SegFault", "Failed"))
        cases = [
            # (ctest's status, the known timing tests, the step's status, the tests said to fail it)
            (0, [], 1, ["SshTerminal.RefusalsComeBeforeAnythingStarts", "crashes", "ui.vitest"]),
            (0, ["ui.vitest", "crashes"], 1, ["SshTerminal.RefusalsComeBeforeAnythingStarts"]),
            (0, ["ui.vitest", "crashes", "SshTerminal.RefusalsComeBeforeAnythingStarts"], 0, []),
            (8, ["ui.vitest", "crashes", "SshTerminal.RefusalsComeBeforeAnythingStarts"], 8, []),
        ]
        for ctest, timing, expected, unforgiven in cases:
            with self.subTest(ctest=ctest, timing=timing):
                names = " ".join(f'"{name}"' for name in timing)
                status, out, err = sourced("ci_gate", f'test_gate {ctest} "{log}" "{self.reports}" {names}')
                self.assertEqual(status, expected, err)
                self.assertIn("ci: 4 tests needed more than one try:", out)
                self.assertRegex(out, r"\n  app\.team +3  failed   FAIL: test_rows ")
                said = [line.split()[1] for line in err.splitlines() if "is not a known timing test" in line]
                self.assertEqual(said, unforgiven)

    def test_a_crash_fails_the_step_though_a_later_try_passed(self):
        self.assertEqual(self.ctest, 8, "app.team failed every try")
        status, _, err = sourced("ci_gate", f'test_gate {self.ctest} "{self.log}" "{self.reports}"')
        self.assertEqual(status, 1)
        self.assertIn("a test crashed", err)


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
