"""Whole-app tests of the main window: projects, worktrees, a shell in a
worktree, settings saved to config.json and the help center, all through
clicks and keys in the real window."""

import json
import os
import re
import subprocess
import unittest

from selenium.common.exceptions import (ElementClickInterceptedException, StaleElementReferenceException,
                                        WebDriverException)
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from tarn_app import TarnApp, wait_until


def git(*args):
    return subprocess.run(["git", *args], check=True, capture_output=True, text=True).stdout.strip()


def sample_repo(home):
    repo = os.path.join(home, "code", "sample")
    os.makedirs(repo)
    git("init", "-q", "-b", "main", repo)
    with open(os.path.join(repo, "README.md"), "w", encoding="utf-8") as f:
        f.write("# Sample\n")
    git("-C", repo, "add", ".")
    git("-C", repo, "-c", "user.name=Tarn", "-c", "user.email=tarn@localhost", "commit", "-q", "-m", "Start")
    return repo


class Window:
    """Finds and clicks elements of the page, waiting for each with a limit."""

    def __init__(self, app):
        self.app = app
        self.d = app.driver

    def new_terminal_item(self, label):
        """Opens the New terminal menu; answers its enabled item whose text starts with `label`."""
        def look():
            for item in self.d.find_elements(By.CSS_SELECTOR, ".terminal-presets [role=menuitem]"):
                if item.get_attribute("textContent").startswith(label) and item.is_enabled():
                    return item
            return None
        self.click('.terminal-presets button[aria-label="New terminal"]')
        return wait_until(look, timeout=15)

    def _look(self, css, text=None, within=None):
        """The first element matching `css` (and reading `text`) now, or None. `within` is an element or a CSS
        selector; a selector is found again on each look, so it outlives a redraw of the page."""
        if isinstance(within, str):
            scopes = self.d.find_elements(By.CSS_SELECTOR, within)
            if not scopes:
                return None
            within = scopes[0]
        for el in (within or self.d).find_elements(By.CSS_SELECTOR, css):
            # textContent: WebDriver's visible text skips some nested spans here.
            try:
                if text is None or el.get_attribute("textContent").strip() == text:
                    return el
            except StaleElementReferenceException:
                pass  # replaced by a re-render since it was found: the next look finds the new one
        return None

    def find(self, css, text=None, within=None, timeout=30):
        return wait_until(lambda: self._look(css, text, within), timeout=timeout)

    def click(self, css, text=None, within=None, timeout=30):
        # The page may draw the element again between finding and clicking it: then it is found again.
        # Something drawn over it for a moment (a form or a menu going away) is waited out the same way.
        covered = []

        def press():
            covered.clear()
            try:
                self.find(css, text, within, timeout).click()
            except ElementClickInterceptedException:
                covered.append(True)
                return False
            return True
        try:
            wait_until(press, timeout=timeout)
        except AssertionError as e:
            raise AssertionError(f"{css} stayed covered by another element for {timeout} s") if covered else e

    def click_closing(self, css, text=None, within=None, timeout=30):
        """Clicks a control whose click closes the window (quit, restart). The window may go while the click's
        answer is on its way, which WebDriver reports as an error of its own: that is the click's outcome, so the
        caller waits on what shows it went through (the program's exit), not on the answer."""
        try:
            self.click(css, text, within, timeout)
        except WebDriverException:
            pass

    def wait_read(self, css, read, wanted, text=None, within=None, timeout=30):
        """Waits until `wanted(read(el))` holds for the element `css` names, found again on each try; gives what it
        read, and on timing out says what it read last."""
        seen = []

        def look():
            el = self._look(css, text, within)
            if el is None:
                return None
            seen[:] = [read(el)]
            return (seen[0],) if wanted(seen[0]) else None
        try:
            return wait_until(look, timeout=timeout)[0]
        except AssertionError:
            raise AssertionError(f"{css} read {seen[0]!r} last" if seen else f"no {css} showed") from None

    def wait_text(self, css, expected, within=None, timeout=30, part=False, shown=False):
        """Waits until `css` reads `expected` (its textContent, stripped; or with `shown` the text the page shows),
        or holds it as a `part`."""
        return self.wait_read(css, (lambda el: el.text) if shown else (lambda el: el.get_attribute("textContent").strip()),
                              (lambda t: expected in t) if part else (lambda t: t == expected),
                              within=within, timeout=timeout)

    def wait_attribute(self, css, name, expected, text=None, within=None, timeout=30):
        return self.wait_read(css, lambda el: el.get_attribute(name), lambda v: v == expected, text, within, timeout)

    def wait_value(self, css, expected, within=None, timeout=30):
        return self.wait_attribute(css, "value", expected, within=within, timeout=timeout)

    def wait_enabled(self, css, enabled=True, text=None, within=None, timeout=30):
        return self.wait_read(css, lambda el: el.is_enabled(), lambda v: v == enabled, text, within, timeout)

    def wait_checked(self, css, checked=True, within=None, timeout=30):
        return self.wait_read(css, lambda el: el.is_selected(), lambda v: v == checked, within=within, timeout=timeout)

    def texts(self, css):
        """The textContent of every element `css` names, read in one script: no redraw comes between them."""
        return self.d.execute_script("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)",
                                     css)

    def wait_toast(self, title, description, timeout=30):
        """Waits for a toast titled `title` that says `description`."""
        return self.wait_read(".toast .toast-title", lambda el: el.find_element(By.XPATH, "..").find_element(
            By.CSS_SELECTOR, ".toast-description").get_attribute("textContent"), lambda t: t == description,
            text=title, timeout=timeout)

    def selected(self, css, within=None):
        """Whether the control is checked, read again when a re-render replaced it."""
        def look():
            el = self._look(css, within=within)
            return el and (el.is_selected(),)
        return wait_until(look)[0]

    def choose(self, menu, item, role="menuitem", within=None):
        """Opens the menu whose button is labelled `menu` and clicks its `item`."""
        self.click(f'button[aria-label="{menu}"]', within=within)
        self.click(f'[role="{role}"]', item, within=within)

    def dialog(self, title):
        return wait_until(lambda: next(
            (d for d in self.d.find_elements(By.CSS_SELECTOR, '[role="dialog"]')
             if any(t.text == title for t in d.find_elements(By.CSS_SELECTOR, ".dialog-title"))), None))

    def no_dialog(self, timeout=30):
        """Waits until no dialog is open; on timing out says what the one left open showed: its alerts, and its
        disabled buttons (an action still running holds them), then all its text."""
        try:
            wait_until(lambda: not self.d.find_elements(By.CSS_SELECTOR, '[role="dialog"]'), timeout=timeout)
        except AssertionError:
            shown = self.d.execute_script("""
                const texts = (d, css) => [...d.querySelectorAll(css)].map((e) => e.textContent.trim());
                return [...document.querySelectorAll('[role="dialog"]')].map((d) => {
                  const title = d.querySelector('.dialog-title');
                  return `"${title ? title.textContent.trim() : 'untitled'}",`
                    + ` alerts ${JSON.stringify(texts(d, '[role="alert"]'))},`
                    + ` disabled ${JSON.stringify(texts(d, 'button:disabled'))}: `
                    + d.innerText.trim().replace(/\\s+/g, ' ');
                });""")
            raise AssertionError(f"a dialog stayed open after {timeout} s: {' | '.join(shown)}") from None

    def terminal_rows(self):
        return self.d.execute_script(
            "return [...document.querySelectorAll('.xterm-rows > div')].map((r) => r.textContent)")

    def terminal_ids(self):
        """The session each screen has attached, None for one that has attached none yet."""
        return self.d.execute_script(
            "return [...document.querySelectorAll('[data-terminal]')].map((e) => e.dataset.terminalId || null)")

    def type_in_terminal(self, text, session=None):
        # Keys sent before the view has attached are lost: drawn output (the
        # prompt, or the snapshot) shows it has. A worktree's screen is kept
        # from one session to the next and shows the last one's rows until the
        # new one's reset is drawn; it names the session once that session's
        # keys reach it (`session`, when given, for a screen turned from one
        # session to another). A host's screen names none.
        def attached():
            shown = self.terminal_ids()
            if session is not None:
                return session in shown
            return all(shown) and any(r.strip() for r in self.terminal_rows())
        wait_until(attached, timeout=15)
        self.find(".xterm-helper-textarea").send_keys(text)

    def wait_terminal_line(self, line, timeout=15):
        # A row holding only `line` is output, not the echo of the typed command.
        # A command typed before the shell is ready echoes before its prompt,
        # so the output can follow the prompt on its row (dash does this).
        try:
            return wait_until(lambda: any(without_prompt(r) == line for r in self.terminal_rows()), timeout=timeout)
        except AssertionError:
            rows = [r.rstrip() for r in self.terminal_rows() if r.strip()]
            raise AssertionError(f"no row {line!r}; the terminal shows {rows}") from None

    def wait_terminal_line_matching(self, pattern, timeout=15):
        return wait_until(lambda: next((without_prompt(r) for r in self.terminal_rows()
                                        if re.fullmatch(pattern, without_prompt(r))), None), timeout=timeout)


