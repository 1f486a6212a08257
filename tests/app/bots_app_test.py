"""Whole-app test of the Bots view from the real window: three bots named Ana
are made with New bot and get the folders ana, ana-2 and ana-3 under the bots
folder; one is renamed from its drawer, and deleting it shows what it removes
before it removes its folder. A bot answered by the real Claude Code streams,
queues, stops, is retried after a crash or a SIGTERM of the app, and says when claude is
missing."""

import base64
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.remote.file_detector import UselessFileDetector
from selenium.webdriver.support.ui import Select

from agents_app_test import CLAUDE, FAKES, HOME_KEYS
from recording_app_test import RealInput
from tarn_app import TARN_IDE, TarnApp, kill_processes_under, processes_under, wait_until
from workspace_app_test import Window


def png_bytes(width, height):
    """A small real PNG: one red pixel row after another."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + b"\xff\x00\x00" * width for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


PNG = png_bytes(2, 1)

# What lies over the element `arguments[0]` where it shows: the text of each element other than it, its contents and
# the boxes it sits in (a scroller's own scroll bar) found on a line across its middle, every 4 px.
COVERING = """
const el = arguments[0], r = el.getBoundingClientRect(), found = [];
for (let x = r.left + 1; x < r.right; x += 4) {
  const top = document.elementFromPoint(x, r.top + r.height / 2);
  if (top && !el.contains(top) && !top.contains(el) && !found.includes(top.textContent)) found.push(top.textContent);
}
return found;
"""

# Page script: notes at each frame where the drawer's "Delete bot…" button stands in the drawer's content (its top
# below the content's top, so scrolling does not count) while it shows, each place once in the order seen, until
# `stop` is set.
DELETE_BUTTON_PLACES = """
const places = window.deleteButtonPlaces = [];
const look = () => {
  if (places.stop) return;
  const b = [...document.querySelectorAll('.bot-drawer button')].find((e) => e.textContent.trim() === 'Delete bot…');
  if (b && getComputedStyle(b).visibility === 'visible') {
    const d = b.closest('.bot-drawer');
    const at = b.getBoundingClientRect().top - d.getBoundingClientRect().top + d.scrollTop;
    if (!places.includes(at)) places.push(at);
  }
  requestAnimationFrame(look);
};
requestAnimationFrame(look);
"""


def replace_text(field, text):
    """Selects what the field holds and types over it, as a person does."""
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(text)


def labelled(driver, within, label):
    """The control labelled `label` inside `within`, once the page shows it."""
    return wait_until(lambda: driver.execute_script(
        "const [root, label] = arguments;"
        "for (const l of root.querySelectorAll('label')) {"
        "  if (l.textContent.trim() === label && l.htmlFor) return document.getElementById(l.htmlFor);"
        "}"
        "return null;", within, label))


def choose(driver, within, label, value):
    """Picks `value` in the select labelled `label`, as a person would, until the select shows it. WebKit's
    driver tells the page of a pick only a moment after it makes it, and a page drawn again in that moment (a
    list read again) puts the old value back first, so the page hears of the old one: no person's pick meets
    that, and a person would pick again."""
    def shown():
        found = driver.execute_script(
            "const [root, label] = arguments;"
            "for (const l of root.querySelectorAll('label')) {"
            "  if (l.textContent.trim().startsWith(label) && l.htmlFor) return document.getElementById(l.htmlFor);"
            "}"
            "return null;", within, label)
        if found is None:
            return False
        select = Select(found)
        if select.first_selected_option.get_attribute("value") == value:
            return True
        select.select_by_value(value)
        return False
    # Long enough between picks for the page to have answered the last one.
    wait_until(shown, step=0.5)


def create_bot(w, name):
    """Makes a bot with New bot, as a person does."""
    w.click(".bots-panel .panel-header button", "New bot")
    dialog = w.dialog("New bot")
    fields = dialog.find_elements(By.CSS_SELECTOR, "input")
    fields[0].send_keys(name)
    dialog.find_element(By.CSS_SELECTOR, "textarea").send_keys("Answer questions on the docs.")
    w.click("button[type=submit]", "Create bot", within=dialog)
    w.no_dialog()


def open_drawer(w):
    """Opens the shown bot's drawer and waits, as a person does, until it shows: once its sections have read."""
    w.click('button[aria-label="Bot settings"]')
    w.find('.bot-drawer .drawer-reads[aria-busy="false"]')


