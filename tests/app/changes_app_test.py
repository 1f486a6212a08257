"""Whole-app test of the Changes panel: a file edited from a worktree's
shell shows with its line counts, is staged by a click, committed with
Ctrl+Enter once Commit no longer says why it cannot, and pushed to a bare
origin, the history marks the commit pushed, and the diff view shows both
sides in the window's colours with the changed characters marked, and a
long unchanged stretch opens with the file's own line numbers; a Sync
that meets a colleague's conflicting commit is undone and offers no force
push over that commit; while a push hangs on the remote another worktree
reads its branch and history and commits, a stage in its own worktree leaves
the push its label and the button held, and closing the window then ends the
program at once; the row buttons of a scrolled list take a click at their
centre."""

import os
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from tarn_app import TarnApp, processes_under, wait_until
from workspace_app_test import Window, answer_folder_picker, git, sample_repo


def holds_the_push(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return b"receive-pack" in f.read()
    except OSError:
        return False


class ChangesPanel(unittest.TestCase):
    def setUp(self):
        self.app = TarnApp()
        home = self.app.env["HOME"]
        self.repo = sample_repo(home)
        git("-C", self.repo, "config", "user.name", "Tarn")
        git("-C", self.repo, "config", "user.email", "tarn@localhost")
        self.origin = os.path.join(home, "code", "origin.git")
        git("init", "-q", "--bare", self.origin)
        git("-C", self.repo, "remote", "add", "origin", self.origin)
        git("-C", self.repo, "push", "-q", "-u", "origin", "main")
        self.app.start()
        self.addCleanup(self.app.stop)
        self.w = Window(self.app)

    def add_project(self):
        # As a person would: once the sidebar has loaded.
        self.w.find(".projects-panel .empty")
        answer_folder_picker(self.app.driver, self.repo)
        self.w.click('[aria-label="Add to workspace"]')
        self.w.click('[role="menuitem"]', "Add project")
        self.w.click("button.choice strong", "Browse project", within=self.w.dialog("Add project"))
        self.w.no_dialog()

    def assert_targets_of_24_px(self, *labels):
        """The icon buttons named `labels` are each at least 24 px wide and high."""
        sizes = self.app.driver.execute_script("""
            return arguments[0].map((label) => {
              const b = document.querySelector(`button[aria-label="${label}"]`);
              const r = b && b.getBoundingClientRect();
              return [label, r ? [Math.round(r.width), Math.round(r.height)] : null];
            });""", list(labels))
        self.assertEqual([s for s in sizes if s[1] is None or min(s[1]) < 24], [])

    def assert_diff_looks(self):
        """The open diff is drawn in the dark window's colours: a dark gutter with
        legible line numbers, the changed line pair on red and green, and the
        characters that changed ("two" to "twos", and the new line) on a stronger
        background."""
        look = self.app.driver.execute_script("""
            const dialog = document.querySelector('[role="dialog"]');
            const style = (css) => [...dialog.querySelectorAll(css)].map((e) => {
              const s = getComputedStyle(e);
              return {text: e.textContent, color: s.color, background: s.backgroundColor, image: s.backgroundImage};
            });
            return {gutters: style('.cm-gutters'), numbers: style('.cm-lineNumbers .cm-gutterElement'),
                    removed: style('.cm-merge-a .cm-changedLine'), added: style('.cm-merge-b .cm-changedLine'),
                    changed: style('.cm-merge-b .cm-changedText')};""")
        rgb = lambda v: [float(x) for x in v[v.index("(") + 1:-1].split(",")]  # noqa: E731

        def luminance(c):
            lin = [(x / 255) / 12.92 if x / 255 <= 0.03928 else ((x / 255 + 0.055) / 1.055) ** 2.4 for x in c[:3]]
            return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2]
        self.assertEqual(len(look["gutters"]), 2)
        for gutter in look["gutters"]:
            back = rgb(gutter["background"])
            self.assertLess(luminance(back), 0.05, gutter)  # no light gutter in the dark window
            ratio = (luminance(rgb(gutter["color"])) + 0.05) / (luminance(back) + 0.05)
            self.assertGreaterEqual(ratio, 4.5, gutter)
        self.assertEqual([r["text"] for r in look["removed"]], ["two"])
        self.assertEqual([a["text"] for a in look["added"]], ["twos", "three"])
        self.assertEqual([c["text"] for c in look["changed"]], ["s", "three"])
        for marked in look["removed"] + look["added"] + look["changed"]:
            colour = rgb(marked["background"])
            self.assertTrue(len(colour) == 4 and colour[3] > 0, marked)
        self.assertEqual(look["changed"][0]["image"], "none")  # a background, not a bar under the text
        # The removed line is red, the added green.
        self.assertGreater(rgb(look["removed"][0]["background"])[0], rgb(look["removed"][0]["background"])[1])
        self.assertGreater(rgb(look["added"][0]["background"])[1], rgb(look["added"][0]["background"])[0])

    def test_edit_stage_commit_push_and_diff(self):
        w = self.w
        self.add_project()
        w.click(".worktree-row .worktree-select", timeout=30)
        w.click("button.terminal-new", "New shell")
        w.type_in_terminal("printf 'one\\ntwo\\n' >> README.md" + Keys.ENTER)

        # The poll finds the edit: unstaged, two lines added.
        w.wait_attribute('[data-change="README.md"][data-side="unstaged"] [data-lines]', "data-lines", "2/0", timeout=20)
        self.assert_targets_of_24_px("Stage README.md", "Discard README.md")

        w.click('[aria-label="Stage README.md"]')
        w.wait_attribute('[data-change="README.md"][data-side="staged"] [data-lines]', "data-lines", "2/0", timeout=20)
        self.assert_targets_of_24_px("Unstage README.md")
        w.click("button.files-toggle", "Files")
        w.find('[data-files-panel] [aria-label="New file"]')
        self.assert_targets_of_24_px("New file", "New folder")
        w.click("button.files-toggle", "Files")

        # Commit says why it cannot run yet; Ctrl+Enter in the summary commits once it can.
        w.wait_text("[data-commit-blocked]", "Write a summary to commit.")
        w.wait_enabled('[data-sync-action="commit"]', False)
        summary = w.find('input[aria-label="Summary"]')
        summary.send_keys("Say more")
        w.wait_enabled('[data-sync-action="commit"]')
        summary.send_keys(Keys.CONTROL + Keys.ENTER)
        pushed = lambda el: el.find_element(By.XPATH, "ancestor::li[@data-commit]").find_element(  # noqa: E731
            By.CSS_SELECTOR, "[data-pushed]").get_attribute("data-pushed")
        w.wait_read("[data-commit] .commit-subject", pushed, lambda v: v == "false", text="Say more", timeout=20)

        w.click('[data-sync-action="push"]', timeout=20)
        w.wait_read("[data-commit] .commit-subject", pushed, lambda v: v == "true", text="Say more", timeout=30)
        self.assertEqual(git("-C", self.origin, "log", "-1", "--format=%s", "main"), "Say more")

        # Both sides of a modified file in the diff view.
        w.type_in_terminal("sed -i 's/^two$/twos/' README.md && echo three >> README.md" + Keys.ENTER)
        w.wait_attribute('[data-change="README.md"][data-side="unstaged"] [data-lines]', "data-lines", "2/1", timeout=20)
        w.click('[data-change="README.md"][data-side="unstaged"] .change-path', timeout=20)
        w.dialog("README.md")
        w.find('[role="dialog"] .cm-mergeView', timeout=20)
        # Both sides read in one script, once the new side shows the new line.
        def sides():
            texts = w.texts('[role="dialog"] .cm-mergeView .cm-content')
            return texts if len(texts) == 2 and "three" in texts[1] else None
        texts = wait_until(sides, timeout=20)
        self.assertIn("two", texts[0])
        self.assertNotIn("three", texts[0])
        self.assertIn("three", texts[1])
        self.assert_diff_looks()
        w.click('[role="dialog"] button[aria-label="Close"]')
        w.no_dialog()

    def test_a_folded_stretch_opens_with_the_files_own_line_numbers(self):
        """A long unchanged stretch shows as its count of lines and opens on a
        click, numbered as the file is: line breaks of every kind (CRLF, a
        lone CR) split the lines the view draws and those it opens alike."""
        w = self.w
        lines = [f"line {i}" for i in range(1, 31)]
        lines[4] = "line 5a\rline 5b"
        with open(os.path.join(self.repo, "notes.txt"), "w", encoding="utf-8", newline="") as f:
            f.write("\r\n".join(lines) + "\r\n")
        git("-C", self.repo, "add", "notes.txt")
        git("-C", self.repo, "commit", "-q", "-m", "Notes")
        lines[24] = "line twenty-five"
        with open(os.path.join(self.repo, "notes.txt"), "w", encoding="utf-8", newline="") as f:
            f.write("\r\n".join(lines) + "\r\n")
        self.add_project()
        w.click(".worktree-row .worktree-select", timeout=30)
        w.click('[data-change="notes.txt"][data-side="unstaged"] .change-path', timeout=30)
        w.dialog("notes.txt")
        fold = '[role="dialog"] .cm-merge-a .cm-collapsedLines'
        w.wait_text(fold, "22 unchanged lines")
        numbers = lambda: [t for t in w.texts(  # noqa: E731
            '[role="dialog"] .cm-merge-a .cm-lineNumbers .cm-gutterElement:not([style*="hidden"])') if t]
        self.assertEqual(numbers(), [str(n) for n in range(23, 33)])
        self.assertEqual(w.texts('[role="dialog"] .cm-merge-b .cm-changedLine'), ["line twenty-five"])

        w.click(fold)
        wait_until(lambda: not w.texts(fold), timeout=20)
        self.assertEqual(numbers(), [str(n) for n in range(1, 33)])
        shown = w.texts('[role="dialog"] .cm-merge-a .cm-line')
        self.assertEqual(shown[3:7], ["line 4", "line 5a", "line 5b", "line 6"])
        self.assertEqual(w.texts('[role="dialog"] .cm-merge-b .cm-changedLine'), ["line twenty-five"])

    def hold_the_remote(self):
        """Every fetch and push waits in the remote's own program until
        `release` is called; `reached(kind)` tells whether one got there."""
        home = self.app.env["HOME"]
        place = os.path.join(home, "remote-hold")
        os.makedirs(place)
        hold = os.path.join(place, "hold")
        with open(hold, "w", encoding="utf-8") as f:
            f.write(f"""#!/bin/sh
what=$1; shift
: > '{place}/reached-'"$what"
while [ ! -e '{place}/release' ]; do sleep 0.05; done
exec git "$what" "$@"
""")
        os.chmod(hold, 0o755)
        git("-C", self.repo, "config", "remote.origin.uploadpack", f"{hold} upload-pack")
        git("-C", self.repo, "config", "remote.origin.receivepack", f"{hold} receive-pack")

        def release():
            open(os.path.join(place, "release"), "w", encoding="utf-8").close()
        self.addCleanup(release)  # before the app stops: its git runs end
        return release, lambda kind: os.path.exists(os.path.join(place, "reached-" + kind))

    def test_a_hanging_push_leaves_another_worktree_its_branch_history_and_commit(self):
        w = self.w
        feature = os.path.join(self.app.env["HOME"], "code", "sample-feature")
        git("-C", self.repo, "worktree", "add", "-q", "-b", "feature", feature)
        git("-C", feature, "push", "-q", "-u", "origin", "feature")
        git("-C", self.repo, "commit", "-q", "--allow-empty", "-m", "To push")
        release, reached = self.hold_the_remote()

        self.add_project()
        w.click(".worktree-row .worktree-select span", "main")
        w.find(".changes-head .branch", "main", timeout=30)
        w.click('[data-sync-action="push"]', timeout=30)
        w.find(".changes-head [data-progress]", "Push…")
        wait_until(lambda: reached("receive-pack"), timeout=30)

        # The other worktree's fetch hangs as well; its own state shows regardless.
        w.click(".worktree-row .worktree-select span", "feature")
        w.find(".changes-head .branch", "feature", timeout=30)
        w.find("[data-commit] .commit-subject", "Start", timeout=30)
        self.assertEqual(self.app.driver.find_elements(By.CSS_SELECTOR, ".changes-head [data-progress]"), [])
        with open(os.path.join(feature, "notes.txt"), "w", encoding="utf-8") as f:
            f.write("notes\n")
        w.click('[aria-label="Stage notes.txt"]', timeout=30)
        w.find('[data-change="notes.txt"][data-side="staged"]', timeout=30)
        w.find('input[aria-label="Summary"]').send_keys("Take notes")
        w.wait_enabled('[data-sync-action="commit"]')
        w.wait_attribute('[data-sync-action="commit"]', "textContent", "Commit")
        w.click('[data-sync-action="commit"]')
        w.find("[data-commit] .commit-subject", "Take notes", timeout=30)
        self.assertEqual(git("-C", feature, "log", "-1", "--format=%s"), "Take notes")

        # Let go, the push ends in its own worktree.
        release()
        w.click(".worktree-row .worktree-select span", "main")
        wait_until(lambda: git("-C", self.origin, "log", "-1", "--format=%s", "main") == "To push", timeout=60)
        wait_until(lambda: not self.app.driver.find_elements(By.CSS_SELECTOR, ".changes-head [data-progress]"),
                   timeout=30)

    def test_a_stage_while_a_publish_hangs_keeps_its_label_and_holds_the_button(self):
        w = self.w
        git("-C", self.repo, "checkout", "-q", "-b", "topic")
        release, reached = self.hold_the_remote()
        self.add_project()
        w.click(".worktree-row .worktree-select", timeout=30)
        w.click('[data-sync-action="publish"]', timeout=30)
        w.find(".changes-head [data-progress]", "Publish…")
        wait_until(lambda: reached("receive-pack"), timeout=30)

        with open(os.path.join(self.repo, "notes.txt"), "w", encoding="utf-8") as f:
            f.write("notes\n")
        w.click('[aria-label="Stage notes.txt"]', timeout=30)
        w.find('[data-change="notes.txt"][data-side="staged"]', timeout=30)
        w.wait_attribute(".changes-head [data-progress]", "textContent", "Publish…")
        w.wait_enabled("[data-sync-action]", False)

        release()
        wait_until(lambda: git("-C", self.origin, "branch", "--list", "topic") != "", timeout=60)
        wait_until(lambda: not self.app.driver.find_elements(By.CSS_SELECTOR, ".changes-head [data-progress]"),
                   timeout=30)
        w.find('input[aria-label="Summary"]').send_keys("Take notes")
        w.wait_enabled('[data-sync-action="commit"]')

    def test_closing_while_a_push_hangs_ends_the_program_and_the_next_start_opens(self):
        w = self.w
        git("-C", self.repo, "commit", "-q", "--allow-empty", "-m", "To push")
        release, reached = self.hold_the_remote()
        self.add_project()
        w.click(".worktree-row .worktree-select", timeout=30)
        w.click('[data-sync-action="push"]', timeout=30)
        wait_until(lambda: reached("receive-pack"), timeout=30)

        # The push would hold the end up for minutes, and every start handed over to it meanwhile.
        self.app.shell("automation.request_close", {"window": "main"})
        self.assertEqual(self.app.wait_exit(timeout=15), 0)
        self.assertEqual([pid for pid in processes_under(self.app.env["TARN_HOME"]) if holds_the_push(pid)], [])
        again = TarnApp()
        again.env.update({k: self.app.env[k] for k in ("HOME", "TARN_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME")})
        self.addCleanup(again.stop)
        again.start()
        Window(again).find(".worktree-row .worktree-select", timeout=30)

    def test_row_buttons_of_a_scrolled_list_take_a_click_at_their_centre(self):
        w, d = self.w, self.app.driver
        for i in range(80):
            with open(os.path.join(self.repo, f"file-{i:02}.txt"), "w", encoding="utf-8") as f:
                f.write("x\n")
        self.add_project()
        w.click(".worktree-row .worktree-select", timeout=30)
        w.find('[aria-label="Stage file-79.txt"]', timeout=30)
        panel = w.find("[data-changes-panel]")
        self.assertGreater(d.execute_script("return arguments[0].scrollHeight - arguments[0].clientHeight", panel), 0)
        d.execute_script("arguments[0].scrollTop = arguments[0].scrollHeight / 2", panel)
        # Every right-most button in view is the element at its own centre.
        hits = d.execute_script("""
            const panel = arguments[0], view = panel.getBoundingClientRect();
            return [...panel.querySelectorAll('.change-row')].map((row) => row.lastElementChild)
              .filter((b) => { const r = b.getBoundingClientRect(); return r.top >= view.top && r.bottom <= view.bottom; })
              .map((b) => { const r = b.getBoundingClientRect();
                return [b.getAttribute('aria-label'), document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === b]; });
            """, panel)
        self.assertGreater(len(hits), 5)
        self.assertEqual([label for label, hit in hits if not hit], [])
        # And a real click there stages that file.
        label = hits[len(hits) // 2][0]
        name = label.removeprefix("Stage ")
        ActionChains(d).move_to_element(w.find(f'[aria-label="{label}"]')).click().perform()
        w.find(f'[data-change="{name}"][data-side="staged"]', timeout=30)

    def test_conflicting_sync_is_undone_and_offers_no_force_push(self):
        w = self.w
        home = self.app.env["HOME"]
        colleague = os.path.join(home, "code", "colleague")
        git("clone", "-q", "-b", "main", self.origin, colleague)
        with open(os.path.join(colleague, "README.md"), "a", encoding="utf-8") as f:
            f.write("theirs\n")
        git("-C", colleague, "-c", "user.name=Colleague", "-c", "user.email=c@localhost", "commit", "-q", "-am", "Theirs")
        git("-C", colleague, "push", "-q", "origin", "main")
        with open(os.path.join(self.repo, "README.md"), "a", encoding="utf-8") as f:
            f.write("mine\n")
        git("-C", self.repo, "commit", "-q", "-am", "Mine")

        self.add_project()
        w.click(".worktree-row .worktree-select", timeout=30)
        w.click('[data-sync-action="sync"]', timeout=30)
        w.wait_toast("Sync failed",
                     "your commits conflict with the remote's, so the pull was undone and the branch is as it was",
                     timeout=60)
        self.assertEqual(git("-C", self.origin, "log", "-1", "--format=%s", "main"), "Theirs")
        self.assertEqual(git("-C", self.repo, "log", "-1", "--format=%s"), "Mine")

        # One more commit of ours: the panel reads the branch afresh, and the
        # colleague's commit the rebase visited is still no reason to force push.
        with open(os.path.join(self.repo, "more.txt"), "w", encoding="utf-8") as f:
            f.write("more\n")
        git("-C", self.repo, "add", "more.txt")
        git("-C", self.repo, "commit", "-q", "-m", "More")
        w.find(".changes-head .hint", "↑2 ↓1", timeout=30)
        w.wait_attribute("[data-sync-action]", "data-sync-action", "sync")


if __name__ == "__main__":
    unittest.main()
