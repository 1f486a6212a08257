"""Scripted turns for the fake agents (TARN_FAKE_SCRIPTED set): the fake runs
turn after turn in its terminal, each started by a prompt, and carries out the
directives it finds in the prompt, so a test can stage a whole orchestration
through the real relay, hub, terminals and git.

Input is read raw, as an agent's own input box does: typed text up to a
carriage return, a bracketed paste (ESC [200~ ... ESC [201~) taken whole, the
paste submitted by the carriage return that follows it.

A directive is a line, or a part of one between " ;; ", that begins with "@":

  @write FILE TEXT        writes TEXT to FILE in the working folder
  @commit MESSAGE         git add -A, then git commit
  @report OUTCOME TEXT    tarn_report with that outcome and summary
  @delegate ROLE WORKTREE FILE
                          tarn_member_add of ROLE with the task read from FILE,
                          then tarn_worker_start of ROLE (claude) in WORKTREE
  @check SECONDS          tarn_check waiting up to SECONDS
  @stop ROLE, @land ROLE  tarn_worker_stop, tarn_worker_land
  @tool NAME JSON         any tool with those arguments
  @sleep SECONDS          a slow turn
  @wait-file PATH         works until the test makes PATH
  @needs-you              asks the person for permission and waits for an answer
  @next DIRECTIVE         keeps the directive for the start of the next turn
  @exit                   ends the process in the middle of its turn

Each prompt, tool call and answer goes as one JSON line to TARN_FAKE_LOG.
"""

import json
import os
import shlex
import subprocess
import sys
import termios
import time
import tty

SEPARATOR = " ;; "


def log(event, **fields):
    path = os.environ.get("TARN_FAKE_LOG")
    if not path:
        return
    record = {"session": os.environ.get("TARN_SESSION_ID", ""), "event": event}
    record.update(fields)
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(record) + "\n")


def show(text):
    sys.stdout.write(text.replace("\n", "\r\n"))
    sys.stdout.flush()


def relay_program(agent):
    """The tarn-ide that the installed hooks run, for `--cli`."""
    for commands in agent.hooks.values():
        for command in commands:
            words = shlex.split(command)
            if words:
                return words[0]
    return os.environ.get("TARN_FAKE_CLI", "tarn-ide")


class RawInput:
    def __init__(self):
        self.fd = sys.stdin.fileno()
        if os.isatty(self.fd):
            tty.setraw(self.fd, termios.TCSANOW)

    def byte(self):
        b = os.read(self.fd, 1)
        return b if b else None

    def prompt(self):
        """(text, pasted) of the next submitted input; None at the end of input."""
        typed = bytearray()
        pasted = False
        while True:
            b = self.byte()
            if b is None:
                return None
            if b == b"\x1b":
                sequence = bytearray()
                while True:
                    c = self.byte()
                    if c is None:
                        return None
                    sequence += c
                    if len(sequence) > 1 and (64 <= c[0] <= 126):
                        break
                if bytes(sequence) == b"[200~":
                    pasted = True
                    body = bytearray()
                    while not body.endswith(b"\x1b[201~"):
                        c = self.byte()
                        if c is None:
                            return None
                        body += c
                    typed += body[: -len(b"\x1b[201~")]
                continue
            if b in (b"\r", b"\n"):
                show("\n")
                return typed.decode("utf-8", "replace"), pasted
            if b == b"\x7f":
                typed = typed[:-1]
            elif b in (b"\x03", b"\x15"):
                typed = bytearray()
            else:
                typed += b
                show(b.decode("utf-8", "replace"))


def directives(text):
    found = []
    for line in text.split("\n"):
        for part in line.split(SEPARATOR):
            part = part.strip()
            if part.startswith("@"):
                found.append(part)
    return found


class Turns:
    def __init__(self, agent):
        self.agent = agent
        self.cli = relay_program(agent)
        self.input = RawInput()
        self.later = []

    def tool(self, name, arguments):
        ran = subprocess.run([self.cli, "--cli", name, "-"], input=json.dumps(arguments), capture_output=True,
                             text=True, check=False)
        log("tool", tool=name, arguments=arguments, code=ran.returncode, out=ran.stdout.strip(),
            err=ran.stderr.strip())
        show(f"{name}: {(ran.stdout or ran.stderr).strip()}\n")
        return ran

    def step(self, directive):
        word, _, rest = directive.partition(" ")
        if word == "@write":
            name, _, text = rest.partition(" ")
            with open(name, "w", encoding="utf-8") as f:
                f.write(text + "\n")
        elif word == "@commit":
            subprocess.run(["git", "add", "-A"], check=False, capture_output=True)
            subprocess.run(["git", "-c", "user.name=Fake Agent", "-c", "user.email=fake@example.invalid", "commit", "-q",
                            "-m", rest or "work"], check=False, capture_output=True)
        elif word == "@report":
            outcome, _, summary = rest.partition(" ")
            self.tool("tarn_report", {"outcome": outcome, "summary": summary})
        elif word == "@delegate":
            role, worktree, task_file = rest.split(" ", 2)
            with open(task_file, encoding="utf-8") as f:
                task = f.read().strip()
            self.tool("tarn_member_add", {"role": role, "task": task, "acceptance": "the task's own report"})
            self.tool("tarn_worker_start", {"memberId": role, "agent": "claude", "worktree": worktree})
        elif word == "@check":
            self.tool("tarn_check", {"waitSeconds": int(rest or "0")})
        elif word == "@stop":
            self.tool("tarn_worker_stop", {"memberId": rest})
        elif word == "@land":
            self.tool("tarn_worker_land", {"memberId": rest})
        elif word == "@tool":
            name, _, arguments = rest.partition(" ")
            self.tool(name, json.loads(arguments or "{}"))
        elif word == "@sleep":
            time.sleep(float(rest))
        elif word == "@wait-file":
            while not os.path.exists(rest):
                time.sleep(0.05)
        elif word == "@needs-you":
            tool = {"tool_name": "Bash", "tool_input": {"command": "true"}}
            self.agent.fire("PermissionRequest", **tool)
            self.agent.fire("Notification", message="Claude needs your permission to use Bash",
                            notification_type="permission_prompt")
            show("Allow Bash? (y/n)\n")
            answer = self.input.prompt()
            log("answer", text=answer[0] if answer else None)
            self.agent.fire("PostToolUse", tool_response={"stdout": ""}, **tool)
        elif word == "@next":
            self.later.append(rest)
        elif word == "@exit":
            log("exit")
            sys.exit(0)

    def run(self, first_prompt):
        self.agent.fire("SessionStart", source="startup")
        show(f"{self.agent.kind} fake ready\n")
        prompt, pasted = first_prompt, False
        while True:
            if prompt is None:
                read = self.input.prompt()
                if read is None:
                    break
                prompt, pasted = read
            log("prompt", text=prompt, pasted=pasted)
            self.agent.fire("UserPromptSubmit", prompt=prompt)
            steps, self.later = self.later + directives(prompt), []
            for directive in steps:
                self.step(directive)
            self.agent.fire("Stop", stop_hook_active=False)
            show("Done.\n")
            prompt = None
        self.agent.fire("SessionEnd", reason="other")


def run(agent, prompt):
    Turns(agent).run(prompt)
