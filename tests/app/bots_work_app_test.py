"""Whole-app test of a bot's Work in its drawer: tasks handed to members under
the bot in a project's Team show with their status, what they are done when,
and where they run; Refresh reads the Team again."""

import os
import sqlite3
import unittest

from selenium.webdriver.common.by import By

from bots_app_test import create_bot, open_drawer
from tarn_app import TarnApp, wait_until
from workspace_app_test import Window, sample_repo

WORK = '.bot-drawer section[aria-label="Work"]'


class BotWork(unittest.TestCase):
    def setUp(self):
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        self.repo = sample_repo(self.app.env["HOME"])
        self.app.start()
        self.w = Window(self.app)

    def add(self, member):
        ok, added = self.app.invoke("team_add_member", {"member": member})
        self.assertTrue(ok, added)
        return added

    def join_team(self, bot_id, role):
        """Puts the bot in the project's Team straight in app.db, as another writer would: the app's
        own way in is the bots' project grants."""
        found = [os.path.join(d, "app.db") for d, _, files in os.walk(self.app.root) if "app.db" in files]
        self.assertEqual(len(found), 1, found)
        with sqlite3.connect(found[0], timeout=10) as db:
            db.execute("INSERT INTO team_members (id, worktree, kind, role, bot_id, orchestrator)"
                       " VALUES (?, ?, 'bot', ?, ?, 1)", (f"bot-{bot_id}", self.repo, role, bot_id))
        return f"bot-{bot_id}"

    def task(self, parent, role, task, depends_on=()):
        return self.add({"kind": "agent", "role": role, "harness": None, "parentId": parent, "orchestrator": False,
                         "task": task, "acceptance": "tests pass", "dependsOn": list(depends_on),
                         "worktree": self.repo, "sessionId": None})

    def items(self):
        # Read in one script: the list redraws on each read.
        return self.app.driver.execute_script(
            "return [...document.querySelectorAll('.bot-drawer section[aria-label=\"Work\"] .work-item')]"
            ".map(e => [e.querySelector('strong').textContent, e.querySelector('.work-status').textContent,"
            " e.querySelector('.work-task').textContent, e.querySelector('.work-where').textContent])")

    def test_work_under_the_bot_shows_its_status_and_refresh_reads_it_again(self):
        w = self.w
        w.click('.primary-bar button[title="Bots"]')
        create_bot(w, "Ana")
        w.find(".bot-page-head h2", "Ana")
        wait_until(lambda: os.path.exists(os.path.join(self.app.env["TARN_HOME"], "bots", "ana", "bot.json")))
        ok, repo = self.app.invoke("add_repo", {"path": self.repo, "folderId": None})
        self.assertTrue(ok, repo)
        bot = self.join_team("ana", "Ana")
        parser = self.task(bot, "parser", "Write the parser")
        self.task(bot, "docs", "Document the parser", [parser["id"]])

        open_drawer(w)
        work = w.find(WORK)
        self.app.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", work)
        # Pending tasks run in the Team's worktree once started.
        wait_until(lambda: self.items() == [["docs", "Waiting for dependencies", "Document the parser", self.repo],
                                            ["parser", "Queued", "Write the parser", self.repo]])
        w.wait_text(WORK, "Done when: tests pass", part=True, shown=True)
        w.wait_text(WORK, "0 workers running of 0 started", part=True, shown=True)

        self.task(bot, "lexer", "Write the lexer")
        refresh = work.find_element(By.XPATH, ".//button[normalize-space()='Refresh']")
        refresh.click()
        wait_until(lambda: [i[0] for i in self.items()] == ["lexer", "docs", "parser"])


if __name__ == "__main__":
    unittest.main()
