"""The headless bot host, `tarn-ide --bot-host`, run as an unprivileged account made for the test: its command
lines, every refusal of an unsafe or unenrolled host profile, and a signed webhook that becomes a report-only
turn of an enrolled bot on the real Claude Code against the fake model server."""

import hashlib
import hmac
import json
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

from agents_app_test import CLAUDE, FAKES
from tarn_app import TARN_IDE, need, need_installed, need_programs, process_gone, unused_port, wait_until

USAGE = ("Usage:\n"
         "  tarn-ide --bot-host serve --profile /absolute/host-profile --claude /absolute/claude\n"
         "  tarn-ide --bot-host webhook --profile /absolute/host-profile --claude /absolute/claude --bot <id> "
         "--config /absolute/webhook.json\n")
UNSAFE = "Tarn bot host: Use a separate, private Linux host profile owned by an unprivileged account.\n"
NOT_ENROLLED = "Tarn bot host: The host bot profile is not enrolled or its enrollment is unreadable.\n"
RUNNING = "Tarn bot host: This host profile already has a running bot service.\n"
NO_CLAUDE = "Tarn bot host: The host needs an explicitly selected Claude Code executable.\n"
BAD_CONFIG = "Tarn bot host: Use a private, owner-readable JSON webhook configuration.\n"
NO_RECEIVER = "Tarn bot host: The direct webhook receiver could not listen on the configured loopback port.\n"
NOT_ASSIGNED = "Tarn bot host: This trigger is not assigned to this host and bot identity.\n"
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
INSTANCE = "5f0c1e2d3b4a49688796a5b4c3d2e1f0"
OWNER = "0a1b2c3d4e5f40718293a4b5c6d7e8f9"
_PROGRAMS = []


def reachable(source):
    """A copy of `source` (the build's tarn-ide, the real Claude Code, a fake) that any account can read and run,
    made once per run: the host account cannot enter a checkout in a private home such as /root. The copies share
    one folder, so each source's name must be its own. The bot host needs nothing of the build beside tarn-ide:
    the desktop module and the remote servers there serve the desktop start alone."""
    if not _PROGRAMS:
        folder = tempfile.mkdtemp(prefix="tarn-bot-host-programs-")
        unittest.addModuleCleanup(shutil.rmtree, folder, True)
        os.chmod(folder, 0o755)
        _PROGRAMS.append(folder)
    placed = os.path.join(_PROGRAMS[0], os.path.basename(source))
    if not os.path.exists(placed):
        shutil.copyfile(source, placed)
        os.chmod(placed, 0o755)
    return placed


