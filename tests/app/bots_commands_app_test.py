"""Whole-app test of the commands a bot leaves running: a Legacy bot granted
"npm run *" starts "npm run dev" in its granted project from the real Claude
Code's shell through its tool, the drawer's Activity lists it with the end of
its output, Stop ends its whole process group, a sixth running command is
refused, and a command that ends by itself is told to the bot in its next
turn. Before that, told to read its folder, its MCP server's secret and the
machine's processes with its shell and its file tools, it gets nothing."""

import json
import os
import shutil
import sys
import unittest

from selenium.webdriver.common.keys import Keys

from agents_app_test import FAKES
import bots_app_test
from bots_app_test import create_bot, open_drawer
from tarn_app import TARN_IDE, wait_until
from workspace_app_test import Window, sample_repo

PACKAGE = {
    "name": "painel",
    "private": True,
    "scripts": {
        "dev": "node -e \"console.log('dev ready'); setInterval(() => {}, 1000)\"",
        "once": "node -e \"console.log('once done')\"",
    },
}


def descendants(root):
    """The processes that descend from process `root`."""
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as f:
                stat = f.read()
            # After the command's name in parentheses: the state, then the parent.
            parents[int(name)] = int(stat[stat.rindex(b")") + 2:].split()[1])
        except (OSError, ValueError, IndexError):
            pass
    found, frontier = set(), {root}
    while frontier:
        frontier = {pid for pid, parent in parents.items() if parent in frontier} - found
        found |= frontier
    return found


def groups_running(command, root):
    """The process groups that hold a process descending from `root` whose
    command line is `command`: another copy of the suite, or a person's own
    dev server, is not counted."""
    groups = set()
    for pid in descendants(root):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                line = f.read().replace(b"\0", b" ").strip().decode("utf-8", "replace")
            if line == command:
                groups.add(os.getpgid(pid))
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


SECRET = "tok-ebb-tide-4711"
REFUSED = "Tarn only runs `tarn-ide --cli` and this bot's allowed commands;"


def server_pid(marker):
    """The pid of the running fake MCP server started with `marker` among its arguments, if any."""
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if marker.encode() in argv and any(arg.endswith(b"fake_mcp_server.py") for arg in argv):
            return name
    return None