def answer_folder_picker(driver, path):
    """Answers the page's folder picker calls with `path`; everything else goes
    on to the shell. The native picker is a GTK dialog WebDriver cannot reach.
    The handler object is held by the page: WebKit may otherwise collect it and
    hand out a fresh one without the answer."""
    driver.execute_script(
        """
        const h = window.webkit.messageHandlers.tarnShell;
        window.__tarnShellHandler = h;
        const real = h.postMessage.bind(h);
        h.postMessage = (m) => m && m.op === 'dialog.open'
          ? Promise.resolve({ok: true, json: JSON.stringify(arguments[0])}) : real(m);
        """, path)


def without_prompt(row):
    return re.sub(r"^[#$] ", "", row.strip())


class ProjectsAndShell(unittest.TestCase):
    def setUp(self):
        self.app = TarnApp()
        self.repo = sample_repo(self.app.env["HOME"])
        self.app.start()
        self.addCleanup(self.app.stop)
        self.w = Window(self.app)

    def pick_folder_answers(self, path):
        answer_folder_picker(self.app.driver, path)

    def test_add_project_create_worktree_open_shell_and_resize(self):
        w, d = self.w, self.app.driver
        w.find(".projects-panel .empty")
        # The first start says what to do first and leads to its guide.
        w.wait_text("[data-first-start] h2", "Add your first project")
        w.click("[data-first-start] button", "Read the First project guide")
        w.wait_text('[role="dialog"] .help-guide h1', "First project", shown=True)
        d.switch_to.active_element.send_keys(Keys.ESCAPE)
        w.no_dialog()
        # Its Add project opens the dialog, which Cancel closes.
        w.click("[data-first-start] button.primary", "Add project")
        w.click("button", "Cancel", within=w.dialog("Add project"))
        w.no_dialog()

        self.pick_folder_answers(self.repo)
        w.click('[aria-label="Add to workspace"]')
        w.click('[role="menuitem"]', "Add project")
        add = w.dialog("Add project")
        self.assertNotIn("Adding to", add.text)
        w.click("button.choice strong", "Browse project", within=add)
        w.no_dialog()
        project = w.find(".project-row .row-name", "sample")
        wait_until(lambda: not d.find_elements(By.CSS_SELECTOR, "[data-first-start]"))
        w.find(".worktree-row .mark", "primary")
        repos = json.loads(self.app.call("tarnInvoke", {"command": "list_repos", "args": {}})["json"])
        self.assertEqual([r["path"] for r in repos], [self.repo])

        # New worktree from the project's row.
        project.find_element(By.XPATH, "ancestor::div[contains(@class,'row-head')]") \
            .find_element(By.CSS_SELECTOR, '[aria-label="New worktree"]').click()
        dialog = w.dialog("New worktree")
        w.find('[role="option"]', "main", within=dialog)
        dialog.find_element(By.CSS_SELECTOR, 'input[placeholder="feature/login"]').send_keys("feature/login")
        w.click('button[type="submit"]', "Create worktree", within=dialog)
        row = w.find(".worktree-row .worktree-select span", "feature/login", timeout=20)
        folder = os.path.join(os.path.dirname(self.repo), "sample-worktrees", "feature-login")
        self.assertTrue(os.path.isdir(folder))
        self.assertEqual(git("-C", folder, "branch", "--show-current"), "feature/login")
        self.assertIn(os.path.realpath(folder),
                      [os.path.realpath(line.split(" ", 1)[1]) for line in
                       git("-C", self.repo, "worktree", "list", "--porcelain").splitlines()
                       if line.startswith("worktree ")])

        # A shell there: what is typed runs in the worktree and comes back drawn.
        row.click()
        w.click("button.terminal-new", "New shell")
        w.find(".xterm-rows")
        w.type_in_terminal("echo hello" + Keys.ENTER)
        w.wait_terminal_line("hello")
        # Keys reach the shell in the order typed.
        sentence = "the-quick-brown-fox-jumps-over-the-lazy-dog-0123456789"
        w.type_in_terminal(f"echo {sentence}" + Keys.ENTER)
        w.wait_terminal_line(sentence)
        w.type_in_terminal("pwd" + Keys.ENTER)
        w.wait_terminal_line(folder)
        terminals = json.loads(self.app.call("tarnInvoke", {"command": "list_terminals", "args": {}})["json"])
        self.assertEqual([(t["worktreePath"], t["running"]) for t in terminals], [(folder, True)])

        # A smaller window: the shell learns the new size and still answers.
        before = self.shell_size_of_view()
        d.set_window_size(1100, 640)
        wait_until(lambda: d.execute_script("return [innerWidth, innerHeight]") == [1100, 640])
        wait_until(lambda: len(w.terminal_rows()) < before[0])
        after = self.shell_size_of_view()
        self.assertLess(after[0], before[0])
        self.assertLess(after[1], before[1])
        w.type_in_terminal("echo again" + Keys.ENTER)
        w.wait_terminal_line("again")

    def shell_size_of_view(self):
        """The shell's size once its rows are the rows the view draws. The size
        reaches the shell through a command: ask until it has."""
        asked = iter(range(1000))

        def agreed():
            size = self.shell_size(f"size{next(asked)}")
            return size if size[0] == len(self.w.terminal_rows()) else None
        return wait_until(agreed, timeout=15, step=0.2)

    def shell_size(self, tag):
        """(rows, cols) the shell's terminal has, as the shell itself reports."""
        self.w.type_in_terminal(f"echo {tag}-$(stty size | tr ' ' x)" + Keys.ENTER)
        line = self.w.wait_terminal_line_matching(rf"{tag}-\d+x\d+")
        rows, cols = line.split("-", 1)[1].split("x")
        return int(rows), int(cols)


