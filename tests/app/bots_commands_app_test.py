"""Whole-app test of the commands a bot leaves running: a Legacy bot granted
"npm run *" starts "npm run dev" from the real Claude Code's shell through its
tool, the drawer's Activity lists it with the end of its output, Stop ends its
whole process group, a sixth running command is refused, and a command that
ends by itself is told to the bot in its next turn."""

import json
import os
import shutil
import unittest

from selenium.webdriver.common.keys import Keys

import bots_app_test
from bots_app_test import create_bot
from tarn_app import TARN_IDE, wait_until
from workspace_app_test import Window

PACKAGE = {
    "name": "painel",
    "private": True,
    "scripts": {
        "dev": "node -e \"console.log('dev ready'); setInterval(() => {}, 1000)\"",
        "once": "node -e \"console.log('once done')\"",
    },
}


def groups_running(command):
    """The process groups that hold a process whose command line is `command`."""
    groups = set()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                line = f.read().replace(b"\0", b" ").strip().decode("utf-8", "replace")
            if line == command:
                groups.add(os.getpgid(int(name)))
        except OSError:
            pass
    return groups


def group_members(group):
    """The processes still in process group `group`."""
    members = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            if os.getpgid(int(name)) == group:
                members.append(int(name))
        except OSError:
            pass
    return members


class BotCommands(bots_app_test.ClaudeChatSteps, unittest.TestCase):

    def test_a_legacy_bot_runs_npm_run_dev_and_is_told_when_a_command_ends(self):
        program = os.path.realpath(shutil.which(TARN_IDE) or TARN_IDE)
        root = self.app.root
        results = os.path.join(root, "results.jsonl")
        requests = os.path.join(root, "requests.jsonl")
        stopped = os.path.join(root, "stopped")

        def start(command):
            return f"{program} --cli bot_start_command '{json.dumps({'command': command})}'"

        # Five running, a sixth refused, and once one was stopped, one that ends by itself.
        steps = [{"command": start("npm run dev")} for _ in range(6)]
        steps.append({"command": start("npm run once"), "gate": stopped})
        script = os.path.join(root, "script.json")
        with open(script, "w", encoding="utf-8") as f:
            json.dump(steps, f)
        self.start_model("--script", script, "--results", results, "--requests", requests)
        self.app.start()
        w = Window(self.app)
        w.click('.primary-bar button[title="Bots"]')
        create_bot(w, "Ana")
        folder = os.path.join(self.home, "bots", "ana")
        self.edit_settings(folder, approvalMode="autonomous")
        with open(os.path.join(folder, "package.json"), "w", encoding="utf-8") as f:
            json.dump(PACKAGE, f)
        ok, answer = self.app.invoke("bots_allow_commands", {"id": "ana", "patterns": ["npm run *"]})
        self.assertTrue(ok, answer)
        ok, answer = self.app.invoke("bots_execution_set_mode", {"bot": "ana", "mode": "legacy"})
        self.assertTrue(ok, answer)

        w.click(".thread-select")
        box = w.find(".message-box textarea")
        box.send_keys("Suba o servidor de desenvolvimento.")
        box.send_keys(Keys.ENTER)

        answers = wait_until(lambda: (lambda got: got if len(got) >= 6 else None)(self.lines(results)), timeout=120)
        for step in answers[:5]:
            self.assertTrue(step["text"].startswith('Iniciei "npm run dev". Id: '), step)
        self.assertIn("Você já tem 5 comandos rodando. Pare algum com bot_stop_command.", answers[5]["text"])
        groups = wait_until(lambda: (lambda found: found if len(found) == 5 else None)(groups_running("npm run dev")))

        # The drawer lists the five with what they printed.
        w.click('button[aria-label="Bot settings"]')
        activity = w.find('.bot-drawer section[aria-label="Activity"]')
        wait_until(lambda: len(activity.find_elements("css selector", "li.bot-command")) == 5)
        first = w.find("li.bot-command", within=activity)
        w.click("details summary", "Output", within=first)
        wait_until(lambda: "dev ready" in w.find("pre.bot-command-output", within=first).get_attribute("textContent"))

        # Stop ends the command's whole process group: npm, its shell and node.
        w.click('button[aria-label="Stop npm run dev"]', within=first)
        left = wait_until(lambda: (lambda found: found if len(found) == 4 else None)(groups_running("npm run dev")))
        (gone,) = groups - left
        wait_until(lambda: not group_members(gone))
        w.find("li.bot-command .bot-command-state", "Ended", within=activity)

        # With a slot free the bot starts one that ends by itself; its end reaches the bot's next turn.
        with open(stopped, "w", encoding="utf-8"):
            pass
        wait_until(lambda: len(self.lines(results)) >= 7, timeout=60)
        self.assertTrue(self.lines(results)[6]["text"].startswith('Iniciei "npm run once". Id: '))
        told = wait_until(lambda: next((line for line in self.text_lines(requests)
                                        if "npm run once" in line and "deixou rodando terminou" in line
                                        and "once done" in line), None), timeout=90)
        self.assertIn("O comando", told)

    @staticmethod
    def text_lines(path):
        try:
            with open(path, encoding="utf-8") as f:
                return f.readlines()
        except FileNotFoundError:
            return []


if __name__ == "__main__":
    unittest.main()
