"""What the Team's whole-app tests share: reading what the scripted fake agents
log, and the window steps that turn the Team on and start Claude Code. A mixin
for a test case with `log_path`, `app` and its `w` window."""

import json
import os

from selenium.webdriver.common.by import By

from tarn_app import wait_until


class TeamSteps:
    # What the fakes logged: each prompt and tool call, by session.
    def log(self):
        try:
            with open(self.log_path, encoding="utf-8") as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def entries(self, session, event, count, timeout=90):
        """The `event` entries of `session`, once there are at least `count`."""
        def enough():
            found = [e for e in self.log() if e["session"] == session and e["event"] == event]
            return found if len(found) >= count else None
        try:
            return wait_until(enough, timeout=timeout, step=0.2)
        except AssertionError:
            self.fail(f"no {count} {event} entries of {session}: {self.log()}")

    def config(self):
        try:
            with open(os.path.join(self.app.env["TARN_HOME"], "config.json"), encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def turn_on_claude_code_and_coordination(self):
        w = self.w
        w.click('.primary-bar [aria-label="Settings"]')
        w.click("nav button", "Agents & Team")
        w.click('input[aria-label="Use Claude Code in Tarn"]')
        wait_until(lambda: w.selected('input[aria-label="Use Claude Code in Tarn"]'), timeout=30)
        w.click('[role="tab"]', "Team")
        w.click("#orchestration-enabled-input")
        wait_until(lambda: self.config().get("orchestration", {}).get("enabled") is True, timeout=15)
        w.click("button", "Back to workspace Esc")

    def start_claude_code_from_the_menu(self):
        self.w.new_terminal_item("Claude Code").click()
        self.w.wait_terminal_line("claude fake ready", timeout=60)

    def member(self, role):
        """The row of the member with `role` in the Team view, once it shows."""
        return self.w.find(f'[data-team-view] [data-member-role="{role}"]', timeout=60)

    def text(self, element, css):
        found = element.find_elements(By.CSS_SELECTOR, css)
        return found[0].get_attribute("textContent").strip() if found else None

    def wait_member_text(self, role, css, expected, timeout=30, part=False):
        """Waits until the `css` part of the member with `role` in the Team view reads `expected`."""
        return self.w.wait_text(f'[data-team-view] [data-member-role="{role}"] {css}', expected, timeout=timeout,
                                part=part)

    def screen_text(self):
        # A long line wraps over full rows, so the rows joined hold it whole.
        return "".join(self.w.terminal_rows())