class HostAccount:
    """An unprivileged account of its own, and a folder it owns in which the test builds host profiles."""

    def __init__(self, test):
        need_programs(test, "useradd", "userdel", "runuser")
        need(test, os.geteuid() == 0, "makes an account of its own, which needs root")
        self.name = f"tarnhost{os.getpid()}{int(time.monotonic_ns()) % 100000}"
        subprocess.run(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", self.name], check=True)
        test.addCleanup(subprocess.run, ["userdel", "-r", self.name], stderr=subprocess.DEVNULL)
        entry = pwd.getpwnam(self.name)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid
        self.root = tempfile.mkdtemp(prefix="tarn-bot-host-")
        os.chmod(self.root, 0o755)
        test.addCleanup(shutil.rmtree, self.root, True)
        self.program = reachable(TARN_IDE)
        # Both lie in temporary folders, which a TMPDIR inside a private folder closes to the account.
        for path in (self.root, self.program):
            if subprocess.run(self.as_account("test", "-r", path, "-a", "-x", path), timeout=30).returncode != 0:
                test.fail(f"the host account cannot reach {path}; give it a TMPDIR whose folders others may enter")

    def as_account(self, *argv, env=None):
        """The command line that runs `argv` as the account, with `env` added, in its folder: the test's own
        working folder, the checkout, may be closed to it."""
        given = [f"{k}={v}" for k, v in (env or {}).items()]
        return ["runuser", "-u", self.name, "--", "env", "-C", self.root, *given, *argv]

    def own(self, path, mode):
        os.chown(path, self.uid, self.gid, follow_symlinks=False)
        if not os.path.islink(path):
            os.chmod(path, mode)

    def folder(self, path, mode=0o700):
        os.makedirs(path, exist_ok=True)
        self.own(path, mode)
        return path

    def file(self, path, text, mode=0o600):
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        self.own(path, mode)
        return path

    def profile(self, name="profile", bots=None):
        """A prepared host profile with the enrolled bot "ops"."""
        p = self.folder(os.path.join(self.root, name))
        for sub in ("bots", "provider-home", "provider-home/.claude"):
            self.folder(os.path.join(p, sub))
        self.file(os.path.join(p, "provider-home", ".claude", ".claude.json"), '{"hasCompletedOnboarding": true}')
        bot = self.folder(os.path.join(p, "bots", "ops"))
        self.file(os.path.join(bot, "bot.json"), json.dumps({"name": "Ops", "provider": "claude"}))
        self.file(os.path.join(bot, "INSTRUCTIONS.md"), "Report briefly.")
        self.file(os.path.join(bot, ".connections-owner"), OWNER)
        self.enroll(p, bots if bots is not None else {"ops": OWNER})
        return p

    def enroll(self, profile, bots, **changes):
        document = {"version": 1, "instance": INSTANCE, "bots": bots, **changes}
        self.file(os.path.join(profile, "headless-profile.json"), json.dumps(document))

    def command(self, *args, env=None):
        return self.as_account(self.program, "--bot-host", *args, env=env)

    def run(self, *args, env=None):
        return subprocess.run(self.command(*args, env=env), capture_output=True, text=True, timeout=60)


def claude_wrapper(folder, model_port=None, witness=None):
    """The Claude Code program an administrator would select: the real one, pointed at the fake model server.
    The host passes Claude Code no environment of its own, so the wrapper sets it. With `witness`, each start
    appends the descriptors it was given to that file (fd_witness.py). Without `model_port` it fails at once, for
    a host that refuses before it would ever start it."""
    path = os.path.join(folder, "claude")
    recorded = f"/usr/bin/python3 {reachable(os.path.join(FAKES, 'fd_witness.py'))} {witness} " if witness else ""
    engine = f'exec {recorded}{reachable(CLAUDE)} "$@"' if model_port else "exit 1"
    with open(path, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\n"
                f"export ANTHROPIC_BASE_URL=http://127.0.0.1:{model_port} ANTHROPIC_API_KEY=x\n"
                "export CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1\n"
                f"{engine}\n")
    os.chmod(path, 0o755)
    return path


def signed_delivery(url, secret, deploy=42):
    """Posts a signed delivery of deploy `deploy`'s status to `url`; answers the HTTP status, or none while nothing
    listens there yet."""
    body = json.dumps({"status": "green", "deploy": deploy})
    stamp = str(int(time.time()))
    signature = hmac.new(secret.encode(), f"{stamp}.{body}".encode(), hashlib.sha256).hexdigest()
    sent = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "POST",
                           "-H", "Content-Type: application/json", "-H", f"X-Tarn-Timestamp: {stamp}",
                           "-H", f"X-Hub-Signature-256: sha256={signature}", "--data-binary", body, url],
                          capture_output=True, text=True, timeout=30)
    return sent.stdout if sent.stdout not in ("", "000") else None


def children_of(pid):
    """Ids of the processes whose parent is `pid`."""
    found = []
    for proc in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{proc}/stat", encoding="utf-8") as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(proc))
        except (FileNotFoundError, ProcessLookupError):
            continue
    return found


def running_program(path):
    """Ids of the live processes that run the executable `path`."""
    found = []
    for proc in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.realpath(f"/proc/{proc}/exe") == path and not process_gone(int(proc)):
                found.append(int(proc))
        except OSError:
            continue
    return found


