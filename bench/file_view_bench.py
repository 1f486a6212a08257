#!/usr/bin/python3
"""Opening a 2 MiB text file in the real tarn-ide, from the click to its first
screen on the framebuffer (our own Xvfb -fbdir), next to its floor in the same
run, the two taking turns:

1. editor: an XTEST click on the file in the Files panel until the editor's
   pixels stand as they finally do; the floor is an XTEST click on a plain
   button in the same page that calls read_file through the command bridge and
   shows the first screen of the text in a <pre> where the editor's text goes;
2. diff: an XTEST click on the changed file in the Changes panel until the
   side-by-side diff's pixels stand as they finally do; the floors are a plain
   button in the same page that calls read_file_diff through the command
   bridge and shows the first screen of both sides in two <pre>s, the same
   with the answer's text read before the click (only parsing and drawing
   it is timed), and `git diff` of the same change, its output read through
   a pipe;
3. search: the file search of the Files panel for a name that 11,100 files
   hold, the command through the page's bridge to its parsed answer
   (performance.now() in the page), next to `git ls-files | grep` of the same
   name; then the query typed (XTEST keys) until the results' pixels stand,
   which includes the panel's pause for typing to stop.

Each opens once before the timed runs, which loads the editor's code and gives
the finished picture the runs wait for. Printed: median and spread of each,
and the ratio of the medians.

  TARN_IDE=build/default/apps/tarn-ide/tarn-ide dbus-run-session -- /usr/bin/python3 bench/file_view_bench.py [editor] [diff] [search]

BENCH_RUNS the timed opens of each (40: the pictures land on the engine's
frames, about 16.7 ms apart, so a median of fewer jumps by a frame). Needs
python3-xlib and Xvfb; DISPLAY is ignored.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, XK
from Xlib.ext import xtest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "app"))
from desktop_floor_bench import Screen  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "40"))
FILE = "big.txt"
TEXT_LIMIT = 2 * 1024 * 1024
SETTLE_MS = 300  # a picture unchanged this long has finished drawing
NEAR_ROWS, NEAR_PIXELS = 64, 600  # what two pictures of one finished screen may differ in
SEARCH_FILES, SEARCH_QUERY = 11100, "part"


def file_text(extra=0):
    """Code-like ASCII lines just under the editor's 2 MiB limit, less `extra` bytes."""
    lines, size, n = [], 0, 0
    while True:
        line = f"    let value_{n:05d} = compute(alpha_{n % 97}, beta_{n % 13}) + offset; // step {n} of the run\n"
        if size + len(line) > TEXT_LIMIT - 4096 - extra:
            return "".join(lines)
        lines.append(line)
        size += len(line)
        n += 1