def click_delete_as_the_drawer_shows(test, w, name):
    """Opens the bot's drawer and, as soon as it shows, scrolls to its end and clicks "Delete bot…" with the
    person's own mouse: the confirmation opens, and the button has not moved since the drawer first showed."""
    driver = w.app.driver
    # Where "Delete bot…" stands in the drawer's content at each frame, from the drawer's first frame on.
    driver.execute_script(DELETE_BUTTON_PLACES)
    w.click('button[aria-label="Bot settings"]')
    button = wait_until(lambda: (b := w._look(".bot-drawer button", "Delete bot…")) and b.is_displayed() and b)
    mouse = RealInput()
    test.addCleanup(mouse.close)
    mouse.click(*driver.execute_script(
        "arguments[0].closest('.bot-drawer').scrollTop = 1e9;"
        "const r = arguments[0].getBoundingClientRect();"
        "return [r.left + r.width / 2 + window.screenX, r.top + r.height / 2 + window.screenY];", button))
    dialog = w.dialog(f"Delete {name}")
    w.wait_text('[role="dialog"]', f"Deleting {name} removes its folder", part=True)
    # Once every section has read what it shows, nothing in the drawer has moved since it first showed.
    wait_until(lambda: driver.execute_script(
        "const d = document.querySelector('.bot-drawer');"
        "return ![...d.querySelectorAll('.drawer-section')].some((s) => s.textContent.includes('Loading'))"
        "  && !d.querySelector('select:disabled');"))
    places, now = driver.execute_script(
        "const places = window.deleteButtonPlaces, b = arguments[0], d = b.closest('.bot-drawer');"
        "places.stop = true;"
        "return [[...places], b.getBoundingClientRect().top - d.getBoundingClientRect().top + d.scrollTop];", button)
    test.assertEqual(places, [now])
    w.click("button", "Cancel", within=dialog)
    w.no_dialog()