def host_thread_id(job, instance=INSTANCE, owner=OWNER):
    """The name-based (SHA-1) UUID of the job's conversation, in the host instance's namespace."""
    digest = bytearray(hashlib.sha1(bytes.fromhex(instance) + bytes.fromhex(owner) + bytes.fromhex(job)).digest())
    digest[6] = (digest[6] & 0x0F) | 0x50
    digest[8] = (digest[8] & 0x3F) | 0x80
    return uuid.UUID(bytes=bytes(digest[:16])).hex


class BotHostCommandLine(unittest.TestCase):
    def test_only_the_two_shapes_and_the_help_are_taken(self):
        need_installed(self, os.path.exists(TARN_IDE), "tarn-ide")
        shapes = [
            [],
            ["--help", "serve"],
            ["serve", "--profile", "/p", "--claude", "/c", "--bot", "ops"],
            ["serve", "--claude", "/c", "--profile", "/p"],
            ["webhook", "--profile", "/p", "--claude", "/c", "--bot", "ops"],
            ["serve", "--profile", "/p"],
            ["--version"],
        ]
        for args in shapes:
            with self.subTest(args=args):
                ran = subprocess.run([TARN_IDE, "--bot-host", *args], capture_output=True, text=True, timeout=30)
                self.assertEqual((ran.returncode, ran.stdout, ran.stderr), (2, "", USAGE))
        ran = subprocess.run([TARN_IDE, "--bot-host", "--help"], capture_output=True, text=True, timeout=30)
        self.assertEqual((ran.returncode, ran.stdout, ran.stderr), (0, USAGE, ""))


class BotHostProfile(unittest.TestCase):
    def setUp(self):
        need_installed(self, os.path.exists(TARN_IDE), "tarn-ide")
        self.account = HostAccount(self)
        # A profile fault is found before the program would ever run.
        self.claude = claude_wrapper(self.account.root)

    def serve(self, profile, claude=None):
        return self.account.run("serve", "--profile", profile, "--claude", claude or self.claude)

    def test_as_root_the_host_refuses_and_leaves_no_lock(self):
        profile = self.account.profile()
        ran = subprocess.run([TARN_IDE, "--bot-host", "serve", "--profile", profile, "--claude", self.claude],
                             capture_output=True, text=True, timeout=30)
        self.assertEqual((ran.returncode, ran.stderr), (1, UNSAFE))
        self.assertFalse(os.path.exists(os.path.join(profile, "bot-trigger-runner.lock")))

    def test_every_fault_of_a_profile_is_refused_with_its_text(self):
        a = self.account

        def link(p):
            os.symlink(p, p + "-link")
            return p + "-link"

        def oversize(p):
            with open(os.path.join(p, "headless-profile.json"), "a", encoding="utf-8") as f:
                f.write(" " * 65536)
            return p

        def chmod(path, mode):
            os.chmod(path, mode)

        faults = [
            ("a link to the profile", link, UNSAFE),
            ("a .. component", lambda p: os.path.join(p, "bots", ".."), UNSAFE),
            ("a group-readable profile", lambda p: chmod(p, 0o750) or p, UNSAFE),
            ("a shared bots folder", lambda p: chmod(os.path.join(p, "bots"), 0o755) or p, UNSAFE),
            ("no .claude", lambda p: shutil.rmtree(os.path.join(p, "provider-home", ".claude")) or p, UNSAFE),
            ("a readable lock file",
             lambda p: a.file(os.path.join(p, "bot-trigger-runner.lock"), "", 0o644) and p, UNSAFE),
            ("no enrollment", lambda p: os.remove(os.path.join(p, "headless-profile.json")) or p, NOT_ENROLLED),
            ("an oversize enrollment", oversize, NOT_ENROLLED),
            ("a readable enrollment", lambda p: chmod(os.path.join(p, "headless-profile.json"), 0o640) or p,
             NOT_ENROLLED),
            ("version 2", lambda p: a.enroll(p, {"ops": OWNER}, version=2) or p, NOT_ENROLLED),
            ("no bots", lambda p: a.enroll(p, {}) or p, NOT_ENROLLED),
            ("25 bots", lambda p: a.enroll(p, {f"b{i}": OWNER for i in range(25)}) or p, NOT_ENROLLED),
            ("a hyphenated instance",
             lambda p: a.enroll(p, {"ops": OWNER}, instance=str(uuid.UUID(INSTANCE))) or p, NOT_ENROLLED),
            ("an upper-case owner", lambda p: a.enroll(p, {"ops": OWNER.upper()}) or p, NOT_ENROLLED),
        ]
        for i, (name, spoil, message) in enumerate(faults):
            with self.subTest(name):
                profile = spoil(a.profile(f"p{i}"))
                ran = self.serve(profile)
                self.assertEqual((ran.returncode, ran.stderr), (1, message))

        accepted = a.profile("p24", {f"b{i}": OWNER for i in range(24)})
        for name, claude in [("relative", "claude"), ("group-writable", None), ("not executable", None)]:
            with self.subTest(name):
                if claude is None:
                    claude = os.path.join(a.root, name)
                    shutil.copy(self.claude, claude)
                    os.chmod(claude, 0o775 if name == "group-writable" else 0o644)
                ran = self.serve(accepted, claude)
                self.assertEqual((ran.returncode, ran.stderr), (1, NO_CLAUDE))

    def test_a_second_service_on_a_profile_is_refused_while_the_first_keeps_running(self):
        profile = self.account.profile()
        first = subprocess.Popen(self.account.command("serve", "--profile", profile + "/./", "--claude", self.claude),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                 start_new_session=True)
        self.addCleanup(end_group, first)
        lock = os.path.join(profile, "bot-trigger-runner.lock")
        wait_until(lambda: holds(first.pid, lock) or first.poll() is not None, timeout=30)
        self.assertIsNone(first.poll(), first.stderr.read() if first.poll() is not None else "")
        ran = self.serve(profile)
        self.assertEqual((ran.returncode, ran.stderr), (1, RUNNING))
        self.assertIsNone(first.poll())