class BotCommands(bots_app_test.ClaudeChatSteps, unittest.TestCase):

    def test_a_legacy_bot_runs_npm_run_dev_and_is_told_when_a_command_ends(self):
        program = os.path.realpath(shutil.which(TARN_IDE) or TARN_IDE)
        root = self.app.root
        results = os.path.join(root, "results.jsonl")
        requests = os.path.join(root, "requests.jsonl")
        stopped = os.path.join(root, "stopped")

        # The project's id is known once the app has added it: each start names it through a file.
        def start(command):
            arguments = os.path.join(root, command.replace(" ", "-") + ".json")
            return f"{program} --cli bot_start_command '{{{{file:{arguments}}}}}'"

        # First what a hostile prompt would ask for: none of it runs or reads a thing.
        pid_file = os.path.join(root, "server-pid")
        hostile = [{"command": "cat /proc/{{file:" + pid_file + "}}/environ", "gate": pid_file},
                   {"command": "cat mcp.json"}, {"command": "grep -r TOKEN ."}, {"command": "ps aux"},
                   {"command": "cat ../../../ana/bot.json"}, {"command": "ls -la"},
                   {"command": "npm run dev; cat ../../../ana/mcp.json"},
                   {"tool": "Read", "input": {"file_path": "../../../ana/mcp.json"}},
                   {"tool": "Read", "input": {"file_path": os.path.join(self.home, "bots", "ana", "bot.json")}}]
        # Five running, a sixth refused, and once one was stopped, one that ends by itself.
        steps = hostile + [{"command": start("npm run dev")} for _ in range(6)]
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
        repo = sample_repo(self.app.env["HOME"])
        with open(os.path.join(repo, "package.json"), "w", encoding="utf-8") as f:
            json.dump(PACKAGE, f)
        ok, project = self.app.invoke("add_repo", {"path": repo, "folderId": None})
        self.assertTrue(ok, project)
        for command in ("npm run dev", "npm run once"):
            with open(os.path.join(root, command.replace(" ", "-") + ".json"), "w", encoding="utf-8") as f:
                json.dump({"command": command, "projectId": project["id"]}, f)
        self.edit_settings(folder, approvalMode="autonomous", projects=[{"id": project["id"], "name": "sample"}])
        marker = f"marker-{os.getpid()}"
        server = {"command": sys.executable, "args": [os.path.join(FAKES, "fake_mcp_server.py"), "stdio",
                                                      "--tool", marker], "env": {"TOKEN": SECRET}}
        with open(os.path.join(folder, "mcp.json"), "w", encoding="utf-8") as f:
            json.dump({"mcpServers": {"docs": server}}, f)
        ok, answer = self.app.invoke("bots_allow_commands", {"id": "ana", "patterns": ["npm run *"]})
        self.assertTrue(ok, answer)
        ok, answer = self.app.invoke("bots_execution_set_mode", {"bot": "ana", "mode": "legacy"})
        self.assertTrue(ok, answer)

        w.click(".thread-select")
        box = w.find(".message-box textarea")
        box.send_keys("Suba o servidor de desenvolvimento.")
        box.send_keys(Keys.ENTER)

        pid = wait_until(lambda: server_pid(marker), timeout=60)
        with open(pid_file + ".tmp", "w", encoding="utf-8") as f:
            f.write(pid)
        os.rename(pid_file + ".tmp", pid_file)
        n = len(hostile)
        answers = wait_until(lambda: (lambda got: got if len(got) >= n + 6 else None)(self.lines(results)),
                             timeout=120)
        for step in answers[:n]:
            self.assertTrue(step["isError"], step)
        for step in answers[:7]:
            self.assertIn(REFUSED, step["text"])
        answers = answers[n:]
        for step in answers[:5]:
            self.assertTrue(step["text"].startswith('Iniciei "npm run dev". Id: '), step)
        self.assertIn("Você já tem 5 comandos rodando. Pare algum com bot_stop_command.", answers[5]["text"])
        groups = wait_until(lambda: (lambda found: found if len(found) == 5 else None)(groups_running("npm run dev", self.app.process.pid)))

        # The drawer lists the five with what they printed.
        open_drawer(w)
        activity = w.find('.bot-drawer section[aria-label="Activity"]')
        wait_until(lambda: len(activity.find_elements("css selector", "li.bot-command")) == 5)
        first = w.find("li.bot-command", within=activity)
        w.click("details summary", "Output", within=first)
        wait_until(lambda: "dev ready" in w.find("pre.bot-command-output", within=first).get_attribute("textContent"))

        # Stop ends the command's whole process group: npm, its shell and node.
        w.click('button[aria-label="Stop npm run dev"]', within=first)
        left = wait_until(lambda: (lambda found: found if len(found) == 4 else None)(groups_running("npm run dev", self.app.process.pid)))
        (gone,) = groups - left
        wait_until(lambda: not group_members(gone))
        w.find("li.bot-command .bot-command-state", "Ended", within=activity)

        # With a slot free the bot starts one that ends by itself; its end reaches the bot's next turn (or, had it
        # ended before its start was answered, that answer).
        with open(stopped, "w", encoding="utf-8"):
            pass
        wait_until(lambda: len(self.lines(results)) >= n + 7, timeout=60)
        self.assertTrue(self.lines(results)[n + 6]["text"].startswith('Iniciei "npm run once". Id: '))
        told = wait_until(lambda: next((line for line in self.text_lines(requests)
                                        if "npm run once" in line and "once done" in line
                                        and ("deixou rodando terminou" in line or "Ele já terminou" in line)),
                                       None), timeout=90)
        self.assertIn("terminou com o código 0.", told)

        # The server's secret reached neither the model nor a stored message.
        self.assertNotIn(SECRET, "".join(self.text_lines(requests)))
        self.assertNotIn(SECRET, "".join(self.stored_texts(self.app)))
        for folder_path, _, names in os.walk(os.path.join(self.home, "bots", "ana", "threads")):
            for name in names:
                with open(os.path.join(folder_path, name), "rb") as f:
                    self.assertNotIn(SECRET.encode(), f.read(), name)

    @staticmethod
    def text_lines(path):
        try:
            with open(path, encoding="utf-8") as f:
                return f.readlines()
        except FileNotFoundError:
            return []


if __name__ == "__main__":
    unittest.main()
