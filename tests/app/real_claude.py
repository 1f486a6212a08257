"""The pinned Claude Code run offline, answered by the fake model server:
what the whole-app tests that start it in a terminal share."""

import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CLAUDE = os.path.join(HERE, "..", "real_agents", "node_modules", "@anthropic-ai", "claude-code-linux-x64", "claude")
MODEL = os.path.join(HERE, "..", "fakes", "fake_model_server.py")


def answer_offline(test, env, root, repo, *model_args):
    """Claude Code's settings folder in `root` with `repo` trusted, and the fake model server (started with
    `model_args`, killed when `test` ends) named in `env`; answers the settings folder."""
    config = os.path.join(root, "claude-config")
    os.makedirs(config)
    with open(os.path.join(config, ".claude.json"), "w", encoding="utf-8") as f:
        json.dump({"hasCompletedOnboarding": True, "projects": {repo: {"hasTrustDialogAccepted": True}}}, f)
    model = subprocess.Popen([sys.executable, MODEL, *model_args],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    test.addCleanup(model.kill)
    env.update({
        "CLAUDE_CONFIG_DIR": config,
        "ANTHROPIC_BASE_URL": f"http://127.0.0.1:{int(model.stdout.readline())}",
        "ANTHROPIC_AUTH_TOKEN": "x",
        "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": "1",
    })
    return config