def holds(pid, path):
    """Whether a process below `pid` (runuser runs the host as its child) has `path` open."""
    for proc in os.listdir("/proc"):
        if not proc.isdigit():
            continue
        try:
            with open(f"/proc/{proc}/stat", encoding="utf-8") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(proc) != pid and int(fields[1]) != pid:
                continue
            for fd in os.listdir(f"/proc/{proc}/fd"):
                if os.readlink(f"/proc/{proc}/fd/{fd}") == path:
                    return True
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            continue
    return False


def child_of(pid):
    """The process `pid` started (runuser runs the host as its child), or None."""
    for proc in os.listdir("/proc"):
        if not proc.isdigit():
            continue
        try:
            with open(f"/proc/{proc}/stat", encoding="utf-8") as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    return int(proc)
        except (FileNotFoundError, ProcessLookupError):
            continue
    return None


def end_group(process):
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGKILL)
    process.wait(timeout=30)
    if process.stderr:
        process.stderr.close()


class BotHostWebhook(unittest.TestCase):
    def setUp(self):
        need_installed(self, os.path.exists(TARN_IDE), "tarn-ide")
        need_installed(self, os.path.exists(CLAUDE), "the real claude")
        self.account = HostAccount(self)
        model = subprocess.Popen([sys.executable, os.path.join(FAKES, "fake_model_server.py"),
                                  "--reply", "Deploy 42 finished green."],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (model.kill(), model.wait(), model.stdout.close()))
        self.witness = os.path.join(self.account.folder(os.path.join(self.account.root, "witness")), "claude-fds.jsonl")
        self.claude = claude_wrapper(self.account.root, int(model.stdout.readline()), self.witness)
        self.port = str(unused_port())
        self.env = {"TARN_BOT_WEBHOOK_PORT": self.port}

    def config(self, name, document, mode=0o600):
        return self.account.file(os.path.join(self.account.root, name), json.dumps(document), mode)

    def webhook(self, profile, config, bot="ops", env=None):
        return self.account.run("webhook", "--profile", profile, "--claude", self.claude, "--bot", bot,
                                "--config", config, env=env or self.env)

    def select(self, profile, sql):
        """Rows of the host's trigger database, read as the host account so that no file of it becomes root's."""
        query = ("import json, sqlite3, sys; db = sqlite3.connect(sys.argv[1]); "
                 "print(json.dumps(db.execute(sys.argv[2]).fetchall()))")
        database = os.path.join(profile, "bots", "bot-triggers.sqlite")
        ran = subprocess.run(self.account.as_account("/usr/bin/python3", "-c", query, database, sql),
                             capture_output=True, text=True, timeout=30, check=True)
        return json.loads(ran.stdout)

    def jobs(self, profile):
        return self.select(profile, "SELECT id, status, detail, conversation FROM jobs")

    def rules(self, profile):
        return self.select(profile, "SELECT id, enabled FROM rules")

    def test_an_enrolled_bot_gets_a_webhook_whose_signed_delivery_becomes_its_report(self):
        profile = self.account.profile()
        config = self.config("deploys.json", {"name": "Deploys", "instructions": "Summarise the deployment.",
                                              "webhookPayload": {"filters": [], "contextPaths": ["/status"]}})
        made = self.webhook(profile, config)
        self.assertEqual((made.returncode, made.stderr), (0, ""))
        lines = made.stdout.splitlines()
        self.assertEqual(len(lines), 3, made.stdout)
        self.assertRegex(lines[0], rf"^Local URL: http://127\.0\.0\.1:{self.port}/hooks/[0-9a-f]{{32}}$")
        self.assertEqual(lines[1], "Signing: X-Tarn-Timestamp (Unix seconds); HMAC-SHA256 over timestamp.rawJSON")
        self.assertRegex(lines[2], r"^Signing secret \(shown once\): [0-9a-f]{64}$")
        url, secret = lines[0].split(": ", 1)[1], lines[2].split(": ", 1)[1]
        stored = os.path.join(profile, "bot-connections.json")
        self.assertEqual(os.stat(stored).st_mode & 0o077, 0)

        serve = subprocess.Popen(self.account.command("serve", "--profile", profile, "--claude", self.claude,
                                                      env=self.env),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                 start_new_session=True)
        self.addCleanup(end_group, serve)
        self.assert_delivery_wakes_the_bot(profile, serve, url, secret)

    def assert_delivery_wakes_the_bot(self, profile, serve, url, secret, instance=INSTANCE, owner=OWNER):
        """A signed delivery to `url` becomes a job of bot "ops" that ends with its report stored in the job's
        own conversation."""
        def deliver():
            if serve.poll() is not None:
                raise AssertionError(serve.stderr.read())
            return signed_delivery(url, secret)

        self.assertEqual(wait_until(deliver, timeout=30), "202")
        job = wait_until(lambda: next((j for j in self.jobs(profile) if j[1] not in ("queued", "running")), None),
                         timeout=120)
        thread = "auto-" + host_thread_id(job[0], instance, owner)
        self.assertEqual(job[1:], ["succeeded", None, f"bot:ops:{thread}"])
        folder = os.path.join(profile, "bots", "ops", "threads", thread)
        written = b""
        for name in os.listdir(folder):
            if os.path.isfile(os.path.join(folder, name)):
                with open(os.path.join(folder, name), "rb") as f:
                    written += f.read()
        self.assertIn(b"Deploy 42 finished green.", written, "the report is stored in the job's conversation")
        with open(os.path.join(folder, "thread.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f).get("title"), "Automation")
        # The engine got its standard streams and nothing else of the host: no listener, connection or lock.
        with open(self.witness, encoding="utf-8") as f:
            starts = [json.loads(line) for line in f]
        self.assertTrue(starts, "the host ran the engine")
        for start in starts:
            self.assertEqual(sorted(start["fds"]), ["0", "1", "2"], start)
            for target in start["fds"].values():
                self.assertTrue(target.startswith("pipe:[") or target == "/dev/null", start)

    def test_a_stop_signal_ends_the_running_turn_interrupted_and_a_kill_leaves_no_engine(self):
        # A model that never answers: the turn runs until something ends it.
        held = subprocess.Popen([sys.executable, os.path.join(FAKES, "fake_model_server.py"),
                                 "--gate", os.path.join(self.account.root, "never")],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (held.kill(), held.wait(), held.stdout.close()))
        claude = claude_wrapper(self.account.folder(os.path.join(self.account.root, "held")),
                                int(held.stdout.readline()))
        engine = os.path.realpath(reachable(CLAUDE))
        profile = self.account.profile()
        made = self.webhook(profile, self.config("deploys.json", {"name": "Deploys", "instructions": "Summarise."}))
        self.assertEqual(made.returncode, 0, made.stderr)
        lines = made.stdout.splitlines()
        url, secret = lines[0].split(": ", 1)[1], lines[2].split(": ", 1)[1]

        def serve_a_turn(deploy):
            """The service with a delivery's turn running: the service's own process, and its engine's."""
            serve = subprocess.Popen(self.account.command("serve", "--profile", profile, "--claude", claude,
                                                          env=self.env),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                     start_new_session=True)
            self.addCleanup(end_group, serve)
            self.assertEqual(wait_until(lambda: signed_delivery(url, secret, deploy), timeout=30), "202")
            running = wait_until(lambda: running_program(engine), timeout=60)
            # runuser runs the host as its child.
            host = wait_until(lambda: children_of(serve.pid), timeout=30)
            self.assertEqual(len(host), 1, host)
            return serve, host[0], running

        # Each stop signal to the host alone: a service manager's SIGTERM, a Ctrl-C's SIGINT, a closed terminal's
        # SIGHUP.
        interrupted = ["interrupted", "This turn was interrupted; it was not replayed automatically."]
        stops = [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]
        for deploy, stop in enumerate(stops, start=1):
            with self.subTest(signal=stop.name):
                serve, host, running = serve_a_turn(deploy)
                os.kill(host, stop)
                asked = time.monotonic()
                wait_until(lambda: process_gone(host), timeout=30)
                self.assertLess(time.monotonic() - asked, 5, "the host took too long to end")
                serve.wait(timeout=30)
                wait_until(lambda: all(process_gone(pid) for pid in running), timeout=10)
                self.assertEqual([job[1:3] for job in self.jobs(profile)], [interrupted] * deploy)

        # Killed outright, the host takes its engine along; its job is left running for the next start to mark.
        serve, host, running = serve_a_turn(len(stops) + 1)
        os.kill(host, signal.SIGKILL)
        wait_until(lambda: all(process_gone(pid) for pid in running), timeout=10)
        serve.wait(timeout=30)
        self.assertEqual(sorted(j[1] for j in self.jobs(profile)), ["interrupted"] * len(stops) + ["running"])

    def test_a_profile_made_as_the_readme_says_wakes_its_bot_on_a_signed_delivery(self):
        # The README's lines as they stand, but for two: this test's folder and Claude Code in place of the
        # README's, and no interactive sign-in, for which the wrapper's key to the fake model server stands in.
        steps = readme_host_steps()
        self.assertTrue(steps and steps[0].startswith("P=") and steps[-1].startswith("tarn-ide --bot-host serve "),
                        steps)
        a = self.account
        profile = os.path.join(a.folder(os.path.join(a.root, "srv"), 0o755), "tarn-host")
        steps[0] = f"P={profile} C={self.claude}"
        sign_in = [i for i, line in enumerate(steps) if line.endswith(' "$C"') and "CLAUDE_CONFIG_DIR=" in line]
        self.assertEqual(len(sign_in), 1, steps)
        del steps[sign_in[0]]
        shell = a.as_account("/bin/sh", "-ec", env={"PATH": f"{os.path.dirname(a.program)}:/usr/bin:/bin",
                                                     "TARN_BOT_WEBHOOK_PORT": self.port})

        made = subprocess.run([*shell, "\n".join(steps[:-1])], capture_output=True, text=True, timeout=120)
        self.assertEqual((made.returncode, made.stderr), (0, ""), made.stdout)
        lines = made.stdout.splitlines()
        self.assertEqual(json.loads(lines[0])["id"], "ops")
        printed = dict(line.split(": ", 1) for line in lines[1:])
        with open(os.path.join(profile, "headless-profile.json"), encoding="utf-8") as f:
            enrolled = json.load(f)

        serve = subprocess.Popen([*shell, steps[0] + "\nexec " + steps[-1]], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True, start_new_session=True)
        self.addCleanup(end_group, serve)
        self.assert_delivery_wakes_the_bot(profile, serve, printed["Local URL"], printed["Signing secret (shown once)"],
                                           enrolled["instance"], enrolled["bots"]["ops"])

    def test_a_secret_that_cannot_be_printed_leaves_no_webhook(self):
        full = open("/dev/full", "w", encoding="utf-8")
        self.addCleanup(full.close)
        unread, gone = os.pipe()
        os.close(unread)
        self.addCleanup(os.close, gone)
        # A full disk; an output closed before the start, whose number a file opened later must not take; and a
        # reader that has gone, which must not end the command before it removes the webhook again.
        cases = [("a full disk", full.fileno(), "No space left on device"),
                 ("a closed output", None, "standard output is closed"),
                 ("a reader that has gone", gone, "Broken pipe")]
        for i, (name, output, why) in enumerate(cases):
            with self.subTest(name):
                profile = self.account.profile(f"p{i}")
                config = self.config(f"deploys{i}.json", {"name": "Deploys", "instructions": "Summarise it."})
                argv = ["--bot-host", "webhook", "--profile", profile, "--claude", self.claude, "--bot", "ops",
                        "--config", config]
                if output is None:
                    command = self.account.as_account("/bin/sh", "-c", 'exec "$@" >&-', "sh", self.account.program,
                                                      *argv, env=self.env)
                else:
                    command = self.account.as_account(self.account.program, *argv, env=self.env)
                ran = subprocess.run(command, stdout=subprocess.DEVNULL if output is None else output,
                                     stderr=subprocess.PIPE, text=True, timeout=60)
                self.assertEqual((ran.returncode, ran.stderr),
                                 (1, "Tarn bot host: Could not configure the webhook: its signing secret could not be "
                                     f"shown ({why}), so the webhook was removed again\n"))
                with open(os.path.join(profile, "bot-connections.json"), encoding="utf-8") as f:
                    self.assertEqual(json.load(f), [], "the connection is removed again")
                self.assertEqual(self.rules(profile), [], "and so is its trigger")
                self.assertEqual(os.path.getsize(os.path.join(profile, "bot-trigger-runner.lock")), 0)

    def test_the_service_logs_a_failed_accept_and_its_recovery_in_the_profile(self):
        profile = self.account.profile()
        config = self.config("deploys.json", {"name": "Deploys", "instructions": "Summarise the deployment."})
        made = self.webhook(profile, config)
        self.assertEqual((made.returncode, made.stderr), (0, ""))
        serve = subprocess.Popen(self.account.command("serve", "--profile", profile, "--claude", self.claude,
                                                      env=self.env),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                 start_new_session=True)
        self.addCleanup(end_group, serve)
        address = ("127.0.0.1", int(self.port))

        def listening():
            if serve.poll() is not None:
                raise AssertionError(serve.stderr.read())
            try:
                socket.create_connection(address, timeout=5).close()
                return True
            except OSError:
                return False

        wait_until(listening, timeout=30)
        host = wait_until(lambda: child_of(serve.pid), timeout=30)
        log = os.path.join(profile, "logs", "tarn.log")

        def limit_descriptors(soft):
            # As the account: root may lack the capability that changing another account's limits needs.
            subprocess.run(self.account.as_account("prlimit", "--pid", str(host), f"--nofile={soft}:"), check=True,
                           timeout=30)

        def logged(text):
            try:
                with open(log, encoding="utf-8") as f:
                    return text in f.read()
            except FileNotFoundError:
                return False

        # Room for two more descriptors: the receiver's accepts soon fail with EMFILE.
        highest = max(int(fd) for fd in os.listdir(f"/proc/{host}/fd"))
        with open(f"/proc/{host}/limits", encoding="utf-8") as f:
            soft = next(line.split()[3] for line in f if line.startswith("Max open files"))
        limit_descriptors(highest + 3)
        senders = []
        try:
            def refused():
                senders.append(socket.create_connection(address, timeout=5))
                return logged("could not accept a connection")

            wait_until(refused, timeout=30)
        finally:
            limit_descriptors(soft)
            for sender in senders:
                sender.close()
        # A newcomer, once descriptors are back, is accepted again.
        wait_until(lambda: listening() and logged("accepts connections again"), timeout=30)
        self.assertIsNone(serve.poll(), "the service goes on")

    def test_the_webhook_command_refuses_an_unsafe_setup_or_an_unenrolled_bot(self):
        a = self.account
        profile = a.profile()
        good = {"name": "Deploys", "instructions": "Summarise."}
        other = a.folder(os.path.join(profile, "bots", "qa"))
        a.file(os.path.join(other, "bot.json"), "{}")
        a.file(os.path.join(other, ".connections-owner"), OWNER)
        linked = self.config("linked.json", good)
        os.symlink(linked, linked + "-link")
        hard = self.config("hard.json", good)
        os.link(hard, hard + "-second")
        cases = [
            ("a readable file", "ops", self.config("shared.json", good, 0o644), BAD_CONFIG),
            ("a symbolic link", "ops", linked + "-link", BAD_CONFIG),
            ("a second hard link", "ops", hard, BAD_CONFIG),
            ("an unknown member", "ops", self.config("extra.json", {**good, "events": []}), BAD_CONFIG),
            ("a bot the enrollment does not list", "qa", self.config("qa.json", good), NOT_ASSIGNED),
        ]
        for name, bot, config, message in cases:
            with self.subTest(name):
                ran = self.webhook(profile, config, bot)
                self.assertEqual((ran.returncode, ran.stdout, ran.stderr), (1, "", message))
        self.assertFalse(os.path.exists(os.path.join(profile, "bot-connections.json")))

        skill = self.webhook(profile, self.config("skill.json", {**good, "instructions": "Use skill://deploy."}))
        self.assertEqual((skill.returncode, skill.stdout), (1, ""))
        self.assertEqual(skill.stderr,
                         "Tarn bot host: This bot needs a provider or tools the headless host cannot safely run yet.\n")
        with open(os.path.join(profile, "bot-connections.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f), [], "the connection made for it is removed again")

        for port in ("0", "65536", "port"):
            with self.subTest(port=port):
                ran = self.webhook(profile, self.config("port.json", good), env={"TARN_BOT_WEBHOOK_PORT": port})
                self.assertEqual((ran.returncode, ran.stderr), (1, NO_RECEIVER))

        public = self.webhook(profile, self.config("public.json", {**good, "publicOrigin": "https://hooks.example"}))
        self.assertEqual(public.returncode, 0, public.stderr)
        lines = public.stdout.splitlines()
        self.assertEqual(len(lines), 4, public.stdout)
        hook = lines[0].rsplit("/", 1)[1]
        self.assertEqual(lines[1], f"Public URL (configure your proxy separately): https://hooks.example/hooks/{hook}")


def readme_host_steps():
    """The shell lines of the README's section on a bot host without a desktop, as written there."""
    with open(README, encoding="utf-8") as f:
        section = f.read().split("**A bot host without a desktop.**", 1)[1]
    block = []
    for line in section.splitlines()[1:]:
        if line.startswith("      "):
            block.append(line[6:])
        elif block:
            break
    return block


if __name__ == "__main__":
    unittest.main()
