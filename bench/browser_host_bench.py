#!/usr/bin/python3
"""Our engine host against Chromium's own screencast, in one run:

1. click to pixels: a mouse press on a page that changes its colour on
   mousedown, to the first frame that shows the new colour, through
   tarn-browser-host (protocol commands on its socket, the BGRA picture read
   from the frame memory), next to the same press sent straight to Chromium
   over the DevTools pipe and read back from its screencast (the JPEG decoded
   with turbojpeg); p50/p90 of each and the ratio of the medians. Each press
   waits 50 ms after the last release and then a random part of two frames, so that neither side's presses
   keep one phase of its Chromium's 60 Hz frame clock: presses sent right
   after the other side's frame would land at the same point of every frame,
   and the two medians would differ by where that point fell;
2. CPU of one animating page: the host and every Chromium process under it
   while the page is shown (every frame decoded into the frame memory and
   handed back), next to Chromium's own screencast of the same page with
   every frame acked and nothing decoded; percent of one core and frames/s.

  python3 bench/browser_host_bench.py [click] [cpu]

TARN_BROWSER_HOST names the host (default: the engine release of
build/default); BENCH_CLICKS the presses per side (40); BENCH_CPU_SECONDS the
CPU window (5). Runs offline: the pages come from a loopback server.
"""

import ctypes
import fcntl
import glob
import http.server
import json
import mmap
import os
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import random
import threading
import time
import base64

SLOT = 41943040
FRAME_SECONDS = 1 / 60


def random_phase():
    """Waits a random part of two frames, so a press lands anywhere in a frame."""
    time.sleep(random.uniform(0, 2 * FRAME_SECONDS))
WIDTH, HEIGHT = 800, 600
CLICK_PAGE = b"""<html><body style="margin:0;height:100vh;background:rgb(0,0,255)"
onmousedown="const s=document.body.style;s.background=s.background=='rgb(255, 0, 0)'?'rgb(0, 0, 255)':'rgb(255, 0, 0)'">
</body></html>"""
ANIMATED_PAGE = b"""<html><head><style>@keyframes spin{to{transform:rotate(360deg)}}
div{margin:100px;width:300px;height:300px;background:green;animation:spin 1s linear infinite}</style></head>
<body style="margin:0"><div></div></body></html>"""
CHROMIUM = "/usr/lib/chromium/chromium"


def serve_pages():
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = ANIMATED_PAGE if self.path == "/animated" else CLICK_PAGE
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return "http://127.0.0.1:%d" % server.server_port


def tree_cpu(root):
    """CPU seconds used so far by `root` and every process below it."""
    ticks = os.sysconf("SC_CLK_TCK")
    parents, used = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        parents[int(entry)] = int(fields[1])
        used[int(entry)] = int(fields[11]) + int(fields[12])
    total = 0
    for pid, ticks_used in used.items():
        p = pid
        while p > 1:
            if p == root:
                total += ticks_used
                break
            p = parents.get(p, 0)
    return total / ticks


