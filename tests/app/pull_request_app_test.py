"""Whole-app test of the pull-request panel with the fake gh first on PATH:
the selected worktree's pull request with its failed check and the end of
that job's log, a reply in a review thread that reaches gh's standard input as
the GraphQL request, and a merge that offers to clean the worktree up, after
which the worktree's views and editor are closed and another one is shown."""

import json
import os
import shutil
import tempfile
import unittest

from selenium.webdriver.common.by import By

from tarn_app import TarnApp, wait_until
from workspace_app_test import Window, git, sample_repo

FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes")
LOOKUP = ["pr", "view", "--json",
          "number,title,url,state,isDraft,reviewDecision,headRefName,baseRefName,mergeStateStatus,"
          "autoMergeRequest,statusCheckRollup,headRefOid"]
REPLY_QUERY = ("mutation($thread:ID!,$body:String!){addPullRequestReviewThreadReply(input:"
               "{pullRequestReviewThreadId:$thread,body:$body}){comment{id}}}")


def fixture(name):
    with open(os.path.join(FAKES, "gh_fixtures", name), encoding="utf-8") as f:
        return json.load(f)


class PullRequestPanel(unittest.TestCase):
    def setUp(self):
        root_bin = tempfile.mkdtemp(prefix="tarn-gh-")
        self.addCleanup(shutil.rmtree, root_bin, True)
        self.bin = os.path.join(root_bin, "bin")
        self.gh_dir = os.path.join(root_bin, "state")
        os.makedirs(self.bin)
        os.makedirs(self.gh_dir)
        os.symlink(os.path.realpath(os.path.join(FAKES, "gh")), os.path.join(self.bin, "gh"))
        self.app = TarnApp({"PATH": self.bin + ":" + os.environ["PATH"], "TARN_FAKE_GH_DIR": self.gh_dir})
        self.repo = sample_repo(self.app.env["HOME"])
        self.app.start()
        self.addCleanup(self.app.stop)
        self.w = Window(self.app)

    def write_rules(self, head):
        opened = dict(fixture("pr_view_open.json"), headRefName="topic", headRefOid=head)
        merged = dict(opened, state="MERGED", mergeStateStatus="UNKNOWN")
        rules = [
            {"args": LOOKUP, "unless": "merged", "stdout": json.dumps(opened)},
            {"args": LOOKUP, "when": "merged", "stdout": json.dumps(merged)},
            {"prefix": ["repo", "view"], "stdoutFile": "repo_merge_methods.json"},
            {"args": ["run", "view", "--job", "51234", "--log-failed"], "stdoutFile": "run_log_failed.txt"},
            {"args": ["pr", "view", "42", "--json", "comments,reviews"], "stdoutFile": "pr_view_discussion.json"},
            {"prefix": ["api", "graphql", "-f"], "stdoutFile": "review_threads.json"},
            {"args": ["api", "graphql", "--method=POST", "--input=-"], "stdout": "{}"},
            {"args": ["pr", "merge", "42", "--squash", f"--match-head-commit={head}"], "sets": "merged"},
        ]
        with open(os.path.join(self.gh_dir, "fixtures.json"), "w", encoding="utf-8") as f:
            json.dump(rules, f)

    def calls(self):
        try:
            with open(os.path.join(self.gh_dir, "calls.jsonl"), encoding="utf-8") as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def full(self, css, text=None, timeout=30):
        return self.w.find(css, text, within=".pr-full", timeout=timeout)

    def click_full(self, css, text=None):
        self.w.click(css, text, within=".pr-full")

    def test_checks_log_reply_merge_and_clean_up(self):
        w, d = self.w, self.app.driver
        ok, repo = self.app.invoke("add_repo", {"path": self.repo, "folderId": None})
        self.assertTrue(ok, repo)
        ok, worktree = self.app.invoke("create_worktree", {"repoId": repo["id"], "name": "topic", "baseRef": "main"})
        self.assertTrue(ok, worktree)
        head = git("-C", worktree["path"], "rev-parse", "HEAD")
        self.write_rules(head)
        d.refresh()
        wait_until(lambda: d.execute_script("return document.readyState === 'complete'"))

        row = wait_until(lambda: next((b for b in d.find_elements(By.CSS_SELECTOR, ".worktree-row .worktree-select")
                                       if "topic" in b.get_attribute("textContent")
                                       and "primary" not in b.get_attribute("textContent")), None), timeout=45)
        row.click()
        summary = w.find("[data-pr-panel] [data-pr-summary]", "#42 · Open", timeout=30)
        self.assertTrue(summary)
        here = os.path.realpath(worktree["path"])
        lookup = wait_until(lambda: next((c for c in self.calls()
                                          if c["args"] == LOOKUP and os.path.realpath(c["cwd"]) == here), None))
        self.assertEqual(lookup["env"].get("GH_PROMPT_DISABLED"), "1")
        w.click("button.files-toggle", "Files")
        w.click('[data-files-panel] [data-file="README.md"] .file-name')
        w.find('[data-file-editor="README.md"] .cm-content', timeout=30)

        # The failed check and the end of its job's log, in the full view.
        w.click('[aria-label="Open Pull request in workspace"]')
        self.click_full('[role="tab"]', "Checks (6)")
        check = '.pr-full [data-check="CI / build"][data-state="failed"]'
        w.wait_text(check, "Failed", part=True)
        w.click("button", "Log", within=check)
        w.wait_read("[data-check-log]", lambda el: el.get_attribute("textContent"),
                    lambda t: t.endswith("FAIL test_passkey_expired\n##[error]Process completed with exit code 1."),
                    within=check, timeout=30)
        self.assertTrue(w.find("p", "Only the end of the log is shown.", within=check))

        # A reply in the open thread reaches gh's stdin as the GraphQL request.
        self.click_full('[role="tab"]', "Discussion (5)")
        thread = '.pr-full [data-thread="PRRT_kwDOAbc_t1"]'
        w.click("button", "Reply", within=thread)
        w.find('textarea[aria-label="Reply in src/login.ts"]', within=thread).send_keys('Handled: "expired" now \\ re-prompts.')
        w.click(".pr-reply button.primary", "Reply", within=thread)
        posted = wait_until(lambda: next((c for c in self.calls() if "--method=POST" in c["args"]), None))
        self.assertEqual(posted["stdin"], json.dumps(
            {"query": REPLY_QUERY, "variables": {"thread": "PRRT_kwDOAbc_t1", "body": 'Handled: "expired" now \\ re-prompts.'}},
            separators=(",", ":")))

        # Merging, confirmed in place, sends the head the view showed; the
        # merged pull request then offers the clean-up.
        self.click_full(".pr-side button", "Merge now")
        self.click_full(".pr-side button", "Confirm merge")
        self.full(".pr-side p", "This pull request is merged.", timeout=30)
        merge = next(c for c in self.calls() if c["args"][:2] == ["pr", "merge"])
        self.assertEqual(merge["args"], ["pr", "merge", "42", "--squash", f"--match-head-commit={head}"])
        self.click_full(".pr-side button", "Clean up worktree")
        w.dialog("Clean up topic?")
        w.wait_text('[role="dialog"]', "its branch topic", part=True)
        w.click("button", "Remove worktree and branch", within='[role="dialog"]')
        w.no_dialog()
        wait_until(lambda: not os.path.exists(worktree["path"]), timeout=30)
        self.assertEqual(git("-C", self.repo, "branch", "--list", "topic"), "")

        # Nothing of the removed worktree stays open: the main one shows instead.
        # Read in one script: the sidebar redraws while the worktree goes.
        shown = lambda: d.execute_script(
            "return [...document.querySelectorAll('.worktree-row[aria-current=\"true\"] .worktree-select')]"
            ".map(e => e.textContent)")
        wait_until(lambda: shown() != [] and "topic" not in shown()[0], timeout=30)
        self.assertIn("main", shown()[0])
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, ".pr-full"), [])
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-file-editor]"), [])
        self.assertNotIn("Clean up worktree", w.texts("button"))


if __name__ == "__main__":
    unittest.main()
