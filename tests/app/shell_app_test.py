"""Whole-app tests of the application shell: the real tarn-ide under Xvfb."""

import base64
import glob
import json
import os
import select
import subprocess
import threading
import unittest

from selenium.webdriver.common.keys import Keys
from Xlib import X, display

from tarn_app import CHANNEL_POLLS, TARN_IDE, UI_DIST, TarnApp, processes_under, unused_port, wait_until
from browser_app_test import start_in_sample_worktree


class RunningApp(unittest.TestCase):
    # One app serves the tests here, each on a freshly loaded page: none
    # changes the app beyond its page.
    @classmethod
    def setUpClass(cls):
        cls.app = TarnApp().start()
        cls.addClassCleanup(cls.app.stop)
        cls.entry = cls.app.driver.current_url

    def setUp(self):
        self.assertIsNone(self.app.process.poll(), self.app.stderr()[-4000:])
        d = self.app.driver
        d.get(self.entry)
        wait_until(lambda: d.execute_script(
            "return document.readyState === 'complete' && !!window.__TARN_WINDOW_LABEL__"))

    def test_window_titled_tarn_shows_the_ui(self):
        d = self.app.driver
        self.assertEqual(d.title, "Tarn")
        self.assertEqual(d.execute_script("return window.__TARN_WINDOW_LABEL__"), "main")
        wait_until(lambda: d.execute_script("return document.getElementById('root').children.length > 0"))
        size = d.get_window_size()
        self.assertEqual((size["width"], size["height"]), (1280, 800))

    def test_command_bridge_answers(self):
        reply = self.app.call("tarnInvoke", {"command": "app_info", "args": {}})
        self.assertTrue(reply["ok"], reply)
        info = json.loads(reply["json"])
        self.assertTrue(info["name"])
        self.assertEqual(info["version"], "0.9.18")

        reply = self.app.call("tarnInvoke", {"command": "no_such_command", "args": {}})
        self.assertEqual(reply, {"ok": False, "json": json.dumps("Command no_such_command not found")})

        for bad in ({"args": {}}, {"command": "app_info", "args": [1]}, "app_info"):
            reply = self.app.call("tarnInvoke", bad)
            self.assertFalse(reply["ok"], bad)

    def test_backend_event_reaches_listening_page(self):
        d = self.app.driver
        # The page's own event hook is in place once the UI listens.
        wait_until(lambda: d.execute_script("return !!window.__tarnShell?.deliverEvent"))
        received = d.execute_async_script(
            """
            const done = arguments[arguments.length - 1];
            const hooks = (window.__tarnShell ??= {});
            const before = hooks.deliverEvent;
            hooks.deliverEvent = (name, payload) => {
              if (name === 'team-changed') done(payload);
              before?.(name, payload);
            };
            const post = (op, args) => window.webkit.messageHandlers.tarnShell.postMessage({op, args});
            post('event.listen', {event: 'team-changed'})
              .then(() => post('automation.emit', {event: 'team-changed', payload: {}}));
            """)
        self.assertEqual(json.loads(received), {})

        refused = self.app.shell("automation.emit", {"event": "team changed", "payload": {}})
        self.assertFalse(refused["ok"])

        # Several names in one call: each is listened for; one bad name refuses them all.
        got = d.execute_async_script(
            """
            const done = arguments[arguments.length - 1];
            const seen = [];
            const hooks = window.__tarnShell;
            const before = hooks.deliverEvent;
            hooks.deliverEvent = (name, payload) => {
              if (name.startsWith('probe-')) {
                seen.push(name);
                if (seen.length === 2) done(seen);
              }
              before?.(name, payload);
            };
            const post = (op, args) => window.webkit.messageHandlers.tarnShell.postMessage({op, args});
            post('event.listen', {events: ['probe-refused', 'probe bad']})
              .then(() => post('event.listen', {events: ['probe-one', 'probe-two']}))
              .then(() => post('automation.emit', {event: 'probe-refused', payload: 1}))
              .then(() => post('automation.emit', {event: 'probe-one', payload: 1}))
              .then(() => post('automation.emit', {event: 'probe-two', payload: 2}));
            """)
        self.assertEqual(got, ["probe-one", "probe-two"])
        for bad in ({"events": ["team-changed", "bad name"]}, {"events": "team-changed"}):
            self.assertFalse(self.app.shell("event.listen", bad)["ok"], bad)

    def test_grant_table_decides_built_in_operations(self):
        self.assertTrue(self.app.shell("window.get_all_windows")["ok"])
        self.assertEqual(json.loads(self.app.shell("window.get_all_windows")["json"]), ["main"])
        for op in ("dialog.message", "window.close", "updater.check"):
            reply = self.app.shell(op)
            self.assertFalse(reply["ok"], op)
            self.assertIn(op, json.loads(reply["json"]))

    def test_channel_carries_messages_in_order(self):
        d = self.app.driver
        got = d.execute_async_script(CHANNEL_POLLS + """
            const done = arguments[arguments.length - 1];
            const post = (name, m) => window.webkit.messageHandlers[name].postMessage(m);
            (async () => {
              const open = await post('tarnShell', {op: 'channel.open', args: {}});
              const id = JSON.parse(open.json);
              const seqs = [];
              let bytes = 0;
              let all;
              const arrived = new Promise((r) => { all = r; });
              const polls = channelPolls(post, id, 3, () => seqs.length < 300, (v, at, len) => {
                seqs.push(v.getUint32(at, true));
                bytes += len - 4;
                if (seqs.length === 300) all();
              });
              await post('tarnShell', {op: 'automation.stream', args: {channel: id, chunks: 300, size: 16384}});
              // Done once all have come: a poll still parked on the empty channel has nothing to add.
              // The 10 s timer is only the limit; the race ends as soon as they are in.
              await Promise.race([arrived, Promise.all(polls), new Promise((r) => setTimeout(r, 10000))]);
              done({seqs, bytes});
            })();
            """)
        self.assertEqual(got["seqs"], list(range(1, 301)))
        self.assertEqual(got["bytes"], 300 * 16384)

    def test_assets_are_byte_identical_to_the_build(self):
        d = self.app.driver
        assets = os.path.join(UI_DIST, "assets")
        names = sorted(os.listdir(assets))
        self.assertTrue(names)
        for name in names:
            served = d.execute_async_script(
                """
                const done = arguments[arguments.length - 1];
                fetch(arguments[0]).then(async (r) => {
                  const bytes = new Uint8Array(await r.arrayBuffer());
                  done({type: r.headers.get('content-type'), data: bytes.toBase64()});
                }, (e) => done({error: String(e)}));
                """, "/assets/" + name)
            with open(os.path.join(assets, name), "rb") as f:
                self.assertEqual(base64.b64decode(served["data"]), f.read(), name)
            if name.endswith(".js"):
                self.assertTrue(served["type"].startswith("text/javascript"), served["type"])

    def test_routes_resolve_to_the_entry_document(self):
        d = self.app.driver
        with open(os.path.join(UI_DIST, "index.html"), encoding="utf-8") as f:
            entry = f.read()
        for path in ("/", "/settings", "index.html?window=browser&page=3"):
            text = d.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "fetch(arguments[0]).then((r) => r.text()).then(done, (e) => done('error ' + e));", path)
            self.assertEqual(text, entry, path)
        d.get("tarn://localhost/index.html?window=browser&page=3")
        page = wait_until(lambda: d.execute_script(
            "return document.querySelector('.browser-window')?.dataset.page"))
        self.assertEqual(page, "3")

    def test_second_start_exits_zero_and_raises_the_first(self):
        second = subprocess.run([TARN_IDE], env=self.app.env, timeout=20,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.assertEqual(second.returncode, 0, second.stderr)
        wait_until(lambda: "a second start raised the main window" in self.app.log())
        self.assertEqual(len(self.app.driver.window_handles), 1)
        self.assertIsNone(self.app.process.poll())


class Closing(unittest.TestCase):
    def test_closing_the_main_window_ends_with_zero_after_exit_steps_once(self):
        app = TarnApp().start()
        self.addCleanup(app.stop)
        # The page's close-request handler is in place once the UI has mounted.
        wait_until(lambda: app.driver.execute_script(
            "return document.getElementById('root').children.length > 0"))
        wait_until(lambda: "setup finished" in app.log())
        # A close request, as from the window's close button: with no terminal
        # daemon answering, the page lets the window close, often before the
        # request's own reply can reach it.
        app.post("tarnShell", {"op": "automation.request_close", "args": {"window": "main"}})
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(app.log().count("exit steps finished"), 1)

    def test_without_a_session_bus_it_runs_independently(self):
        app = TarnApp({"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}).start()
        self.addCleanup(app.stop)
        self.assertEqual(app.driver.title, "Tarn")
        self.assertIn("starting as an independent instance", app.stderr())


class UserStart(unittest.TestCase):
    def test_the_web_engine_runs_in_the_environment_the_desktop_sets(self):
        # As a user starts it, without automation, but with an inspector server
        # asked for: the desktop takes that out of its environment, and where GL
        # would be emulated it adds compositing off. WebKit's processes, which
        # the desktop's libraries start, see its environment as changed.
        app = TarnApp({"WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{unused_port()}"})
        self.addCleanup(app.stop)
        for name in ("TARN_AUTOMATION", "WEBKIT_DISABLE_COMPOSITING_MODE"):
            app.env.pop(name, None)
        app._stderr = open(os.path.join(app.root, "stderr.txt"), "wb")
        app.process = subprocess.Popen([TARN_IDE], env=app.env, stdout=subprocess.DEVNULL, stderr=app._stderr)

        def web_process():
            self.assertIsNone(app.process.poll(), app.stderr())
            for pid in processes_under(app.env["TARN_HOME"]):
                try:
                    if os.path.basename(os.readlink(f"/proc/{pid}/exe")) == "WebKitWebProcess":
                        return pid
                except OSError:
                    pass
            return None

        with open(f"/proc/{wait_until(web_process)}/environ", "rb") as f:
            seen = dict(entry.split(b"=", 1) for entry in f.read().split(b"\0") if b"=" in entry)
        self.assertNotIn(b"WEBKIT_INSPECTOR_SERVER", seen)
        emulated_gl = not glob.glob("/dev/dri/renderD*")
        self.assertEqual(seen.get(b"WEBKIT_DISABLE_COMPOSITING_MODE"), b"1" if emulated_gl else None)
        self.assertEqual(seen.get(b"TARN_HOME"), app.env["TARN_HOME"].encode())

    def test_what_the_desktop_sets_for_its_engine_reaches_no_shell(self):
        # Compositing off is for the desktop's own engine: a program started in
        # a terminal (another WebKit program among them) runs as it would outside.
        app = TarnApp()
        self.addCleanup(app.stop)
        app.env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
        w = start_in_sample_worktree(self, app)
        w.click("button.terminal-new", "New shell")
        w.type_in_terminal("echo compositing-${WEBKIT_DISABLE_COMPOSITING_MODE-unset}" + Keys.ENTER)
        w.wait_terminal_line("compositing-unset")

    def test_a_preloaded_library_comes_first_for_the_desktop_too(self):
        # A library preloaded into a start (an allocator, a memory checker)
        # takes the calls of the desktop's own code into GTK, as it takes the
        # executable's. Under AddressSanitizer its runtime is not first then.
        library = os.environ["TARN_PRELOAD_MARK_LIBRARY"]
        app = TarnApp({"LD_PRELOAD": library,
                       "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"})
        self.addCleanup(app.stop)
        notes = os.path.join(app.root, "titles.txt")
        app.env["TARN_PRELOAD_MARK"] = notes
        app.start()
        self.assertEqual(app.driver.title, "Tarn")

        def titles():
            try:
                with open(notes, encoding="utf-8") as f:
                    return f.read().splitlines()
            except FileNotFoundError:
                return []

        wait_until(lambda: "Tarn" in titles())


class PageFont(unittest.TestCase):
    # The page names the family fontconfig gives system-ui (the engine draws a
    # named family faster); it must stay the face system-ui draws, following
    # the user's fontconfig aliases as the engine's system-ui does.
    WIDTHS = """
      const width = (style) => {
        const span = document.createElement('span');
        span.textContent = 'Add your first project';
        span.setAttribute('style', style + '; font-size: 40px; position: absolute; white-space: nowrap');
        document.body.append(span);
        const w = span.getBoundingClientRect().width;
        span.remove();
        return w;
      };
      return {page: width(''), system: width('font-family: system-ui'), sans: width('font-family: "DejaVu Sans"'),
              family: getComputedStyle(document.documentElement).getPropertyValue('--system-ui-family').trim()};
    """
    SERIF_UI = """<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>
<alias binding="strong"><family>system-ui</family><prefer><family>DejaVu Serif</family></prefer></alias></fontconfig>"""

    def test_the_page_draws_the_face_system_ui_resolves_to(self):
        for case, conf in (("the desktop's aliases", None), ("the user's alias to a serif", self.SERIF_UI)):
            with self.subTest(case):
                app = TarnApp()
                self.addCleanup(app.stop)
                if conf:
                    folder = os.path.join(app.env["XDG_CONFIG_HOME"], "fontconfig")
                    os.makedirs(folder)
                    with open(os.path.join(folder, "fonts.conf"), "w", encoding="utf-8") as f:
                        f.write(conf)
                expected = subprocess.run(["fc-match", "-f", "%{family[0]}", r"system\-ui"], env=app.env,
                                          capture_output=True, text=True, check=True).stdout
                app.start()
                seen = app.driver.execute_script(self.WIDTHS)
                self.assertEqual(seen["family"], f'"{expected}"')
                self.assertEqual(seen["page"], seen["system"])
                if conf:
                    self.assertEqual(expected, "DejaVu Serif")
                    self.assertNotEqual(seen["page"], seen["sans"])
                app.stop()


class WindowFrames:
    """Watches the X screen for the next large window to be mapped, then reads the mean colour of a square at its
    middle as often as it can, noting each colour as it changes, until stopped."""

    SIDE = 64

    def __init__(self):
        self.frames = []
        self._stop = threading.Event()
        self._d = display.Display(os.environ["DISPLAY"])
        # Asked before the window exists, so that its map is not missed.
        self._d.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self._d.sync()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _mapped(self):
        while not self._stop.is_set():
            while self._d.pending_events():
                event = self._d.next_event()
                # The toolkit and the engine map small helper windows of their own too.
                if event.type == X.MapNotify and event.window.get_geometry().width >= 400:
                    return event.window
            # Woken by the next event, or now and then to see whether to stop.
            select.select([self._d.fileno()], [], [], 0.1)
        return None

    def _watch(self):
        window = self._mapped()
        while window is not None and not self._stop.is_set():
            geometry = window.get_geometry()
            image = window.get_image((geometry.width - self.SIDE) // 2, (geometry.height - self.SIDE) // 2,
                                     self.SIDE, self.SIDE, X.ZPixmap, 0xFFFFFFFF)
            pixels = len(image.data) // 4
            # Blue, green, red and a pad byte a pixel.
            colour = tuple(sum(image.data[at::4]) // pixels for at in (2, 1, 0))
            # Each read is a round trip to the server, which paces the loop.
            if not self.frames or self.frames[-1] != colour:
                self.frames.append(colour)

    def stop(self):
        if not self._stop.is_set():
            self._stop.set()
            self._thread.join(timeout=10)
            self._d.close()
        return self.frames


class FirstFrame(unittest.TestCase):
    def test_the_window_shows_the_pages_dark_background_from_its_first_frame(self):
        app = TarnApp()
        self.addCleanup(app.stop)
        frames = WindowFrames()
        self.addCleanup(frames.stop)
        app.start()
        d = app.driver
        wait_until(lambda: d.execute_script("return document.getElementById('root').children.length > 0"))
        # Two frames of the page once its view is drawn, so that the page's own frame was read.
        d.execute_async_script("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));")
        wait_until(lambda: len(frames.frames) > 0)
        seen = frames.stop()
        background = d.execute_script(
            "const [r, g, b] = getComputedStyle(document.body).backgroundColor.match(/\\d+/g).map(Number);"
            "return [r, g, b];")
        # Where the square lies the page draws nothing but its background: every frame shown is that colour,
        # the first one too, with no light frame of the toolkit's before it.
        self.assertEqual(seen, [tuple(background)])


if __name__ == "__main__":
    unittest.main()
