"""Whole-app test of the footer's plan limits, read from the fake `claude` and
`codex` of tests/fakes/plan_usage put first on PATH: both windows of each plan
with their shares and tones, a second read within the minute starts no
program, a program that stays silent reads as not answering in time, and the
detail panel closes on a click outside it."""

import json
import os
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

from tarn_app import TarnApp, wait_until

FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes", "plan_usage")


class PlanUsage(unittest.TestCase):
    def start(self, **fake_env):
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        self.runs = os.path.join(self.app.root, "runs")
        tmp = os.path.join(self.app.root, "tmp")
        os.makedirs(self.runs)
        os.makedirs(tmp)
        self.app.env.update({
            "PATH": os.path.realpath(FAKES) + ":" + self.app.env.get("PATH", "/usr/bin:/bin"),
            "TARN_FAKE_PLAN_USAGE_RUNS": self.runs,
            "TMPDIR": tmp,
            # A silent program is given up on after 1.5 s instead of 20.
            "TARN_TEST_PLAN_USAGE_LIMIT_MS": "1500",
            **fake_env,
        })
        home = self.app.env["TARN_HOME"]
        os.makedirs(home)
        with open(os.path.join(home, "config.json"), "w", encoding="utf-8") as f:
            json.dump({"usage": {"layout": "detailed", "warnAt": 75, "criticalAt": 90}}, f)
        self.app.start()

    def run_count(self, program):
        try:
            with open(os.path.join(self.runs, program + ".runs"), encoding="utf-8") as f:
                return len(f.readlines())
        except FileNotFoundError:
            return 0

    def entry(self, harness):
        found = self.app.driver.find_elements(
            By.CSS_SELECTOR, f'footer [role="group"][aria-label="Plan limits"] [data-plan-entry="{harness}"]')
        return found[0] if found else None

    def shares(self, harness):
        entry = self.entry(harness)
        if entry is None:
            return []
        return [(s.text, s.get_attribute("data-tone")) for s in entry.find_elements(By.CSS_SELECTOR, ".plan-share")]

    def test_the_footer_shows_both_windows_and_reads_each_program_once_a_minute(self):
        self.start()
        wait_until(lambda: self.shares("claude") and self.shares("codex"))
        self.assertEqual(self.shares("claude"), [("76% used", "close"), ("91% used", "full")])
        self.assertEqual(self.shares("codex"), [("42% used", "calm"), ("13% used", "calm")])
        labels = [s.text for s in self.entry("claude").find_elements(By.CSS_SELECTOR, ".plan-short")]
        self.assertEqual(labels, ["5h", "wk"])
        self.assertEqual((self.run_count("claude"), self.run_count("codex")), (1, 1))

        # Another read within the minute (a poll, a focus) answers from the cache.
        ok, first = self.app.invoke("get_plan_usage", {"force": False})
        self.assertTrue(ok, first)
        ok, again = self.app.invoke("get_plan_usage", {"force": False})
        self.assertTrue(ok, again)
        self.assertEqual(again, first)
        self.assertEqual([u["harness"] for u in first], ["claude", "codex"])
        self.assertEqual((self.run_count("claude"), self.run_count("codex")), (1, 1))

        # The panel's refresh reads both again.
        self.entry("codex").click()
        self.app.driver.find_element(By.CSS_SELECTOR, 'button[aria-label="Refresh plan limits"]').click()
        wait_until(lambda: (self.run_count("claude"), self.run_count("codex")) == (2, 2))

    def test_a_silent_program_did_not_answer_in_time(self):
        self.start(TARN_FAKE_CLAUDE_USAGE="silent")
        wait_until(lambda: self.entry("claude") is not None and self.entry("codex") is not None)
        claude = self.entry("claude")
        self.assertIn("Unavailable", claude.text)
        self.assertEqual(claude.get_attribute("aria-label"), "Claude Code: plan limits unavailable")
        claude.click()
        reason = wait_until(lambda: next(iter(self.app.driver.find_elements(
            By.CSS_SELECTOR, '[data-plan-detail="claude"] [data-plan-reason]')), None))
        self.assertEqual(reason.text, "Claude Code did not answer in time")
        self.assertEqual(self.shares("codex"), [("42% used", "calm"), ("13% used", "calm")])
        brands = [e.find_element(By.CSS_SELECTOR, "svg.plan-mark").get_attribute("data-brand")
                  for e in (self.entry("claude"), self.entry("codex"))]
        self.assertEqual(brands, ["claude", "codex"])

        # A click on the empty right end of the footer closes the panel; the
        # focus it had goes back to the entry.
        driver = self.app.driver
        refresh = driver.find_element(By.CSS_SELECTOR, '[data-plan-detail="claude"] button[aria-label="Refresh plan limits"]')
        driver.execute_script("arguments[0].focus()", refresh)
        footer = driver.find_element(By.CSS_SELECTOR, "footer[data-footer]")
        ActionChains(driver).move_to_element_with_offset(footer, footer.size["width"] // 2 - 10, 0).click().perform()
        wait_until(lambda: not driver.find_elements(By.CSS_SELECTOR, '[data-plan-detail="claude"]'))
        wait_until(lambda: driver.execute_script(
            "return document.activeElement?.getAttribute('data-plan-entry')") == "claude")


if __name__ == "__main__":
    unittest.main()
