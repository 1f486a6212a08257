"""The real Claude Code on the SSH test host, and a desktop that offers it and
has the host's project open: what the whole-app tests of agents on a host share."""

import json
import os
import shutil
import tempfile

from workspace_app_test import sample_repo
import ssh_host
from tarn_app import need_installed

HERE = os.path.dirname(os.path.abspath(__file__))
CLAUDE = os.path.join(HERE, "..", "real_agents", "node_modules", "@anthropic-ai", "claude-code-linux-x64", "claude")


def write_json(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f)


def put_on_host(host, repo):
    """Claude Code on the host's PATH, its settings in the host's home, the repository trusted."""
    os.symlink(os.path.realpath(CLAUDE), os.path.join(host.home, "bin", "claude"))
    write_json(os.path.join(host.home, ".claude.json"),
               {"hasCompletedOnboarding": True, "projects": {repo: {"hasTrustDialogAccepted": True}}})


def prepare_desktop(app, host):
    """The desktop reaches the host as "buildbox" and has Claude Code too, so its menu offers it; Claude Code asks
    before it runs a command, as its permission rules say, rather than deciding itself."""
    home = app.env["HOME"]
    host.add_alias(home, "buildbox")
    os.symlink(os.path.realpath(CLAUDE), os.path.join(home, "bin", "claude"))
    app.env["PATH"] = os.path.join(home, "bin") + ":" + os.environ["PATH"]
    app.env["CLAUDE_CONFIG_DIR"] = os.path.join(app.root, "claude-config")
    write_json(os.path.join(app.env["TARN_HOME"], "config.json"),
               {"agents": {"launchArguments": {"claude": "--permission-mode default"}}})


def open_host_project(test, app, repo):
    """Claude Code turned on, the host saved and its repository imported; answers the checkout."""
    ok, answer = app.invoke("install_hooks", {"harness": "claude"})
    test.assertTrue(ok, answer)
    ok, host = app.invoke("remote_host_save",
                          {"id": None, "label": "Build box", "alias": "buildbox", "serverDirectory": None})
    test.assertTrue(ok, host)
    ok, checkout = app.invoke("remote_project_import", {"hostId": host["id"], "path": repo, "scopeId": None})
    test.assertTrue(ok, checkout)
    return checkout


def start_host(test, prefix):
    """A test host with a sample repository and Claude Code on it; answers the test's folder, the host and the
    repository's path."""
    need_installed(test, os.path.exists(CLAUDE), "the real claude")
    root = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(shutil.rmtree, root, True)
    host = ssh_host.SshHost(root)
    test.addCleanup(host.stop)
    repo = os.path.realpath(sample_repo(os.path.join(host.home, "web")))
    put_on_host(host, repo)
    return root, host, repo