def start_claude_model(root, env, *args, claude=True):
    """Starts the fake model server with `args` and points `env` at it, with
    the real claude on PATH unless `claude` is false; answers the server."""
    # The engine runs the claude it finds on PATH, as for a person.
    bin_dir = os.path.join(root, "bin")
    os.makedirs(bin_dir)
    if claude:
        os.symlink(os.path.realpath(CLAUDE), os.path.join(bin_dir, "claude"))
    config = os.path.join(root, "claude-config")
    os.makedirs(config)
    with open(os.path.join(config, ".claude.json"), "w", encoding="utf-8") as f:
        json.dump({"hasCompletedOnboarding": True}, f)
    model = subprocess.Popen([sys.executable, os.path.join(FAKES, "fake_model_server.py"), *args],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    env.update({
        "PATH": bin_dir + os.pathsep + env.get("PATH", ""),
        "CLAUDE_CONFIG_DIR": config,
        "ANTHROPIC_BASE_URL": f"http://127.0.0.1:{int(model.stdout.readline())}",
        "ANTHROPIC_AUTH_TOKEN": "x",
        "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": "1",
    })
    return model


def end_process(process):
    """Ends a fake server started with a pipe on its standard output."""
    process.kill()
    process.wait()
    process.stdout.close()


class BotsView(unittest.TestCase):
    def setUp(self):
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        self.app.start()
        self.w = Window(self.app)
        self.bots_root = os.path.join(self.app.env["TARN_HOME"], "bots")

    def names(self):
        # Read in one script: the list redraws as bots come and go.
        return self.app.driver.execute_script(
            "return [...document.querySelectorAll('.bot-list .row-name')].map(e => e.textContent)")

    def folders(self):
        # The bot folders only: the trigger runner keeps its lease and database beside them.
        try:
            return sorted(e for e in os.listdir(self.bots_root) if os.path.isdir(os.path.join(self.bots_root, e)))
        except FileNotFoundError:
            return []

    def create(self, name):
        create_bot(self.w, name)

    def test_create_three_rename_and_delete_with_its_impact_first(self):
        w = self.w
        w.click('.primary-bar button[title="Bots"]')
        w.find(".bots-panel .empty-text", "No bots yet")
        # The bot page takes the whole workspace: no worktree view beside it.
        wait_until(lambda: not self.app.driver.find_element(By.CSS_SELECTOR, "main.workspace").is_displayed())

        for _ in range(3):
            self.create("Ana")
        wait_until(lambda: self.names() == ["Ana", "Ana", "Ana"])
        self.assertEqual(self.folders(), ["ana", "ana-2", "ana-3"])
        # Each bot.json: pretty with two spaces, its keys in their order, no line break after the brace;
        # each bot in a colour no bot had when it was made.
        for folder, color in zip(self.folders(), ("rose", "sky", "indigo")):
            path = os.path.join(self.bots_root, folder, "bot.json")
            with open(path, encoding="utf-8") as f:
                text = f.read()
            self.assertEqual(text, json.dumps({
                "name": "Ana", "color": color, "provider": "claude", "model": None,
                "approvalMode": "ask", "team": None, "projects": [], "commands": []}, indent=2))
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)

        # The last one made is open: it is renamed from its drawer, and its folder keeps its name.
        w.find(".bot-page-head h2", "Ana")
        open_drawer(w)
        profile = w.find('.bot-drawer form[aria-label="Profile"]')
        name = profile.find_element(By.CSS_SELECTOR, "input")
        replace_text(name, "Bea")
        w.click("button[type=submit]", "Save profile", within=profile)
        wait_until(lambda: sorted(self.names()) == ["Ana", "Ana", "Bea"])
        renamed = [f for f in self.folders() if self.stored_name(f) == "Bea"]
        self.assertEqual(len(renamed), 1)
        folder = os.path.join(self.bots_root, renamed[0])

        # New instructions, then the engine and the approval mode, each saved into the bot's own files.
        profile = w.find('.bot-drawer form[aria-label="Profile"]')
        instructions = profile.find_element(By.CSS_SELECTOR, "textarea")
        replace_text(instructions, "Review the release notes.")
        w.click("button[type=submit]", "Save profile", within=profile)
        w.find('[role="status"]', "Saved", within=profile)
        wait_until(lambda: self.read(folder, "INSTRUCTIONS.md").strip() == "Review the release notes.")
        setup = w.find('.bot-drawer section[aria-label="Setup"]')
        self.choose(setup, "Engine", "chatgpt")
        self.press(w.find("button[type=submit]", "Save setup", within=setup))
        wait_until(lambda: self.settings(folder)["provider"] == "chatgpt")
        self.choose(setup, "Approval", "autonomous")
        wait_until(lambda: self.settings(folder)["approvalMode"] == "autonomous")
        self.assertEqual(self.settings(folder)["name"], "Bea")

        # Deleting shows what it removes first, then removes only that folder.
        self.press(w.find(".bot-drawer button", "Delete bot…"))
        dialog = w.dialog("Delete Bea")
        w.wait_text('[role="dialog"]', "Deleting Bea removes its folder", part=True)
        self.assertIn(renamed[0], self.folders())
        w.click("button[type=submit]", "Delete bot", within=dialog)
        w.no_dialog()
        wait_until(lambda: self.names() == ["Ana", "Ana"])
        self.assertEqual(len(self.folders()), 2)
        self.assertNotIn(renamed[0], self.folders())
        w.find(".bots-workspace .empty-text", "Choose a bot to see its threads, or a channel")

        # A bot made from a terminal shows in the open view, without a reload.
        made = subprocess.run([TARN_IDE, "bot", "create", "--name", "Caio", "--instructions", "-"],
                              input="Review the docs.", env=self.app.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertEqual(json.loads(made.stdout)["name"], "Caio")
        wait_until(lambda: self.names() == ["Ana", "Ana", "Caio"], timeout=30)

    def test_an_image_card_is_saved_where_the_person_chooses_in_the_native_dialog(self):
        w, app = self.w, self.app
        w.click('.primary-bar button[title="Bots"]')
        self.create("Ana")
        threads = os.path.join(self.bots_root, "ana", "threads")
        thread = wait_until(lambda: os.path.isdir(threads) and next(iter(os.listdir(threads)), None))
        # A conversation as an older Tarn kept it, with one picture.
        image = "0123456789abcdef0123456789abcdef"
        folder = os.path.join(threads, thread)
        os.mkdir(os.path.join(folder, "images"))
        with open(os.path.join(folder, "images", image + ".png"), "wb") as f:
            f.write(PNG)
        with open(os.path.join(folder, "conversation.json"), "w", encoding="utf-8") as f:
            json.dump([{"id": "m1", "author": "user", "text": "look", "at": 1, "image": {
                "id": image, "name": "shot.png", "width": 2, "height": 1, "provider": "claude"}}], f)
        w.click(".thread-select")
        w.find(".chat-image figcaption", "shot.pngSave image")

        target = os.path.join(self.app.env["TARN_HOME"], "saved", "copy.png")
        os.mkdir(os.path.dirname(target))
        w.click(".chat-image button", "Save image")
        wait_until(lambda: app.shell("automation.answer_file_dialog", {"path": target})["ok"])
        w.find('.chat-image [role="status"]', "Saved")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), PNG)

        # Cancelled: nothing is told and nothing is written.
        os.remove(target)
        w.click(".chat-image button", "Save image")
        wait_until(lambda: app.shell("automation.answer_file_dialog", {"path": ""})["ok"])
        wait_until(lambda: not self.app.driver.find_elements(By.CSS_SELECTOR, '.chat-image [role="status"]'))
        wait_until(lambda: self.app.driver.find_element(By.CSS_SELECTOR, ".chat-image button").is_enabled())
        self.assertFalse(os.path.exists(target))

    def test_message_box_breaks_lines_and_takes_a_picked_png(self):
        w = self.w
        w.click('.primary-bar button[title="Bots"]')
        self.create("Ana")
        box = w.find(".message-box textarea")
        box.send_keys("first line")
        box.send_keys(Keys.SHIFT, Keys.ENTER)
        box.send_keys("second line")
        w.wait_value(".message-box textarea", "first line\nsecond line")

        # The picker hands the page the file itself, as a person choosing it does.
        files = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, files)
        picture = os.path.join(files, "red.png")
        with open(picture, "wb") as f:
            f.write(png_bytes(4, 3))
        photo = os.path.join(files, "photo.png")
        with open(photo, "wb") as f:
            f.write(b"\xff\xd8\xff\xe0 not a png")
        self.app.driver.file_detector = UselessFileDetector()
        picker = self.app.driver.find_element(By.CSS_SELECTOR, ".message-box input[type=file]")
        picker.send_keys(picture)
        with open(picture, "rb") as f:
            w.wait_attribute('.message-attachment img[alt="red.png"]', "src",
                             "data:image/png;base64," + base64.b64encode(f.read()).decode())

        # Anything but a PNG is refused in the backend's words, and the picture stays.
        picker.send_keys(photo)
        w.find(".message-box .field-error", "attach a valid PNG up to 4 MiB and 4096 pixels per side")
        w.find('.message-attachment img[alt="red.png"]')
        w.click('.message-attachment button[aria-label="Remove image"]')
        wait_until(lambda: not self.app.driver.find_elements(By.CSS_SELECTOR, ".message-attachment"))
        w.wait_value(".message-box textarea", "first line\nsecond line")

    def test_delete_bot_clicked_as_the_drawer_of_a_bot_in_use_shows_opens_its_confirmation(self):
        app, w = self.app, self.w
        w.click('.primary-bar button[title="Bots"]')
        self.create("Ana")
        w.find(".bot-page-head h2", "Ana")
        # What a bot in use holds: an MCP server (and so an approval rule), a memory note, Existing permissions.
        config = json.dumps({"mcpServers": {"tools": {"command": sys.executable, "args": ["-c", "pass"]}}})
        ok, review = app.invoke("bots_mcp_review", {"id": "ana", "config": config})
        self.assertTrue(ok, review)
        for command, args in (("bots_mcp_add_reviewed", {"id": "ana", "config": config, "digest": review["digest"]}),
                              ("bots_memory_save", {"id": "ana", "text": "- Mora em Lisboa\n"}),
                              ("bots_execution_set_mode", {"bot": "ana", "mode": "legacy"})):
            ok, answer = app.invoke(command, args)
            self.assertTrue(ok, answer)
        # Each opening reads the sections again.
        for _ in range(3):
            click_delete_as_the_drawer_shows(self, w, "Ana")
            w.click('button[aria-label="Bot settings"]')
            wait_until(lambda: not app.driver.find_elements(By.CSS_SELECTOR, ".bot-drawer"))

    def press(self, button):
        """Scrolls the drawer to `button` as a person would, then clicks it."""
        self.app.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", button)
        button.click()

    def stored_name(self, folder):
        return self.settings(os.path.join(self.bots_root, folder))["name"]

    def read(self, folder, name):
        try:
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def settings(self, folder):
        return json.loads(self.read(folder, "bot.json"))

    def choose(self, within, label, value):
        choose(self.app.driver, within, label, value)


