"""Whole-app test of step recording on the real engine host and Debian's
Chromium: the person takes over the agent's tab, records, clicks a button and
a field in the page's native view with real X input, types, presses Enter and
stops; the recording panel shows the steps as Markdown without the typed
text, copies them, and a tab the person typed in is shared with the agent
again."""

import os
import unittest

from selenium.webdriver.common.keys import Keys
from Xlib import X, XK, display
from Xlib.ext import xtest

XK.load_keysym_group("xkb")  # the dead keys

from browser_app_test import lay_engine, serve_site, start_in_sample_worktree
from tarn_app import TarnApp, wait_until

FORM = """<!doctype html><html><head><title>Order form</title></head><body style="margin:0;background:#eee">
<input id="q" aria-label="Search" style="position:absolute;left:20px;top:20px;width:240px;height:40px">
<button style="position:absolute;left:20px;top:100px;width:160px;height:60px"
  onclick="document.title = 'Saved order'">Save</button>
<script>
  document.getElementById('q').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') document.title = 'Entered ' + e.target.value;
  });
</script></body></html>"""


def page_title(app, page):
    """The title the browser reports for page number `page`."""
    return app.invoke("browser_page_state", {"page": page})[1]["title"]


def page_point(app, x, y):
    """The screen point of (x, y) in the page shown over the page area."""
    box = app.driver.execute_script(
        "const r = document.querySelector('[data-browser-page-area]').getBoundingClientRect();"
        "return [r.left + window.screenX, r.top + window.screenY];")
    return box[0] + x, box[1] + y


class RealInput:
    """The person's mouse and keyboard on the X screen, through XTest."""

    def __init__(self):
        self.d = display.Display(os.environ["DISPLAY"])

    def click(self, x, y):
        xtest.fake_input(self.d, X.MotionNotify, x=int(x), y=int(y))
        self.d.sync()
        xtest.fake_input(self.d, X.ButtonPress, 1)
        xtest.fake_input(self.d, X.ButtonRelease, 1)
        self.d.sync()

    def code(self, name):
        """The key that gives keysym `name` on its own, with no modifier."""
        return next(code for code, index in self.d.keysym_to_keycodes(XK.string_to_keysym(name)) if index == 0)

    def key(self, name, held=()):
        """Presses and releases the key of keysym `name`, with the modifier keys named in `held` around it."""
        modifiers = [self.code(m) for m in held]
        for code in modifiers:
            xtest.fake_input(self.d, X.KeyPress, code)
        code = self.code(name)
        xtest.fake_input(self.d, X.KeyPress, code)
        xtest.fake_input(self.d, X.KeyRelease, code)
        for code in reversed(modifiers):
            xtest.fake_input(self.d, X.KeyRelease, code)
        self.d.sync()

    def close(self):
        self.d.close()


class Recording(unittest.TestCase):
    def setUp(self):
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        home = self.app.env["TARN_HOME"]
        os.makedirs(home)
        lay_engine(home)
        self.site = serve_site(self, self.app.root, {"index.html": FORM})
        self.w = start_in_sample_worktree(self, self.app)
        self.input = RealInput()
        self.addCleanup(self.input.close)

    def panel(self):
        return self.w.find("[data-recording-panel]", timeout=30)

    def test_the_persons_steps_on_a_taken_over_tab_become_markdown_without_what_they_typed(self):
        w, d = self.w, self.app.driver
        w.click("[data-browser-panel] button.browser-new", "New page")
        wait_until(lambda: d.find_elements("css selector", ".browser-page-row"), timeout=40)
        w.wait_enabled('input[aria-label="Address"]', timeout=20)
        bar = w.find('input[aria-label="Address"]')
        page = int(d.find_elements("css selector", ".browser-page-row")[0].get_attribute("data-page"))
        bar.clear()
        bar.send_keys(self.site + Keys.ENTER)
        wait_until(lambda: page_title(self.app, page) == "Order form", timeout=30)

        # The agent's tab, taken over: the panel offers to record it.
        self.assertEqual(self.app.invoke("browser_page_assign_agent", {"page": page}), (True, None))
        self.assertEqual(self.app.invoke("browser_page_take_control", {"page": page}), (True, None))
        w.click("[data-recording-panel] button", "Record steps")
        w.find("[data-recording-panel] .recording-dot", "Recording your steps…")

        self.input.click(*page_point(self.app, 100, 130))
        wait_until(lambda: page_title(self.app, page) == "Saved order", timeout=20)
        self.input.click(*page_point(self.app, 140, 40))
        for letter in ("h", "i"):
            self.input.key(letter)
        self.input.key("Return")
        wait_until(lambda: page_title(self.app, page) == "Entered hi", timeout=20)
        w.click("[data-recording-panel] button", "Stop recording")

        head = ("# Browser steps\n\nTyped, pasted and shown text, and pictures, were not kept.\n"
                "\n1. Open 127.0.0.1\n\n2. Click the button \"Save\"\n\n3. Click\n")
        markdown = w.wait_read('[data-recording-panel] textarea[aria-label="Recorded steps"]',
                               lambda el: el.get_attribute("value"), lambda v: v.startswith(head), timeout=20)
        body = markdown[len(head):]
        self.assertIn("Type (text not kept)", body)
        self.assertTrue(body.endswith(". Press Enter\n"), markdown)
        self.assertNotIn("hi", markdown)
        ok, state = self.app.invoke("browser_page_recording_state", {"page": page})
        self.assertTrue(ok, state)
        self.assertEqual((state["status"], state["markdown"], state["bot"]), ("draft", markdown, None))

        w.click("[data-recording-panel] button", "Copy steps")
        w.find("[data-recording-panel] [role=status]", "Copied the steps.")

        # The person typed in the tab: the agent may not read it until it is shared.
        self.assertFalse(state["agentReadsPage"])
        w.click("[data-recording-panel] button", "Share this page with the agent")
        wait_until(lambda: self.app.invoke("browser_page_recording_state", {"page": page})[1]["agentReadsPage"])
        wait_until(lambda: not d.find_elements("css selector", "[data-agent-reads='false']"))

        # Saving needs a bot; none is stored yet.
        w.find('[data-recording-panel] input[aria-label="Skill name"]').send_keys("order-shoes")
        w.find('[data-recording-panel] input[aria-label="Description"]').send_keys("Orders shoes")
        w.find('[data-recording-panel] input[aria-label="Bot"]').send_keys("helper")
        w.click("[data-recording-panel] button", "Save as a bot skill")
        w.find("[data-recording-panel] [role=alert]", "there is no bot with that id")


if __name__ == "__main__":
    unittest.main()