class SettingsAndHelp(unittest.TestCase):
    def setUp(self):
        self.app = TarnApp().start()
        self.addCleanup(self.app.stop)
        self.w = Window(self.app)

    def config(self):
        try:
            with open(os.path.join(self.app.env["TARN_HOME"], "config.json"), encoding="utf-8") as f:
                return json.load(f)
        except (FileNotFoundError, json.JSONDecodeError):
            return None

    def test_font_size_from_settings_is_saved_to_config_json(self):
        w = self.w
        before = self.config()
        self.assertNotIn("fontSize", json.dumps(before))
        w.click('.primary-bar [aria-label="Settings"]')
        page = w.find('[data-settings-page]')
        # The search folds accents and knows the Portuguese words.
        page.find_element(By.CSS_SELECTOR, 'input[aria-label="Search settings…"]').send_keys("tamanho")
        w.click('[role="option"] strong', "Font size", within=page)
        field = w.find("#terminal-font-size")
        shown = int(w.find("output", within=field).text)
        field.find_element(By.CSS_SELECTOR, '[aria-label="Increase"]').click()
        saved = wait_until(lambda: (self.config() or {}).get("terminal", {}).get("fontSize"))
        self.assertEqual(saved, shown + 1)
        wait_until(lambda: field.find_element(By.CSS_SELECTOR, "output").text == str(shown + 1))
        with open(os.path.join(self.app.env["TARN_HOME"], "config.json"), encoding="utf-8") as f:
            self.assertIn('"fontSize"', f.read())
        # What the command layer reads back is the saved value.
        snap = json.loads(self.app.call("tarnInvoke", {"command": "get_config", "args": {}})["json"])
        self.assertEqual(snap["config"]["terminal"]["fontSize"], shown + 1)

    def test_help_center_from_projects_searches_the_guides(self):
        w, d = self.w, self.app.driver
        w.wait_attribute('.primary-bar .view-button[aria-current="true"]', "title", "Projects")
        w.click('.primary-bar .view-button[title="Help"]')
        help_dialog = w.dialog("Tarn Help")
        guides = lambda: [b.text for b in help_dialog.find_elements(By.CSS_SELECTOR, ".help-list button")]  # noqa: E731
        self.assertEqual(sorted(wait_until(guides)), [
            "Agents", "Browser", "Connectors", "First project", "Installation", "Permissions", "Projects",
            "Projects and worktrees", "SSH hosts", "Settings", "Team", "Terminals", "Triggers", "Worktrees",
        ])
        # From Projects the first guide is the one shown.
        w.wait_text('[role="dialog"] .help-guide h1', "First project", shown=True)
        help_dialog.find_element(By.CSS_SELECTOR, 'input[aria-label="Search guides"]').send_keys("discards")
        wait_until(lambda: guides() == ["Worktrees"])
        w.click(".help-list button", "Worktrees", within=help_dialog)
        wait_until(lambda: w.find(".help-guide h1", within=help_dialog).text == "Worktrees")
        help_dialog.find_element(By.CSS_SELECTOR, 'input[aria-label="Search guides"]').send_keys(Keys.ESCAPE)
        w.no_dialog()
        self.assertEqual(d.execute_script("return document.querySelectorAll('[role=dialog]').length"), 0)


if __name__ == "__main__":
    unittest.main()
