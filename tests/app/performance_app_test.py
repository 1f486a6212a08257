"""Whole-app tests of the performance capture: the started program records its
own process tree, streams it live to curl on the loopback connection it hands
out, and keeps the samples after the recording stops until they are discarded;
from the window, the status bar records, the settings copy a command that
reads the stream, and the export goes through the real GTK save dialog."""

import json
import os
import select
import signal
import subprocess
import time
import unittest

from selenium.webdriver.common.by import By
from Xlib import X, XK, display, error
from Xlib.ext import xtest

from recording_app_test import RealInput
from tarn_app import TarnApp, need_programs, wait_until
from workspace_app_test import Window


PLAN_FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes", "plan_usage")


def thread_names(pid):
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm", encoding="utf-8") as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names


def clipboard_text(timeout=10.0):
    """The desktop clipboard's text, asked of its owner as any X program pastes it; None when it holds none."""
    d = display.Display(os.environ["DISPLAY"])
    try:
        window = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        into = d.intern_atom("TARN_TEST_PASTE")
        window.convert_selection(d.intern_atom("CLIPBOARD"), d.intern_atom("UTF8_STRING"), into, X.CurrentTime)
        d.flush()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            while d.pending_events():
                event = d.next_event()
                if event.type == X.SelectionNotify and event.requestor == window:
                    if event.property == X.NONE:
                        return None
                    return bytes(window.get_full_property(into, X.AnyPropertyType).value).decode()
            # Woken by the display connection as soon as the answer arrives.
            select.select([d], [], [], max(0.0, deadline - time.monotonic()))
        raise AssertionError("the clipboard's owner did not answer in time")
    finally:
        d.close()


def file_chooser(d):
    """The GTK file chooser window once it is shown (the screen has no window manager: it is a child of the root)."""
    role = d.intern_atom("WM_WINDOW_ROLE")

    def look():
        for window in d.screen().root.query_tree().children:
            try:
                named = window.get_full_property(role, X.AnyPropertyType)
                shown = window.get_attributes().map_state == X.IsViewable
            except error.BadWindow:
                continue  # gone since the tree was read
            if shown and named and bytes(named.value) == b"GtkFileChooserDialog":
                return window
        return None
    return wait_until(look, timeout=30)


def type_text(keys, text):
    """Types `text` with real key presses on the keyboard of `keys` (a RealInput), Shift held where a character
    needs it."""
    shift = keys.code("Shift_L")
    for char in text:
        name = {"/": "slash", ".": "period", "-": "minus", "_": "underscore"}.get(char, char)
        code, level = min(keys.d.keysym_to_keycodes(XK.string_to_keysym(name)), key=lambda found: found[1])
        if level:
            xtest.fake_input(keys.d, X.KeyPress, shift)
        xtest.fake_input(keys.d, X.KeyPress, code)
        xtest.fake_input(keys.d, X.KeyRelease, code)
        if level:
            xtest.fake_input(keys.d, X.KeyRelease, shift)
    keys.d.sync()