def app_processes(home, matches):
    """Ids of the app's processes (those whose environment names `home`) for which `matches(pid)` holds."""
    found = []
    for pid in processes_under(home):
        try:
            if matches(pid):
                found.append(pid)
        except OSError:
            pass  # ended while looked at
    return found


def claude_processes(home):
    """Ids of the real claude programs run for the app whose home is `home`."""
    program = os.path.realpath(CLAUDE)
    return app_processes(home, lambda pid: os.path.realpath(f"/proc/{pid}/exe") == program)


def processes_running(home, *argv):
    """Ids of the app's processes whose command line is `argv`."""
    wanted = "\0".join(argv).encode() + b"\0"

    def matches(pid):
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read() == wanted
    return app_processes(home, matches)


def json_lines(path):
    """Each line of a JSON-lines file the fakes write; none while it is missing."""
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


class ClaudeChatSteps:
    """A bot answered by the real Claude Code on PATH, itself answered by the
    fake model server: the steps, without tests, for suites to mix in."""

    REPLY = "Hello from the fake model, word by word."
    lines = staticmethod(json_lines)

    def setUp(self):
        self.assertTrue(os.path.exists(CLAUDE), "scripts/setup installs the real claude")
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        self.home = self.app.env["TARN_HOME"]
        self.addCleanup(kill_processes_under, self.home)
        # The file the fake model waits for before it answers, when a test holds it.
        self.gate = os.path.join(self.app.root, "gate")

    def start_model(self, *args, claude=True):
        """The fake model server with `args`, and the app's environment pointed at it and (or not) at the real claude."""
        self.addCleanup(end_process, start_claude_model(self.app.root, self.app.env, *args, claude=claude))

    def start(self, *model_args, claude=True):
        """Starts the fake model, then the app with (or without) claude on PATH, and opens a new bot's thread."""
        self.start_model("--reply", self.REPLY, *model_args, claude=claude)
        self.app.start()
        w = self.open_thread(self.app)
        create_bot(w, "Ana")
        w.click(".thread-select")
        return w


    def restart(self):
        """A second app on the same home, showing Ana's thread."""
        second = TarnApp()
        self.addCleanup(second.stop)
        second.env.update({k: self.app.env[k] for k in HOME_KEYS + ("PATH", "ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN")})
        second.start()
        w = self.open_thread(second)
        w.click(".bot-list .row-name", "Ana")
        w.click(".thread-select")
        return second, w

    def open_gate(self):
        with open(self.gate, "w", encoding="utf-8"):
            pass

    def send(self, w, text):
        box = w.find(".message-box textarea")
        box.send_keys(text)
        box.send_keys(Keys.ENTER)

    def stored_texts(self, app):
        return app.driver.execute_script(
            "return [...document.querySelectorAll('.bot-conversation .chat-message:not(.live-reply) .chat-text')]"
            ".map(e => e.textContent)")

    def turn_rows(self, app):
        """Each message of the person not yet answered, with what its row says of its turn."""
        return app.driver.execute_script(
            "return [...document.querySelectorAll('.bot-conversation .chat-message.author-user')]"
            ".filter(e => e.querySelector('.turn-state'))"
            ".map(e => [e.querySelector('.chat-text')?.textContent ?? '',"
            "           e.querySelector('.turn-state').firstChild.textContent])")

    def open_thread(self, app):
        w = Window(app)
        w.click('.primary-bar button[title="Bots"]')
        return w

    @staticmethod
    def edit_settings(folder, **changes):
        """Changes members of the bot's bot.json, as a person editing the file would."""
        path = os.path.join(folder, "bot.json")
        with open(path, encoding="utf-8") as f:
            settings = json.load(f)
        settings.update(changes)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(settings, f, indent=2)


