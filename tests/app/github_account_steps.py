"""The owner's GitHub account in the window, for suites to mix in: the broker
fake the app trusts, a noting opener, connecting the account in Settings ›
Connections › Apps, and granting its repository to one bot from the bot's
drawer."""

import json
import os
import stat
import subprocess
import sys

from selenium.webdriver.common.by import By

from agents_app_test import FAKES
from bots_app_test import end_process, open_drawer
from tarn_app import wait_until

sys.path.insert(0, os.path.join(FAKES, "github"))
import fake_broker  # noqa: E402

# The desktop's opener: it only notes the address, as the broker fake's sign-in
# needs nothing of the browser but the connection code it shows.
OPENER = """#!/bin/sh
printf '%s\\n' "$1" >> {opened}
"""


class GitHubAccountSteps:
    def start_broker(self):
        """The broker fake, with the app trusting its authority and pointed at it."""
        folder = os.path.join(self.app.root, "broker")
        os.makedirs(folder)
        broker = subprocess.Popen([sys.executable, os.path.join(FAKES, "github", "fake_broker.py"), "--dir", folder],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(end_process, broker)
        started = json.loads(broker.stdout.readline())
        base = started["origin"] + "/api/github/"
        self.app.env.update({"TARN_TEST_CA_FILE": started["ca"], "TARN_OFFICIAL_GITHUB_BROKER_URL": base})

    def install_opener(self):
        """Puts the noting opener first on PATH; answers the file of the addresses it was given."""
        bin_dir = os.path.join(self.app.root, "opener")
        os.makedirs(bin_dir)
        opened = os.path.join(self.app.root, "opened.txt")
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w", encoding="utf-8") as f:
            f.write(OPENER.format(opened=opened))
        os.chmod(opener, stat.S_IRWXU)
        self.app.env["PATH"] = bin_dir + os.pathsep + self.app.env["PATH"]
        return opened

    def opened(self):
        try:
            with open(self.opened_file, encoding="utf-8") as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def connect_github(self, w):
        """Connects GitHub in Settings › Connections › Apps as the owner: a first sign-in cancelled, then one
        finished with the connection code the browser showed."""
        w.click('.primary-bar [aria-label="Settings"]')
        w.click(".settings-nav button", "Connections")
        w.click(".catalog-apps .catalog-row-label", "GitHub")
        dialog = w.dialog("GitHub")
        code = 'input[placeholder="Paste the code from your browser"]'
        w.click("button", "Connect with GitHub", within=dialog)
        w.find(code, within=dialog)
        w.click("button", "Cancel sign-in", within=dialog)
        w.find("button", "Connect with GitHub", within=dialog)
        self.assertFalse(dialog.find_elements(By.CSS_SELECTOR, code))

        w.click("button", "Connect with GitHub", within=dialog)
        w.find(code, within=dialog).send_keys(fake_broker.CODE)
        # Each start opened the broker's sign-in address once.
        self.assertEqual(wait_until(lambda: len(self.opened()) == 2 and self.opened()),
                         [fake_broker.LOGIN["authorizationUrl"]] * 2)
        w.click("button", "Verify code", within=dialog)
        w.find(".catalog-account-head strong", fake_broker.LINKED["identity"]["login"], within=dialog)
        # Connecting granted nothing, and the dialog says so.
        w.find(".catalog-connected", "Account connected. No bot has been given access automatically.", within=dialog)
        self.close_catalog(w, dialog)
        w.find(".catalog-apps .badge", "Connected")
        w.click(".settings-header button", "Back to workspace Esc")

    def close_catalog(self, w, dialog):
        """Done on a catalogue dialog; the settings page around one is a dialog too."""
        w.click(".dialog-buttons button", "Done", within=dialog)
        wait_until(lambda: not self.app.driver.find_elements(By.CSS_SELECTOR, ".catalog-dialog"))

    def grant_repository(self, w, name):
        """Grants the account's repository, comments allowed, from the bot's drawer › Connections › Add connection."""
        w.click(".bot-list .row-name", name)
        w.find(".bot-page-head h2", name)
        open_drawer(w)
        apps = '.bot-drawer section[aria-label="Connections"]'
        w.click("button", "Add connection", within=apps)
        dialog = w.dialog("Add connection")
        w.click(".catalog-row-label", "GitHub", within=dialog)
        w.click(".catalog-repository span", "octo/tarn", within=dialog)
        w.click('.catalog-grants input[role="switch"]', within=dialog)
        w.click("button", "Grant to this bot", within=dialog)
        w.find(".catalog-granted .hint", "Read and comment", within=dialog)
        self.close_catalog(w, dialog)
        w.find(apps + " .catalog-row-detail", "octo · octo/tarn")
        w.click('button[aria-label="Bot settings"]')