def changed(text):
    """The same text with a few lines changed near the top and through the file, as an agent's edit leaves it."""
    lines = text.split("\n")
    for at in (4, 6, len(lines) // 4, len(lines) // 2, 3 * len(lines) // 4):
        lines[at] = lines[at].replace("offset", "offset * 2")
    lines.insert(len(lines) // 3, "    // a line the change adds")
    return "\n".join(lines)


def near(box, now, want):
    """Whether two pictures of the box differ in a few pixels at most: an overlay
    scroll bar fading, or the edge of a hovered button, is no part of what opened."""
    if now == want:
        return True
    w = box[2] * 4
    rows = [i for i in range(box[3]) if now[i * w:(i + 1) * w] != want[i * w:(i + 1) * w]]
    if len(rows) > NEAR_ROWS:
        return False
    pixels = sum(1 for i in rows for j in range(i * w, (i + 1) * w, 4) if now[j:j + 3] != want[j:j + 3])
    return pixels <= NEAR_PIXELS


def git(*args, cwd=None):
    subprocess.run(["git", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def sample_repo(home):
    repo = os.path.join(home, "code", "big")
    os.makedirs(repo)
    git("init", "-q", "-b", "main", repo)
    text = file_text()
    with open(os.path.join(repo, FILE), "w", encoding="ascii") as f:
        f.write(text)
    # The files the search finds, 100 to a folder.
    for i in range(SEARCH_FILES):
        folder = os.path.join(repo, "src", f"m{i // 100:03d}")
        if i % 100 == 0:
            os.makedirs(folder)
        open(os.path.join(folder, f"{SEARCH_QUERY}_{i:05d}.rs"), "w").close()
    git("-C", repo, "add", ".")
    git("-C", repo, "-c", "user.name=Tarn", "-c", "user.email=tarn@localhost", "commit", "-q", "-m", "Start")
    with open(os.path.join(repo, FILE), "w", encoding="ascii") as f:
        f.write(changed(text))
    return repo


def spread(name, values):
    med = statistics.median(values)
    print(f"{name}: median {med:.1f} ms (min {min(values):.1f}, max {max(values):.1f}, "
          f"stdev {statistics.pstdev(values):.1f}; {len(values)} runs)")
    return med


class Bench:
    def __init__(self, screen, extra_env=None):
        from tarn_app import TarnApp, wait_until
        from workspace_app_test import Window
        self.screen = screen
        self.wait_until = wait_until
        self.app = TarnApp(extra_env)
        self.repo = sample_repo(self.app.env["HOME"])
        self.app.start()
        self.w = Window(self.app)
        ok, answer = self.app.invoke("add_repo", {"path": self.repo, "folderId": None})
        if not ok:
            raise SystemExit(f"add_repo failed: {answer}")
        self.app.driver.refresh()
        wait_until(lambda: self.app.driver.execute_script("return document.readyState === 'complete'"))
        self.w.find(".worktree-row .worktree-select", timeout=45).click()
        self.window, self.rect = screen.window_of(self.app.process.pid)
        screen.focus(self.window)

    def stop(self):
        self.app.stop()

    def js(self, script, *args):
        return self.app.driver.execute_script(script, *args)

    def box(self, css):
        """The element's rectangle on the screen (x, y, width, height), or None."""
        r = self.js("const e = document.querySelector(arguments[0]); if (!e) return null;"
                    "const b = e.getBoundingClientRect(); return [b.x, b.y, b.width, b.height];", css)
        if r is None:
            return None
        x, y, _, _ = self.rect
        return (x + round(r[0]), y + round(r[1]), round(r[2]), round(r[3]))

    def click(self, css):
        """An XTEST click in the middle of the element: the time just before it."""
        x, y, w, h = self.wait_until(lambda: self.box(css), timeout=30)
        d = self.screen.x
        xtest.fake_input(d, X.MotionNotify, x=x + w // 2, y=y + h // 2)
        d.sync()
        t0 = time.perf_counter()
        xtest.fake_input(d, X.ButtonPress, 1)
        xtest.fake_input(d, X.ButtonRelease, 1)
        d.sync()
        return t0

    def rest(self):
        """The pointer off every control and no focus ring: what was clicked last leaves no mark."""
        x, y, w, h = self.rect
        xtest.fake_input(self.screen.x, X.MotionNotify, x=x + w - 2, y=y + h - 2)
        self.screen.x.sync()
        self.js("document.activeElement?.blur()")

    def picture(self, box):
        """The framebuffer bytes of the box's rows, cut to its columns."""
        x, y, w, h = box
        rows = self.screen.rows(y, y + h)
        stride = self.screen.bytes_per_line
        return b"".join(rows[i * stride + x * 4:i * stride + (x + w) * 4] for i in range(h))

    def settled(self, box, limit=10.0):
        """The box's picture once it stood unchanged for SETTLE_MS."""
        last, since = self.picture(box), time.perf_counter()
        deadline = since + limit
        while time.perf_counter() < deadline:
            time.sleep(0.02)
            now = self.picture(box)
            if now != last:
                last, since = now, time.perf_counter()
            elif time.perf_counter() - since >= SETTLE_MS / 1000:
                return last
        raise AssertionError("the picture did not settle")

    def near(self, box, now, want):
        return near(box, now, want)

    def until_picture(self, box, want, t0, limit=20.0):
        """Milliseconds from t0 to the box showing `want`, polled as fast as the framebuffer reads."""
        deadline = t0 + limit
        while True:
            now = self.picture(box)
            if self.near(box, now, want):
                return (time.perf_counter() - t0) * 1000
            if time.perf_counter() > deadline:
                raise AssertionError("the finished picture never showed: " + self.difference(box, want))

    def difference(self, box, want):
        """Where the box's picture differs from `want`, for the message of a run that never finished."""
        now = self.picture(box)
        w = box[2] * 4
        rows = [i for i in range(box[3]) if now[i * w:(i + 1) * w] != want[i * w:(i + 1) * w]]
        if not rows:
            return "no difference"
        cols = [j // 4 for i in rows for j in range(0, w, 4) if now[i * w + j:i * w + j + 4] != want[i * w + j:i * w + j + 4]]
        return f"rows {rows[0]}..{rows[-1]}, columns {min(cols)}..{max(cols)} of the box {box}"

    def timed(self, box, want, before, opening, closing):
        """One open from a settled screen: its milliseconds, the screen left as `before` afterwards."""
        self.settled(box)
        t0 = opening()
        ms = self.until_picture(box, want, t0)
        closing()
        if not self.near(box, self.settled(box), before):
            raise AssertionError("closing did not bring the screen back: " + self.difference(box, before))
        return ms


# The floor: the command bridge's read_file, then one screen of the text in a
# <pre> over where the editor's text shows, in the editor's font.
FLOOR_BUTTON = """
const [worktreePath, path, box] = arguments;
let button = document.getElementById('bench-floor');
if (!button) {
  button = document.createElement('button');
  button.id = 'bench-floor';
  button.textContent = 'floor';
  button.style.cssText = 'position:fixed;left:0;bottom:0;z-index:99999;width:40px;height:20px';
  document.body.append(button);
}
button.onclick = async () => {
  const reply = await window.webkit.messageHandlers.tarnInvoke.postMessage(
    {command: 'read_file', args: {worktreePath, relativePath: path}});
  const text = JSON.parse(reply.json).content;
  const pre = document.createElement('pre');
  pre.id = 'bench-pre';
  pre.style.cssText = `position:fixed;left:${box[0]}px;top:${box[1]}px;width:${box[2]}px;height:${box[3]}px;` +
    'margin:0;overflow:hidden;z-index:99998;background:var(--bg, #111);color:var(--text, #ddd);' +
    'font-family:monospace;line-height:1.4';
  let end = 0;
  for (let i = 0; i < Math.ceil(box[3] / 12) && end >= 0; i++) end = text.indexOf('\\n', end) + 1;
  pre.textContent = end > 0 ? text.slice(0, end) : text;
  document.body.append(pre);
};
"""


# The diff's floors: read_file_diff through the bridge, then the first screen
# of each side in a <pre> over the dialog's place; and the same from the
# answer's text as the last read left it.
DIFF_FLOOR_BUTTON = """
const [worktreePath, path, box] = arguments;
const made = (id, left) => {
  let button = document.getElementById(id);
  if (!button) {
    button = document.createElement('button');
    button.id = id;
    // No look of its own on hover: the whole window is compared.
    button.style.cssText = `all:unset;position:fixed;left:${left}px;bottom:0;z-index:99999;width:40px;height:20px;background:#000`;
    document.body.append(button);
  }
  return button;
};
const button = made('bench-diff-floor', 0);
const held = made('bench-diff-floor-held', 44);
const firstScreen = (text) => {
  let end = 0;
  for (let i = 0; i < Math.ceil(box[3] / 12) && end >= 0; i++) end = text.indexOf('\\n', end) + 1;
  return end > 0 ? text.slice(0, end) : text;
};
const show = (json) => {
  const diff = JSON.parse(json);
  const holder = document.createElement('div');
  holder.id = 'bench-diff-pre';
  holder.style.cssText = `position:fixed;left:${box[0]}px;top:${box[1]}px;width:${box[2]}px;height:${box[3]}px;` +
    'display:grid;grid-template-columns:1fr 1fr;z-index:99998;background:var(--panel, #111);color:var(--text, #ddd)';
  for (const side of [diff.original ?? '', diff.modified ?? '']) {
    const pre = document.createElement('pre');
    pre.style.cssText = 'margin:0;overflow:hidden;font-family:monospace;line-height:1.4';
    pre.textContent = firstScreen(side);
    holder.append(pre);
  }
  document.body.append(holder);
};
button.onclick = async () => {
  const reply = await window.webkit.messageHandlers.tarnInvoke.postMessage(
    {command: 'read_file_diff', args: {worktreePath, relativePath: path, originalPath: null, source: {kind: 'unstaged'}}});
  window.benchDiffJson = reply.json;
  show(reply.json);
};
held.onclick = () => show(window.benchDiffJson);
"""


def editor_runs(bench):
    editor = '[data-file-editor="big.txt"]'
    row = f'[data-files-panel] [data-file="{FILE}"] .file-name'
    close_editor = lambda: bench.js(f"document.querySelector('{editor} [aria-label=\"Close the editor\"]').click()")
    bench.w.click("button.files-toggle", "Files")
    bench.w.find(row)

    # Opened once: the editor's code loads, and its place and finished picture are known.
    t0 = bench.click(row)
    bench.wait_until(lambda: bench.box(f"{editor} .cm-content"), timeout=30)
    area = bench.box(editor)
    body = bench.js(f"const b = document.querySelector('{editor} .file-editor-body').getBoundingClientRect();"
                    "return [b.x, b.y, b.width, b.height];")
    want = bench.settled(area)
    print(f"editor, first open (loads the editor's code): {(time.perf_counter() - t0) * 1000:.0f} ms or less")
    close_editor()
    before = bench.settled(area)

    bench.js(FLOOR_BUTTON, bench.repo, FILE, body)

    def remove_pre():
        # A run once ended, under heavy load, before its <pre> was in the document.
        bench.wait_until(lambda: bench.js("return document.getElementById('bench-pre') !== null"), timeout=10)
        bench.js("document.querySelectorAll('#bench-pre').forEach((e) => e.remove())")
    bench.click("#bench-floor")
    bench.wait_until(lambda: bench.box("#bench-pre"), timeout=30)
    floor_want = bench.settled(area)
    remove_pre()
    bench.settled(area)

    tarn, floor = [], []
    for _ in range(RUNS):
        floor.append(bench.timed(area, floor_want, before, lambda: bench.click("#bench-floor"), remove_pre))
        tarn.append(bench.timed(area, want, before, lambda: bench.click(row), close_editor))
    t = spread("editor: click to its first screen, Tarn", tarn)
    b = spread("editor floor: read_file and one screen in a <pre>", floor)
    print(f"editor ratio Tarn / floor: {t / b:.2f}x")


def diff_runs(bench):
    row = f'[data-change="{FILE}"][data-side="unstaged"] .change-path'
    def close():
        bench.js("document.querySelector('.dialog-backdrop').dispatchEvent(new MouseEvent('mousedown', {bubbles: true}))")
        bench.rest()
    bench.w.find(row, timeout=45)
    t0 = bench.click(row)
    bench.wait_until(lambda: bench.box("[data-diff-view] .cm-mergeView .cm-content"), timeout=30)
    # The whole window: the dialog darkens everything behind it.
    area = bench.rect
    want = bench.settled(area)
    print(f"diff, first open (loads the diff's code): {(time.perf_counter() - t0) * 1000:.0f} ms or less")
    dialog = bench.js("const b = document.querySelector('.diff-dialog').getBoundingClientRect();"
                      "return [b.x, b.y, b.width, b.height];")
    close()
    before = bench.settled(area)

    bench.js(DIFF_FLOOR_BUTTON, bench.repo, FILE, dialog)

    def remove_pre():
        bench.wait_until(lambda: bench.js("return document.getElementById('bench-diff-pre') !== null"), timeout=10)
        bench.js("document.querySelectorAll('#bench-diff-pre').forEach((e) => e.remove())")
        bench.rest()
    bench.click("#bench-diff-floor")
    bench.wait_until(lambda: bench.box("#bench-diff-pre"), timeout=30)
    floor_want = bench.settled(area)
    remove_pre()
    bench.settled(area)
    # Tarn's finished picture again, now with the floor's button under the dialog's backdrop.
    bench.click(row)
    bench.wait_until(lambda: bench.box("[data-diff-view] .cm-mergeView .cm-content"), timeout=30)
    want = bench.settled(area)
    close()
    before = bench.settled(area)

    tarn, page, held, floor = [], [], [], []
    for _ in range(RUNS):
        t0 = time.perf_counter()
        out = subprocess.run(["git", "diff", "--", FILE], cwd=bench.repo, check=True, capture_output=True)
        floor.append((time.perf_counter() - t0) * 1000)
        if b"a line the change adds" not in out.stdout:
            raise AssertionError("git diff did not show the change")
        page.append(bench.timed(area, floor_want, before, lambda: bench.click("#bench-diff-floor"), remove_pre))
        held.append(bench.timed(area, floor_want, before, lambda: bench.click("#bench-diff-floor-held"), remove_pre))
        tarn.append(bench.timed(area, want, before, lambda: bench.click(row), close))
    t = spread("diff: click to its first screen, Tarn", tarn)
    p = spread("diff floor: read_file_diff and the first screen of each side in a <pre>", page)
    h = spread("diff floor: the answer's text read before, parsed and its first screens in <pre>s", held)
    b = spread("diff floor: git diff of the same change", floor)
    print(f"diff ratio Tarn / read_file_diff and <pre>s: {t / p:.2f}x")
    print(f"diff ratio Tarn / the answer read before and <pre>s: {t / h:.2f}x")
    print(f"diff ratio Tarn / git diff: {t / b:.2f}x")


# The search command through the page's bridge, timed in the page.
SEARCH_CALL = """
const [worktreePath, query, done] = arguments;
const t0 = performance.now();
window.webkit.messageHandlers.tarnInvoke.postMessage({command: 'search_worktree_files',
    args: {worktreePath, directory: '', query, includeIgnored: false, includeHidden: false}})
  .then((reply) => {
    const found = JSON.parse(reply.json);
    done([performance.now() - t0, Array.isArray(found) ? found.length : -1]);
  });
"""


BRIDGE_CALL = """
const done = arguments[arguments.length - 1];
const t0 = performance.now();
window.webkit.messageHandlers.tarnInvoke.postMessage({command: 'app_info', args: {}})
  .then((reply) => { JSON.parse(reply.json); done([performance.now() - t0]); });
"""


def search_runs(bench):
    field = '[data-files-panel] input[type="search"]'
    if not bench.js("return document.querySelector(arguments[0]) !== null", field):
        bench.w.click("button.files-toggle", "Files")
    bench.w.find(field)
    listing = f"git ls-files --cached --others --exclude-standard | grep -i -- {SEARCH_QUERY}"
    tarn, floor = [], []
    for _ in range(RUNS):
        t0 = time.perf_counter()
        out = subprocess.run(listing, shell=True, cwd=bench.repo, check=True, capture_output=True)
        floor.append((time.perf_counter() - t0) * 1000)
        lines = out.stdout.count(b"\n")
        if lines != SEARCH_FILES:
            raise AssertionError(f"git ls-files | grep found {lines} files")
        ms, found = bench.app.driver.execute_async_script(SEARCH_CALL, bench.repo, SEARCH_QUERY)
        if found != 250:
            raise AssertionError(f"the search answered {found} files")
        tarn.append(ms)
    t = spread(f"search for {SEARCH_FILES} files: the command through the bridge, Tarn", tarn)
    b = spread("search floor: git ls-files | grep", floor)
    print(f"search ratio Tarn / floor: {t / b:.2f}x")
    # What the bridge itself costs: a command that does no work.
    idle = [bench.app.driver.execute_async_script(BRIDGE_CALL)[0] for _ in range(RUNS)]
    spread("  of it the bridge's own round trip (app_info)", idle)

    # Typed into the panel until its results stand on the screen.
    panel = bench.box("[data-files-panel]")
    clear = lambda: (bench.screen.key("a", ctrl=True), bench.screen.key("BackSpace"))  # noqa: E731
    bench.click(field)
    before = bench.settled(panel)

    def typing():
        for c in SEARCH_QUERY[:-1]:
            bench.screen.key(c)
        d = bench.screen.x
        code = d.keysym_to_keycode(XK.string_to_keysym(SEARCH_QUERY[-1]))
        t0 = time.perf_counter()
        xtest.fake_input(d, X.KeyPress, code)
        xtest.fake_input(d, X.KeyRelease, code)
        d.sync()
        return t0
    typing()
    bench.wait_until(lambda: bench.js("return document.querySelectorAll('[data-match]').length") == 250, timeout=30)
    want = bench.settled(panel)
    clear()
    bench.settled(panel)
    typed = [bench.timed(panel, want, before, typing, clear) for _ in range(RUNS)]
    spread("search: the query's last key to its results on the screen, Tarn (with the panel's typing pause)", typed)


def main():
    sys.stdout.reconfigure(line_buffering=True)
    parts = sys.argv[1:] or ["editor", "diff", "search"]
    cache = tempfile.mkdtemp(prefix="tarn-bench-cache-")
    os.environ["XDG_CACHE_HOME"] = cache
    screen = Screen()
    bench = None
    try:
        bench = Bench(screen)
        if "editor" in parts:
            editor_runs(bench)
        if "diff" in parts:
            diff_runs(bench)
        if "search" in parts:
            search_runs(bench)
    finally:
        if bench:
            bench.stop()
        screen.close()
        shutil.rmtree(cache, ignore_errors=True)


if __name__ == "__main__":
    main()
