"""Whole-app test of a bot's access request answered in its chat: a request
written by the bot store shows its card; Approve grants the project, puts the
bot in the project's Team and wakes the real Claude Code with the approval,
a second answer is refused, Deny refuses another request and grants nothing,
restarts keep one membership, and Revoke in the bot's drawer takes the grant
and the membership back."""

import json
import os
import subprocess
import unittest


import bots_app_test
from bots_app_test import open_drawer
from tarn_app import wait_until
from workspace_app_test import sample_repo

WRITER = os.environ.get("TARN_BOT_REQUEST_WRITER", "")
APPROVED = ("A pessoa aprovou seu acesso a sample para ler o contexto e coordenar workers. "
            "Retome a tarefa de onde parou.")


def texts_of(value):
    """Every string inside a decoded JSON value."""
    if isinstance(value, str):
        yield value
    elif isinstance(value, dict):
        for v in value.values():
            yield from texts_of(v)
    elif isinstance(value, list):
        for v in value:
            yield from texts_of(v)


class AccessRequestCard(bots_app_test.ClaudeChatSteps, unittest.TestCase):
    """Ana, answered by the real Claude Code, asks for the sample project."""


    def model_texts(self):
        """What Claude Code sent the fake model, every text of every request."""
        if not os.path.exists(self.requests):
            return []
        with open(self.requests, encoding="utf-8") as f:
            return [t for line in f if line.strip() for t in texts_of(json.loads(line))]

    def bot_members(self, app):
        ok, snapshot = app.invoke("team_snapshot", {})
        self.assertTrue(ok, snapshot)
        return [(m["worktree"], m["role"]) for m in snapshot["members"] if m.get("botId") == "ana"]

    def grants(self, app):
        ok, grants = app.invoke("bots_grants", {"id": "ana"})
        self.assertTrue(ok, grants)
        return grants

    def team_roles(self, app, w):
        """The roles the Team view of the project's main worktree lists."""
        w.click('.primary-bar button[title="Projects"]')
        w.click(".worktree-row .worktree-select span", "main", timeout=45)
        w.find("[data-team-view]", timeout=20)
        return app.driver.execute_script(
            "return [...document.querySelectorAll('[data-team-view] [data-member-role]')]"
            ".map((e) => e.dataset.memberRole)")

    def reopen(self):
        """The running app closed and a new one started on the same home, showing Ana's thread."""
        self.current.shell("automation.request_close", {"window": "main"})
        self.assertEqual(self.current.wait_exit(timeout=20), 0)
        self.current, w = self.restart()
        return w

    def test_approve_grants_the_project_joins_its_team_wakes_the_bot_and_revoke_takes_it_back(self):
        self.assertTrue(os.path.exists(WRITER), "the build makes bot_request_writer")
        app = self.current = self.app
        self.requests = os.path.join(app.root, "model-requests.jsonl")
        repo = sample_repo(app.env["HOME"])
        w = self.start("--requests", self.requests)
        ok, project = app.invoke("add_repo", {"path": repo, "folderId": None})
        self.assertTrue(ok, project)
        ok, threads = app.invoke("bots_threads", {"id": "ana"})
        self.assertTrue(ok and threads, threads)
        thread = threads[0]["id"]

        written = subprocess.run(
            [WRITER, os.path.join(self.home, "bots"), "ana", thread, "project", project["id"], "sample"],
            capture_output=True, text=True, check=True)
        card_id = written.stdout.strip()
        w = self.reopen()
        app = self.current
        w.find(".request-card .request-items li", "sample")
        w.wait_text(".request-card .request-asks", "Access to a project", shown=True)
        w.click("button", "Approve", within=".request-card")

        w.find(".request-card .request-state", "Approved", timeout=90)
        wait_until(lambda: self.REPLY in self.stored_texts(app), timeout=90)
        self.assertTrue(any(t.endswith("[Tarn] " + APPROVED) for t in self.model_texts()),
                        "the wake turn's prompt ends with the approval")
        self.assertEqual(self.grants(app), [{"id": project["id"], "name": "sample"}])
        self.assertEqual(self.bot_members(app), [(repo, "Ana")])
        ok, again = app.invoke("bots_approve_access", {"id": "ana", "thread": thread, "messageId": card_id})
        self.assertFalse(ok)
        self.assertEqual(again["message"], "there is no access request waiting for an answer with that id")

        # A second request is refused with Deny: it grants nothing and stays refused.
        subprocess.run([WRITER, os.path.join(self.home, "bots"), "ana", thread, "commands", "-", "make test"],
                       capture_output=True, text=True, check=True)
        # Two more starts reconcile the Teams and add no second member.
        w = self.reopen()
        app = self.current
        w.wait_text(".request-card.request-pending .request-asks", "Permission to run commands", shown=True)
        w.click("button", "Deny", within=".request-card.request-pending")
        w.find(".request-card.request-denied .request-state", "Denied")
        self.assertEqual(self.grants(app), [{"id": project["id"], "name": "sample"}])
        w = self.reopen()
        app = self.current
        w.find(".request-card.request-denied .request-items li", "make test")
        self.assertEqual(self.bot_members(app), [(repo, "Ana")])
        self.assertIn("Ana", self.team_roles(app, w))

        w.click('.primary-bar button[title="Bots"]')
        w.click(".bot-list .row-name", "Ana")
        open_drawer(w)
        w.find('.bot-drawer [aria-label="Project access"] .grant-name', "sample")
        w.click('.bot-drawer [aria-label="Project access"] .grant-row button', "Revoke")
        w.find('.bot-drawer [aria-label="Project access"] .chat-note', "No project granted yet.")
        self.assertEqual(self.grants(app), [])
        self.assertEqual(self.bot_members(app), [])
        self.assertNotIn("Ana", self.team_roles(app, w))


if __name__ == "__main__":
    unittest.main()