class RealClaudeChat(ClaudeChatSteps, unittest.TestCase):
    """The chat itself: replies, queues, stops, crashes and a missing claude."""

    def test_a_reply_streams_in_is_stored_and_is_there_after_a_restart(self):
        app = self.app
        w = self.start()
        # What reaches the page, in order: each reply delta as it is delivered.
        app.driver.execute_script(
            "const shell = window.__tarnShell, deliver = shell.deliverEvent; window.seenDeltas = [];"
            "shell.deliverEvent = (name, payload) => {"
            "  if (name === 'bot-reply-delta') window.seenDeltas.push(JSON.parse(payload));"
            "  return deliver.call(shell, name, payload); };")
        self.send(w, "hello")
        wait_until(lambda: self.REPLY in self.stored_texts(app), timeout=90)
        self.assertEqual(self.stored_texts(app), ["hello", self.REPLY])
        deltas = app.driver.execute_script("return window.seenDeltas")
        self.assertGreaterEqual(len(deltas), 2, deltas)

        app.shell("automation.request_close", {"window": "main"})
        self.assertEqual(app.wait_exit(timeout=20), 0)
        second, w = self.restart()
        wait_until(lambda: self.stored_texts(second) == ["hello", self.REPLY], timeout=30)

    def test_messages_sent_during_a_turn_queue_and_are_answered_in_order(self):
        app = self.app
        w = self.start("--gate", self.gate)
        self.send(w, "hello")
        wait_until(lambda: self.turn_rows(app) == [["hello", "Answering…"]])
        for text in ("one", "two", "three"):
            self.send(w, text)
        wait_until(lambda: self.turn_rows(app) == [
            ["hello", "Answering…"], ["one", "Queued"], ["two", "Queued"], ["three", "Queued"]])
        self.open_gate()
        wait_until(lambda: len(self.stored_texts(app)) == 8, timeout=180)
        self.assertEqual(self.stored_texts(app), ["hello", self.REPLY, "one", self.REPLY,
                                                  "two", self.REPLY, "three", self.REPLY])
        self.assertEqual(self.turn_rows(app), [])

    def test_the_chat_follows_new_rows_near_the_bottom_and_a_sent_message_comes_into_view(self):
        app = self.app
        # Replies long enough that two of them overflow the conversation.
        w = self.start("--reply", "Quite a long answer, " * 120, "--gate", self.gate)
        self.open_gate()
        for n, text in enumerate(("first", "second")):
            self.send(w, text)
            wait_until(lambda: len(self.stored_texts(app)) == 2 * (n + 1), timeout=90)
        below = lambda: app.driver.execute_script(
            "const b = document.querySelector('.bot-conversation'); return b.scrollHeight - b.scrollTop - b.clientHeight")
        scroll = lambda top: app.driver.execute_script(
            "const b = document.querySelector('.bot-conversation'); b.scrollTop = " + top + "; return b.scrollTop")
        wait_until(lambda: below() < 2)
        self.assertGreater(app.driver.execute_script(
            "const b = document.querySelector('.bot-conversation'); return b.scrollHeight - b.clientHeight"), 300)

        # A few pixels above the bottom the reader still follows: the held answer, once stored, comes into view.
        os.remove(self.gate)
        self.send(w, "third")
        wait_until(lambda: self.turn_rows(app) == [["third", "Answering…"]], timeout=90)
        wait_until(lambda: below() < 2)
        scroll("b.scrollTop - 20")
        wait_until(lambda: 18 <= below() <= 22)
        self.open_gate()
        wait_until(lambda: self.turn_rows(app) == [] and self.stored_texts(app)[-2:-1] == ["third"], timeout=90)
        wait_until(lambda: below() < 2)

        # Scrolled to the top, the person's own message takes the box down to it.
        scroll("0")
        wait_until(lambda: below() > 500)
        self.send(w, "fourth")
        sent_in_view = ("const b = document.querySelector('.bot-conversation').getBoundingClientRect();"
                        "const row = [...document.querySelectorAll('.bot-conversation .chat-message.author-user')]"
                        "  .find((e) => e.querySelector('.chat-text')?.textContent === 'fourth');"
                        "if (!row) return false; const r = row.getBoundingClientRect();"
                        "return r.top >= b.top && r.bottom <= b.bottom;")
        wait_until(lambda: app.driver.execute_script(sent_in_view), timeout=30)
        # Its answer follows it (the list draws only the rows near the box).
        wait_until(lambda: self.turn_rows(app) == [] and self.stored_texts(app)[-2:-1] == ["fourth"], timeout=90)
        wait_until(lambda: below() < 2)

    def test_stop_ends_the_turn_and_its_claude_and_keeps_what_was_written_marked_stopped(self):
        app = self.app
        # The model writes three words, then stalls until the gate opens.
        w = self.start("--gate", self.gate, "--hold-after", "3")
        self.send(w, "hello")
        w.find(".bot-conversation .live-reply .chat-text", "Hello from the", timeout=90)
        self.assertTrue(claude_processes(self.home))
        w.click(".message-box button", "Stop")
        reply = ".bot-conversation .chat-message.author-bot:not(.live-reply)"
        w.wait_text(".chat-text", "Hello from the", within=reply, timeout=60)
        w.wait_attribute(".chat-note", "textContent", "Stopped", within=reply)
        self.assertEqual(self.turn_rows(app), [])
        wait_until(lambda: not claude_processes(self.home), timeout=30)
        # Stop and clear the queue: the messages waiting go with the answer.
        self.send(w, "again")
        w.find(".bot-conversation .live-reply .chat-text", "Hello from the", timeout=90)
        for text in ("one", "two"):
            self.send(w, text)
        wait_until(lambda: self.turn_rows(app) == [["again", "Answering…"], ["one", "Queued"], ["two", "Queued"]])
        w.click(".message-box button", "Stop and clear the queue")
        w.wait_text('.message-box [role="status"]', "Stopped, and took 2 messages out of the queue.")
        wait_until(lambda: self.turn_rows(app) == [] and len(self.stored_texts(app)) == 4, timeout=60)
        wait_until(lambda: not claude_processes(self.home), timeout=30)
        # The next message is answered as usual, and nothing cleared ran before it.
        self.open_gate()
        self.send(w, "last")
        wait_until(lambda: len(self.stored_texts(app)) == 6, timeout=90)
        self.assertEqual([t.strip() for t in self.stored_texts(app)],
                         ["hello", "Hello from the", "again", "Hello from the", "last", self.REPLY])

    def test_a_bot_that_is_answering_is_not_deleted_and_stays_whole(self):
        app = self.app
        w = self.start("--gate", self.gate)
        folder = os.path.join(self.home, "bots", "ana")
        # The narrowest window of the wide layout: the answer's Stop buttons crowd the chat column beside the drawer.
        app.driver.set_window_size(1010, 800)
        self.send(w, "hello")
        wait_until(lambda: self.turn_rows(app) == [["hello", "Answering…"]], timeout=90)
        open_drawer(w)
        # Scrolled to the drawer's end, as a person looking for it does, once its sections are in: the button sits
        # beside the message box, and nothing lies over it.
        w.wait_read(".bot-drawer button", lambda el: app.driver.execute_script(
            "arguments[0].closest('.bot-drawer').scrollTop = 1e9;" + COVERING, el), lambda found: found == [],
            text="Delete bot…")
        button = w.find(".bot-drawer button", "Delete bot…")
        # The person's own click near its left end opens the confirmation, and the answer goes on.
        mouse = RealInput()
        self.addCleanup(mouse.close)
        mouse.click(*app.driver.execute_script(
            "const r = arguments[0].getBoundingClientRect();"
            "return [r.left + 6 + window.screenX, r.top + r.height / 2 + window.screenY];", button))
        dialog = w.dialog("Delete Ana")
        self.assertEqual(self.turn_rows(app), [["hello", "Answering…"]])
        w.click("button[type=submit]", "Delete bot", within=dialog)
        w.wait_text('[role="dialog"] [role="alert"]', "the bot is answering: change it once its reply is written",
                    part=True)
        self.assertTrue(os.path.isfile(os.path.join(folder, "bot.json")))
        self.assertTrue(claude_processes(self.home))
        # The refused bot answers on as usual, its reply stored in its own folder.
        self.open_gate()
        wait_until(lambda: self.REPLY in self.stored_texts(app), timeout=90)
        self.assertTrue(os.path.isfile(os.path.join(folder, "bot.json")))
        self.assertEqual(self.stored_texts(app), ["hello", self.REPLY])

    def test_delete_bot_clicked_as_the_drawer_opens_while_the_bot_answers_opens_its_confirmation(self):
        app = self.app
        w = self.start("--gate", self.gate)
        self.send(w, "hello")
        wait_until(lambda: self.turn_rows(app) == [["hello", "Answering…"]], timeout=90)
        click_delete_as_the_drawer_shows(self, w, "Ana")
        self.assertEqual(self.turn_rows(app), [["hello", "Answering…"]])

    def test_stop_during_a_command_ends_the_command_too(self):
        # A duration no other test uses, so the sleep found is this turn's.
        w = self.start("--bash", "sleep 4217")
        folder = os.path.join(self.home, "bots", "ana")
        with open(os.path.join(folder, "bot.json"), encoding="utf-8") as f:
            settings = json.load(f)
        # Autonomous: in Ask mode every command waits on the person's approval.
        settings.update(approvalMode="autonomous", commands=["sleep *"])
        with open(os.path.join(folder, "bot.json"), "w", encoding="utf-8") as f:
            json.dump(settings, f, indent=2)
        # Legacy: a Worktree-only bot's own shell runs no pattern.
        ok, answer = self.app.invoke("bots_execution_set_mode", {"bot": "ana", "mode": "legacy"})
        self.assertTrue(ok, answer)
        self.send(w, "hello")
        wait_until(lambda: processes_running(self.home, "sleep", "4217"), timeout=90)
        w.click(".message-box button", "Stop")
        w.wait_attribute(".chat-note", "textContent", "Stopped",
                         within=".bot-conversation .chat-message.author-bot:not(.live-reply)", timeout=60)
        wait_until(lambda: not processes_running(self.home, "sleep", "4217") and not claude_processes(self.home))

    def test_a_turn_cut_by_a_crash_reads_interrupted_and_retry_answers_it(self):
        app = self.app
        w = self.start("--gate", self.gate)
        self.send(w, "hello")
        wait_until(lambda: self.turn_rows(app) == [["hello", "Answering…"]])
        wait_until(lambda: claude_processes(self.home), timeout=60)
        app.process.kill()
        app.process.wait()
        # The claude of the cut turn goes with the app, its view ending with what started it.
        wait_until(lambda: not claude_processes(self.home), timeout=30)
        second, w = self.restart()
        wait_until(lambda: self.turn_rows(second) == [["hello", "The answer was interrupted"]])
        self.open_gate()
        w.click(".bot-conversation .turn-state button", "Retry")
        wait_until(lambda: self.stored_texts(second) == ["hello", self.REPLY], timeout=90)
        self.assertEqual(self.turn_rows(second), [])

    def test_a_sigterm_during_a_turn_ends_it_interrupted_and_the_app_within_five_seconds(self):
        app = self.app
        w = self.start("--gate", self.gate)
        self.send(w, "hello")
        wait_until(lambda: self.turn_rows(app) == [["hello", "Answering…"]])
        wait_until(lambda: claude_processes(self.home), timeout=60)
        app.process.send_signal(signal.SIGTERM)
        asked = time.monotonic()
        self.assertEqual(app.process.wait(timeout=60), 0)
        self.assertLess(time.monotonic() - asked, 5, "the app took too long to end")
        wait_until(lambda: not claude_processes(self.home), timeout=10)
        second, w = self.restart()
        wait_until(lambda: self.turn_rows(second) == [["hello", "The answer was interrupted"]])
        self.open_gate()
        w.click(".bot-conversation .turn-state button", "Retry")
        wait_until(lambda: self.stored_texts(second) == ["hello", self.REPLY], timeout=90)

    def test_an_engine_ended_by_a_signal_leaves_its_message_to_retry_and_the_box_as_it_was(self):
        app = self.app
        box = ("const b = document.querySelector('.message-box');"
               "return [b.querySelector('textarea').value, b.querySelector('.field-error')?.textContent ?? null];")
        w = self.start("--gate", self.gate)
        # Each signal, with the box as the person left it: empty, or the next message begun.
        for n, (sig, begun) in enumerate(((signal.SIGTERM, ""), (signal.SIGKILL, "next one"))):
            self.send(w, "hello")
            wait_until(lambda: self.turn_rows(app) == [["hello", "Answering…"]])
            engines = wait_until(lambda: claude_processes(self.home), timeout=60)
            if begun:
                w.find(".message-box textarea").send_keys(begun)
            for pid in engines:
                os.kill(pid, sig)
            wait_until(lambda: self.turn_rows(app) == [["hello", "The answer was interrupted"]], timeout=30)
            # The message is stored and has its own Retry: it is no refusal to put back in the box.
            wait_until(lambda: not app.driver.find_elements(By.CSS_SELECTOR, ".bot-conversation .turn-sending"))
            self.assertEqual(app.driver.execute_script(box), [begun, None], sig.name)
            self.open_gate()
            w.click(".bot-conversation .turn-state button", "Retry")
            wait_until(lambda: self.turn_rows(app) == [] and len(self.stored_texts(app)) == 2 * (n + 1), timeout=90)
            # Asked once, and nothing of the cut answer is left on the page.
            self.assertEqual(self.stored_texts(app), ["hello", self.REPLY] * (n + 1), sig.name)
            self.assertEqual(app.driver.execute_script(box), [begun, None], sig.name)
            # The next turn's engine is the only one to end.
            os.remove(self.gate)
            wait_until(lambda: not claude_processes(self.home), timeout=30)
            w.find(".message-box textarea").send_keys(Keys.CONTROL, "a", Keys.DELETE)
            w.wait_value(".message-box textarea", "")

    def test_sending_without_claude_on_path_says_it_is_not_installed(self):
        app = self.app
        w = self.start(claude=False)
        self.send(w, "hello")
        w.find(".bot-conversation .chat-message.author-error .chat-text",
               "Claude Code is not installed: install it so that `claude` is on Tarn's PATH, then retry", timeout=60)
        self.assertEqual(self.turn_rows(app), [])

    def test_a_turn_without_sign_in_says_how_to_sign_in_and_retry_answers_it(self):
        app = self.app
        self.start_model("--reply", self.REPLY)
        del app.env["ANTHROPIC_AUTH_TOKEN"]
        app.start()
        w = self.open_thread(app)
        create_bot(w, "Ana")
        w.click(".thread-select")
        self.send(w, "hello")
        failed = ".bot-conversation .chat-message.author-error"
        w.find(failed + " .chat-text", "Claude Code is not signed in: run `claude` once in a terminal to sign in",
               timeout=60)
        self.assertEqual(w.find(failed + " .chat-author").text, "Ana")
        # Signing in keeps the key in Claude Code's own config, as `claude` in a terminal does.
        config = os.path.join(app.env["CLAUDE_CONFIG_DIR"], ".claude.json")
        with open(config, "w", encoding="utf-8") as f:
            json.dump({"hasCompletedOnboarding": True, "primaryApiKey": "x"}, f)
        w.click(failed + " .turn-state button", "Retry")
        wait_until(lambda: self.stored_texts(app) == ["hello", self.REPLY], timeout=90)
        self.assertEqual(self.turn_rows(app), [])


if __name__ == "__main__":
    unittest.main()