class TurboJpeg:
    """The centre pixel of a JPEG through libturbojpeg, as the host decodes."""

    def __init__(self):
        self.lib = ctypes.CDLL("libturbojpeg.so.0")
        self.lib.tjInitDecompress.restype = ctypes.c_void_p
        self.handle = ctypes.c_void_p(self.lib.tjInitDecompress())
        self.buffer = ctypes.create_string_buffer(4096 * 4096 * 4)

    def centre(self, data):
        w, h, sub, cs = ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        self.lib.tjDecompressHeader3(self.handle, data, ctypes.c_ulong(len(data)), ctypes.byref(w), ctypes.byref(h),
                                     ctypes.byref(sub), ctypes.byref(cs))
        self.lib.tjDecompress2(self.handle, data, ctypes.c_ulong(len(data)), self.buffer, w, w.value * 4, h, 8, 0)
        at = ((h.value // 2) * w.value + w.value // 2) * 4  # TJPF_BGRA is 8
        b, g, r = ctypes.string_at(ctypes.addressof(self.buffer) + at, 3)
        return r, g, b


def colour_name(r, g, b):
    if r > 200 and b < 60:
        return "red"
    if b > 200 and r < 60:
        return "blue"
    return None


class ThroughHost:
    def __init__(self, program):
        self.folder = tempfile.mkdtemp(prefix="tarn-host-bench-", dir="/dev/shm")
        frames_path = os.path.join(self.folder, "frames")
        fd = os.open(frames_path, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
        os.posix_fallocate(fd, 0, 4 * SLOT)
        self.frames = mmap.mmap(fd, 4 * SLOT)
        os.close(fd)
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(os.path.join(self.folder, "link.sock"))
        listener.listen(1)
        self.process = subprocess.Popen([program, "--socket", os.path.join(self.folder, "link.sock"), "--frames",
                                         frames_path, "--cache", os.path.join(self.folder, "cache")])
        listener.settimeout(20)
        self.link, _ = listener.accept()
        listener.close()
        self.input = b""
        self.wait_for(lambda m: m["type"] == "ready")
        self.send({"type": "createPage", "page": 1})
        self.wait_for(lambda m: m["type"] == "pageCreated")
        self.page({"type": "visible", "visible": True})
        self.page({"type": "resize", "width": WIDTH, "height": HEIGHT, "scale": 1.0})
        self.frame_count = 0

    def send(self, message):
        self.link.sendall(json.dumps(message, separators=(",", ":")).encode() + b"\n")

    def page(self, command):
        self.send({"type": "page", "page": 1, "command": command})

    def messages(self, limit):
        end = time.monotonic() + limit
        while True:
            while b"\n" in self.input:
                line, self.input = self.input.split(b"\n", 1)
                yield json.loads(line)
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.link], [], [], left)[0]:
                raise TimeoutError("the host said nothing in time")
            chunk = self.link.recv(1 << 16)
            if not chunk:
                raise EOFError("the host ended")
            self.input += chunk

    def wait_for(self, wanted, limit=20, on_frame=None):
        for message in self.messages(limit):
            event = message.get("event", {})
            if event.get("type") == "frame":
                self.frame_count += 1
                if on_frame:
                    on_frame(event)
                self.send({"type": "frameDone", "slot": event["slot"]})
            if wanted(message):
                return message

    def centre(self, event):
        w, h = event["width"], event["height"]
        at = event["slot"] * SLOT + ((h // 2) * w + w // 2) * 4
        b, g, r = self.frames[at:at + 3]
        return r, g, b

    def frame_of(self, colour, limit=20):
        seen = {}

        def look(event):
            seen["colour"] = colour_name(*self.centre(event))

        self.wait_for(lambda m: m.get("event", {}).get("type") == "frame" and seen.get("colour") == colour, limit,
                      look)

    def click(self, colour):
        started = time.perf_counter()
        self.page({"type": "mouseClick", "x": WIDTH // 2, "y": HEIGHT // 2, "button": "left", "pressed": True,
                   "clicks": 1, "modifiers": 0})
        self.frame_of(colour)
        elapsed = time.perf_counter() - started
        self.page({"type": "mouseClick", "x": WIDTH // 2, "y": HEIGHT // 2, "button": "left", "pressed": False,
                   "clicks": 1, "modifiers": 0})
        return elapsed

    def close(self):
        self.send({"type": "shutdown"})
        self.process.wait(timeout=10)
        shutil.rmtree(self.folder, ignore_errors=True)


def chromium_flags_of(host):
    """The flags the host gave its Chromium, so both sides run the same browser."""
    with open("/proc/%d/task/%d/children" % (host.process.pid, host.process.pid)) as f:
        chromium = int(f.read().split()[0])
    with open("/proc/%d/cmdline" % chromium, "rb") as f:
        return [a.decode() for a in f.read().split(b"\0")[1:] if a and not a.startswith(b"--user-data-dir=")]


class StraightToChromium:
    def __init__(self, flags):
        self.folder = tempfile.mkdtemp(prefix="tarn-cdp-bench-")
        commands_read, self.commands = os.pipe()
        self.replies, replies_write = os.pipe()
        # The child gets them as 3 and 4, carried across above 10 so that
        # neither can be the other's target.
        carry_read = fcntl.fcntl(commands_read, fcntl.F_DUPFD, 10)
        carry_write = fcntl.fcntl(replies_write, fcntl.F_DUPFD, 10)
        for fd in (commands_read, replies_write):
            os.close(fd)
        flags = flags + ["--user-data-dir=" + os.path.join(self.folder, "profile")]
        env = dict(os.environ, HOME=self.folder, XDG_CONFIG_HOME=os.path.join(self.folder, "config"))
        script = 'exec 3<&%d 4>&%d %d<&- %d>&-; exec "$@"' % (carry_read, carry_write, carry_read, carry_write)
        self.process = subprocess.Popen(["bash", "-c", script, "bash", CHROMIUM] + flags,
                                        pass_fds=(carry_read, carry_write), env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(carry_read)
        os.close(carry_write)
        self.next_id = 1
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.replies_by_id = {}
        self.frames = []
        self.frame_count = 0
        self.ended = False
        self.session = None
        # Frames are acked the moment they arrive, as a screencast client must,
        # or Chromium holds the next one back.
        threading.Thread(target=self.read_all, daemon=True).start()
        # Set up as the host sets up: the tab Chromium opens by itself goes
        # first, or the page's window is not the one in front.
        for info in self.call("Target.getTargets")["targetInfos"]:
            if info["type"] == "page":
                self.call("Target.closeTarget", {"targetId": info["targetId"]})
        target = self.call("Target.createTarget", {"url": "about:blank", "newWindow": True})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", session=self.session)
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": WIDTH, "height": HEIGHT, "deviceScaleFactor": 1, "mobile": False}, self.session)

    def send(self, method, params=None, session=None):
        with self.lock:
            wanted = self.next_id
            self.next_id += 1
        message = {"id": wanted, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        return wanted

    def read_all(self):
        pending = b""
        while True:
            chunk = os.read(self.replies, 1 << 20)
            if not chunk:
                with self.lock:
                    self.ended = True
                    self.changed.notify_all()
                return
            pending += chunk
            *messages, pending = pending.split(b"\0")
            for text in messages:
                message = json.loads(text)
                if message.get("method") == "Page.screencastFrame":
                    params = message["params"]
                    self.send("Page.screencastFrameAck", {"sessionId": params["sessionId"]}, self.session)
                    with self.lock:
                        self.frames.append((time.perf_counter(), params))
                        self.frame_count += 1
                        self.changed.notify_all()
                elif "id" in message:
                    with self.lock:
                        self.replies_by_id[message["id"]] = message
                        self.changed.notify_all()

    def call(self, method, params=None, session=None):
        wanted = self.send(method, params, session)
        with self.lock:
            if not self.changed.wait_for(lambda: wanted in self.replies_by_id or self.ended, 20):
                raise TimeoutError("Chromium did not answer " + method)
            if self.ended:
                raise EOFError("Chromium ended")
            message = self.replies_by_id.pop(wanted)
        if "error" in message:
            raise RuntimeError(message["error"])
        return message["result"]

    def next_frame(self, limit=20):
        """The oldest frame not taken yet, with the moment it arrived."""
        with self.lock:
            if not self.changed.wait_for(lambda: self.frames or self.ended, limit):
                raise TimeoutError("no frame from Chromium in time")
            if not self.frames:
                raise EOFError("Chromium ended")
            return self.frames.pop(0)

    def drop_frames(self):
        with self.lock:
            self.frames.clear()

    def close(self):
        try:
            self.send("Browser.close")
            self.process.wait(timeout=5)
        except Exception:
            self.process.kill()
        shutil.rmtree(self.folder, ignore_errors=True)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def bench_click(host_program, base):
    clicks = int(os.environ.get("BENCH_CLICKS", "40"))
    host = ThroughHost(host_program)
    chromium = StraightToChromium(chromium_flags_of(host))
    decoder = TurboJpeg()
    try:
        host.page({"type": "navigate", "url": base + "/"})
        host.frame_of("blue")
        chromium.call("Page.startScreencast", {"format": "jpeg", "quality": 80}, chromium.session)
        chromium.call("Page.navigate", {"url": base + "/"}, chromium.session)
        while colour_name(*decoder.centre(base64.b64decode(chromium.next_frame()[1]["data"]))) != "blue":
            pass
        through, straight = [], []

        def straight_click(colour):
            time.sleep(0.05)  # the last release is in
            chromium.drop_frames()
            random_phase()
            started = time.perf_counter()
            for kind in ("mousePressed", "mouseReleased"):
                chromium.send("Input.dispatchMouseEvent", {"type": kind, "x": WIDTH // 2, "y": HEIGHT // 2,
                                                           "button": "left", "buttons": 1, "clickCount": 1},
                              chromium.session)
                if kind == "mousePressed":
                    while True:
                        arrived, frame = chromium.next_frame()
                        if colour_name(*decoder.centre(base64.b64decode(frame["data"]))) == colour:
                            break
                    straight.append(time.perf_counter() - started)

        def host_click(colour):
            time.sleep(0.05)
            random_phase()
            through.append(host.click(colour))

        colour = "red"
        for press in range(clicks):
            # Both pages change colour at each round; which goes first alternates.
            for click in ((host_click, straight_click) if press % 2 == 0 else (straight_click, host_click)):
                click(colour)
            colour = "blue" if colour == "red" else "red"
    finally:
        host.close()
        chromium.close()
    ms = lambda v: v * 1000
    print("click to pixels, %d presses each:" % clicks)
    print("  through tarn-browser-host  p50 %.1f ms  p90 %.1f ms" % (ms(statistics.median(through)),
                                                                     ms(percentile(through, 0.9))))
    print("  straight to Chromium       p50 %.1f ms  p90 %.1f ms" % (ms(statistics.median(straight)),
                                                                     ms(percentile(straight, 0.9))))
    print("  ratio of the medians       %.2f" % (statistics.median(through) / statistics.median(straight)))


def bench_cpu(host_program, base):
    seconds = float(os.environ.get("BENCH_CPU_SECONDS", "5"))
    host = ThroughHost(host_program)
    flags = chromium_flags_of(host)
    try:
        # A page that stands still, shown: no frames, and next to no CPU.
        host.page({"type": "navigate", "url": base + "/"})
        host.frame_of("blue")
        settle = time.monotonic() + 1
        with_limit = lambda until: host.wait_for(lambda m: False, until - time.monotonic())
        try:
            with_limit(settle)
        except TimeoutError:
            pass
        before, frames, started = tree_cpu(host.process.pid), host.frame_count, time.monotonic()
        try:
            with_limit(started + seconds)
        except TimeoutError:
            pass
        elapsed = time.monotonic() - started
        still_cpu = (tree_cpu(host.process.pid) - before) / elapsed * 100
        still_fps = (host.frame_count - frames) / elapsed
        host.page({"type": "navigate", "url": base + "/animated"})
        host.wait_for(lambda m: m.get("event", {}).get("type") == "frame")
        settle = time.monotonic() + 1
        host.wait_for(lambda m: time.monotonic() > settle)
        before, frames, started = tree_cpu(host.process.pid), host.frame_count, time.monotonic()
        host.wait_for(lambda m: time.monotonic() > started + seconds)
        elapsed = time.monotonic() - started
        host_cpu = (tree_cpu(host.process.pid) - before) / elapsed * 100
        host_fps = (host.frame_count - frames) / elapsed
    finally:
        host.close()
    chromium = StraightToChromium(flags)
    try:
        chromium.call("Page.startScreencast", {"format": "jpeg", "quality": 80}, chromium.session)
        chromium.call("Page.navigate", {"url": base + "/animated"}, chromium.session)
        settle = time.monotonic() + 1
        while time.monotonic() < settle:
            chromium.next_frame()
        before, frames, started = tree_cpu(chromium.process.pid), chromium.frame_count, time.monotonic()
        while time.monotonic() < started + seconds:
            chromium.next_frame()
        elapsed = time.monotonic() - started
        own_cpu = (tree_cpu(chromium.process.pid) - before) / elapsed * 100
        own_fps = (chromium.frame_count - frames) / elapsed
    finally:
        chromium.close()
    print("one page standing still, shown through tarn-browser-host: %.1f %% CPU, %.1f frames/s" % (still_cpu, still_fps))
    print("one animating page, %dx%d, %.0f s:" % (WIDTH, HEIGHT, seconds))
    print("  through tarn-browser-host  %5.0f %% CPU  %4.1f frames/s  (host and its Chromium)" % (host_cpu, host_fps))
    print("  Chromium's own screencast  %5.0f %% CPU  %4.1f frames/s" % (own_cpu, own_fps))


def main():
    program = os.environ.get("TARN_BROWSER_HOST") or next(
        iter(sorted(glob.glob("build/default/engine/release-*/tarn-browser-host"))), None)
    if not program:
        sys.exit("no tarn-browser-host: build first or set TARN_BROWSER_HOST")
    parts = sys.argv[1:] or ["click", "cpu"]
    base = serve_pages()
    if "click" in parts:
        bench_click(program, base)
    if "cpu" in parts:
        bench_cpu(program, base)


if __name__ == "__main__":
    main()