def clipboard_text_other_than(old):
    """A check for `wait_until`: the clipboard's text once it is no longer `old`."""
    def look():
        text = clipboard_text()
        return text if text not in (None, old) else None
    return look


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
        # The capture thread and the stream's thread, both cut to the kernel's 15 bytes; each names itself once it runs.
        wait_until(lambda: thread_names(self.app.process.pid).count("tarn-performanc") >= 2, timeout=10)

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


    def test_the_status_bar_records_the_copied_command_streams_and_the_report_is_saved_through_the_dialog(self):
        w = Window(self.app)
        bar = '[data-footer] [role="group"][aria-label="Performance capture"]'
        w.click(f"{bar} button", "Start recording")
        w.find(f"{bar} .performance-recording-word", "Recording")

        # The settings copy the live connection as a command line for a local agent.
        w.click('.primary-bar [aria-label="Settings"]')
        page = w.find("[data-settings-page]")
        page.find_element(By.CSS_SELECTOR, 'input[aria-label="Search settings…"]').send_keys("desempenho")
        w.click('[role="option"] strong', "Performance capture", within=page)
        w.click("#settings-performance button", "Copy live connection")
        w.find("#settings-performance p", "Live connection command copied")
        command = clipboard_text()
        ok, credentials = self.app.invoke("performance_live_connection")
        self.assertTrue(ok, credentials)
        self.assertEqual(command, "printf '%s\\n' 'header = \"Authorization: Bearer " + credentials["token"] + "\"' | "
                         "curl --disable --config - --noproxy 127.0.0.1 --no-buffer --fail --silent --show-error "
                         f'"{credentials["url"]}"')
        stream = subprocess.Popen(["sh", "-c", command], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  start_new_session=True)
        self.addCleanup(stream.wait)
        self.addCleanup(lambda: stream.poll() is None and os.killpg(stream.pid, signal.SIGKILL))
        self.assertEqual(stream.stdout.readline(), b": ready\n")
        self.assertEqual(stream.stdout.readline(), b"\n")
        # Four cycles streamed: the capture holds at least four samples.
        events = []
        while len(events) < 4:
            line = stream.stdout.readline()
            if not line:
                self.fail(stream.stderr.read())
            if line.startswith(b"event: "):
                events.append(line)
        self.assertEqual(set(events), {b"event: metrics\n"})
        # The settings fill the window: back to the workspace and its status bar.
        wait_until(lambda: self.app.driver.find_elements(By.XPATH, "//button[contains(., 'Back to workspace')]"))[0].click()

        # Stop and export: the real save dialog suggests a dated name and is answered with a path typed into it.
        folder = os.path.join(self.app.root, "reports")
        os.makedirs(folder)
        target = os.path.join(folder, "capture.json")
        keys = RealInput()
        self.addCleanup(keys.close)
        w.click(f"{bar} button", "Stop and export")
        chooser = file_chooser(keys.d)
        chooser.set_input_focus(X.RevertToParent, X.CurrentTime)
        keys.key("a", held=("Control_L",))
        keys.key("c", held=("Control_L",))
        self.assertRegex(wait_until(clipboard_text_other_than(command)), r"^tarn-performance-\d{8}T\d{6}Z\.json$")
        keys.key("a", held=("Control_L",))
        type_text(keys, target)
        keys.key("Return")
        w.find(".toast .toast-title", "Performance report saved")

        # Stopping closed the stream; the saved capture was discarded.
        stream.stdout.read()
        self.assertIsNotNone(stream.wait(timeout=10))
        self.assertEqual(self.app.invoke("performance_status"),
                         (True, {"active": False, "generation": 1, "hasData": False}))
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o600)
        self.assertEqual(os.listdir(folder), ["capture.json"])
        with open(target, encoding="utf-8") as f:
            text = f.read()
        report = json.loads(text)
        self.assertEqual(text, json.dumps(report, indent=2, ensure_ascii=False))
        self.assertEqual(list(report), ["schema_version", "tarn_version", "os", "arch", "exported_unix_ms", "samples",
                                        "ui_delays", "ui_observations"])
        self.assertEqual((report["schema_version"], report["os"], report["arch"]), (2, "linux", "x86_64"))
        times = [sample["unix_ms"] for sample in report["samples"]]
        self.assertGreaterEqual(len(times), 4)
        gaps = [b - a for a, b in zip(times, times[1:])]
        self.assertTrue(all(1500 <= gap <= 3000 for gap in gaps), gaps)
        # The desktop itself comes first in every sample's process list.
        self.assertEqual({sample["linux"]["processes"][0]["pid"] for sample in report["samples"]},
                         {self.app.process.pid})


class CaptureSwitch(unittest.TestCase):
    """The capture switch, ticked by the person's own click in a window that starts with it off, beside the plan
    limits of the fake `claude` and `codex`."""

    def setUp(self):
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        runs = os.path.join(self.app.root, "runs")
        os.makedirs(runs)
        self.app.env.update({"PATH": os.path.realpath(PLAN_FAKES) + ":" + self.app.env.get("PATH", "/usr/bin:/bin"),
                             "TARN_FAKE_PLAN_USAGE_RUNS": runs})
        self.app.start()
        self.w = Window(self.app)
        self.input = RealInput()
        self.addCleanup(self.input.close)

    def click_on_screen(self, css):
        x, y = self.app.driver.execute_script(
            "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return [r.left + r.width / 2 + window.screenX, r.top + r.height / 2 + window.screenY];", css)
        self.input.click(x, y)

    def test_ticking_the_switch_shows_the_status_bar_control_beside_the_plan_limits(self):
        w, d = self.w, self.app.driver
        plans = '[data-footer] [role="group"][aria-label="Plan limits"]'
        w.find(f'{plans} [data-plan-entry="claude"]', timeout=30)
        w.click('.primary-bar [aria-label="Settings"]')
        w.click("nav button", "Advanced")
        switch = '#performance-enabled input[role="switch"]'
        w.find(switch)
        self.click_on_screen(switch)
        w.wait_checked(switch)
        self.input.key("Escape")
        wait_until(lambda: not d.find_elements(By.CSS_SELECTOR, "[data-settings-page]"), timeout=10)

        bar = '[data-footer] [role="group"][aria-label="Performance capture"]'
        w.find(f"{bar} button", "Start recording", timeout=10)
        # Both groups sit in the one row of the status bar, inside the window.
        rows = d.execute_script(
            "return [arguments[0], arguments[1]].map((css) => { const r = document.querySelector(css)"
            ".getBoundingClientRect(); return [r.top, r.bottom]; }).concat([[0, innerHeight]])", bar, plans)
        (bar_top, bar_bottom), (plans_top, plans_bottom), (_, height) = rows
        self.assertLessEqual(max(bar_bottom, plans_bottom), height, rows)
        self.assertLess(plans_top, bar_bottom, rows)
        self.assertLess(bar_top, plans_bottom, rows)


if __name__ == "__main__":
    unittest.main()
