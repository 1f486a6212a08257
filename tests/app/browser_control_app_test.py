"""Whole-app test of the person's control of the agents' page, on the real
engine host and Debian's Chromium: the bar lets the agents use the shown
tab, takes it over with a live status line and the page list's mark, gives
it back, and shows the backend's refusal of a take-over that a late page
list let through, until a command succeeds."""

import os
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from browser_app_test import lay_engine, serve_site, start_in_sample_worktree
from tarn_app import TarnApp, wait_until

HELD = "You are using this tab. The agent waits until you give it back."


class BrowserControl(unittest.TestCase):
    def setUp(self):
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        home = self.app.env["TARN_HOME"]
        os.makedirs(home)
        lay_engine(home)
        self.site = serve_site(self, self.app.root, {
            name: f"<html><head><title>{title}</title></head><body>{title}</body></html>"
            for name, title in (("index.html", "First page"), ("two.html", "Second page"))
        })
        self.w = start_in_sample_worktree(self, self.app)

    def rows(self):
        return self.app.driver.find_elements(By.CSS_SELECTOR, ".browser-page-row")

    def open_page(self, address, title):
        """A new page from the Browser section, sent to `address`; its number once its title is listed."""
        before = len(self.rows())
        self.w.click("[data-browser-panel] button.browser-new", "New page")
        wait_until(lambda: len(self.rows()) == before + 1, timeout=40)
        self.w.wait_enabled('input[aria-label="Address"]', timeout=20)
        bar = self.w.find('input[aria-label="Address"]')
        bar.clear()
        bar.send_keys(address + Keys.ENTER)
        return wait_until(lambda: next((p["id"] for p in self.pages() if p["title"] == title), None), timeout=30)

    def pages(self):
        ok, pages = self.app.invoke("browser_pages")
        self.assertTrue(ok, pages)
        return pages

    def page(self, number):
        return next(p for p in self.pages() if p["id"] == number)

    def control(self, text):
        return self.w.find("[data-page-control] button", text)

    def status(self):
        return self.app.driver.execute_script(
            "return document.querySelector('[data-page-control] [role=status]')?.textContent ?? null")

    def held_marks(self):
        return self.app.driver.execute_script(
            "return [...document.querySelectorAll('.browser-page-row')]"
            ".filter((r) => r.querySelector('[data-held]')?.textContent === 'You are using this tab')"
            ".map((r) => Number(r.dataset.page))")

    def failure(self):
        return self.app.driver.execute_script(
            "return document.querySelector('[data-browser-failure]')?.textContent ?? null")

    def test_take_over_give_back_and_a_refused_take_over(self):
        first = self.open_page(self.site, "First page")
        assign = self.control("Let the agent use this tab")
        self.w.wait_attribute("[data-page-control] button", "aria-pressed", "false", "Let the agent use this tab")
        self.assertEqual(self.app.driver.find_elements(By.XPATH, "//button[.='Take over this tab']"), [])

        assign.click()
        wait_until(lambda: self.control("The agent uses this tab").get_attribute("aria-pressed") == "true")
        self.assertTrue(self.page(first)["agentPage"])

        self.control("Take over this tab").click()
        wait_until(lambda: self.status() == HELD)
        self.w.wait_attribute("[data-page-control] [role=status]", "aria-live", "polite")
        wait_until(lambda: self.held_marks() == [first])
        self.assertEqual(self.page(first)["holder"], "person")

        self.control("Give back to the agent").click()
        wait_until(lambda: self.status() == "")
        wait_until(lambda: self.held_marks() == [])
        self.w.wait_attribute("[data-page-control] button", "aria-pressed", "true", "The agent uses this tab")
        self.control("Take over this tab")
        self.assertEqual(self.page(first)["holder"], "agent")

        # A second page becomes the agents' while this window misses the
        # page list that says so: its take-over of the first is refused.
        second = self.open_page(self.site + "two.html", "Second page")
        self.w.click(f'.browser-page-row[data-page="{first}"] .browser-thumb')
        wait_until(lambda: self.app.invoke("browser_state")[1]["page"] == first)
        self.control("Take over this tab")
        self.app.driver.execute_script("""
            const hooks = window.__tarnShell;
            hooks.delivered = hooks.deliverEvent;
            hooks.late = [];
            hooks.deliverEvent = (name, payload) =>
              name === 'browser-pages-changed' ? hooks.late.push([name, payload]) : hooks.delivered(name, payload);
        """)
        ok, answer = self.app.invoke("browser_page_assign_agent", {"page": second})
        self.assertTrue(ok, answer)
        self.control("Take over this tab").click()
        wait_until(lambda: self.failure() == "only the tab an agent uses can be taken over")
        self.assertEqual(self.page(first)["holder"], "agent")
        self.app.driver.execute_script("""
            const hooks = window.__tarnShell;
            hooks.deliverEvent = hooks.delivered;
            for (const [name, payload] of hooks.late) hooks.deliverEvent(name, payload);
        """)

        # The late list arrives: the first page is no longer the agents'.
        assign = self.control("Let the agent use this tab")
        self.assertEqual(self.failure(), "only the tab an agent uses can be taken over")
        # Letting the agents use it again succeeds and clears the failure text.
        assign.click()
        wait_until(lambda: self.failure() is None)
        wait_until(lambda: self.control("The agent uses this tab").get_attribute("aria-pressed") == "true")
        self.assertFalse(self.page(second)["agentPage"])
        self.control("Take over this tab").click()
        wait_until(lambda: self.status() == HELD)
        wait_until(lambda: self.held_marks() == [first])
        self.control("Give back to the agent").click()
        wait_until(lambda: self.held_marks() == [])

if __name__ == "__main__":
    unittest.main()
