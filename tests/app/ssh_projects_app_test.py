"""Whole-app test of projects on an SSH host, against a private sshd in its
own network namespace with the real tarn-server that the desktop installs
there: the host is added and prepared (its git is too old and its sudo asks
for a password, which is typed in the install terminal), Connect
installs and starts the server, a checkout on the host is opened and a
repository is cloned from an ssh:// origin that the same sshd serves, a
worktree is made on the host, and a change there is staged, committed and
published through the link, with the pull-request panel reading the fake gh
on the host."""

import json
import os
import shutil
import tempfile
import unittest

from selenium.webdriver.common.keys import Keys

from tarn_app import TarnApp, wait_until
from workspace_app_test import Window, git, sample_repo
import ssh_host

FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes")
# How the host looks the branch's pull request up.
LOOKUP = ["pr", "list", "--state=all", "--head=topic"]

# The host's account is not root until its tools are installed, its git is
# too old, and its sudo asks once for the password "secret" on the terminal.
# The fake package manager takes both stand-ins away, uncovering the real git.
FAKE_ID = '#!/bin/sh\nif [ "$1" = -u ]; then echo 1000; else exec /usr/bin/id "$@"; fi\n'
OLD_GIT = "#!/bin/sh\necho git version 2.17.1\n"
FAKE_SUDO = r"""#!/bin/sh
echo "sudo $*" >> "$HOME/setup-calls"
quiet=
if [ "$1" = -n ]; then quiet=1; shift; fi
if [ "$1" = -- ]; then shift; fi
if [ ! -e "$HOME/.sudo-passed" ]; then
  if [ -n "$quiet" ]; then echo "sudo: a password is required" >&2; exit 1; fi
  # The terminal may be raw, as the desktop's ssh leaves it: sudo reads a line either way.
  modes=$(stty -g < /dev/tty)
  # Line mode before the prompt, as sudo does: what is typed once it shows is read as a line.
  stty -echo icanon icrnl < /dev/tty
  printf '[sudo] password for tester: ' > /dev/tty
  IFS= read -r typed < /dev/tty
  stty "$modes" < /dev/tty
  printf '\r\n' > /dev/tty
  if [ "$typed" != secret ]; then echo 'Sorry, try again.' > /dev/tty; exit 1; fi
  : > "$HOME/.sudo-passed"
fi
exec "$@"
"""
FAKE_APT_GET = r"""#!/bin/sh
echo "apt-get $*" >> "$HOME/setup-calls"
case " $* " in *" install "*) rm -f "$HOME/bin/git" "$HOME/bin/id" ;; esac
"""


class ProjectsOnAnSshHost(unittest.TestCase):
    def setUp(self):
        ssh_host.need_host(self)
        self.root = tempfile.mkdtemp(prefix="tarn-ssh-app-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.gh_dir = os.path.join(self.root, "gh-state")
        os.makedirs(self.gh_dir)
        usr_bin = os.path.join(self.root, "host-usr-bin")
        ssh_host.write(os.path.join(usr_bin, "sudo"), FAKE_SUDO, 0o755)
        ssh_host.write(os.path.join(usr_bin, "apt-get"), FAKE_APT_GET, 0o755)
        self.host = ssh_host.SshHost(self.root, {"TARN_FAKE_GH_DIR": self.gh_dir}, usr_bin=usr_bin)
        self.addCleanup(self.host.stop)
        ssh_host.write(os.path.join(self.host.home, "bin", "id"), FAKE_ID, 0o755)
        ssh_host.write(os.path.join(self.host.home, "bin", "git"), OLD_GIT, 0o755)
        os.symlink(os.path.realpath(os.path.join(FAKES, "gh")), os.path.join(self.host.home, "bin", "gh"))
        # The host account's own git identity, for the commits made there.
        with open(os.path.join(self.host.home, ".gitconfig"), "w", encoding="utf-8") as f:
            f.write("[user]\n\tname = Host User\n\temail = host@localhost\n")

        # A checkout already on the host, and an origin the host clones over ssh.
        self.web = sample_repo(os.path.join(self.host.home, "web"))
        self.bare = os.path.join(self.root, "origin", "shop.git")
        shop = sample_repo(os.path.join(self.root, "origin-work"))
        git("clone", "-q", "--bare", shop, self.bare)

        self.app = TarnApp()
        home = self.app.env["HOME"]
        self.host.add_alias(home, "buildbox")
        self.app.env["PATH"] = os.path.join(home, "bin") + ":" + os.environ["PATH"]
        self.app.start()
        self.addCleanup(self.app.stop)
        self.w = Window(self.app)

    def write_gh_rules(self, head):
        with open(os.path.join(FAKES, "gh_fixtures", "pr_view_open.json"), encoding="utf-8") as f:
            opened = dict(json.load(f), headRefName="topic", headRefOid=head)
        with open(os.path.join(self.gh_dir, "fixtures.json"), "w", encoding="utf-8") as f:
            json.dump([{"prefix": LOOKUP, "stdout": json.dumps([opened])},
                       {"prefix": ["repo", "view"], "stdoutFile": "repo_merge_methods.json"}], f)

    def add_project_choice(self, choice):
        self.w.click('[aria-label="Add to workspace"]')
        self.w.click('[role="menuitem"]', "Add project")
        self.w.click("button.choice strong", choice, within=self.w.dialog("Add project"))
        return self.w.dialog("Add project")

    def worktree_row(self, text, timeout=60):
        d = self.app.driver
        return wait_until(lambda: next((b for b in d.find_elements("css selector", ".worktree-row .worktree-select")
                                        if text in b.get_attribute("textContent")), None), timeout=timeout)

    def setup_rows(self, prepare):
        return {r.find_element("css selector", "dt").text: r.find_element("css selector", "dd").text
                for r in prepare.find_elements("css selector", ".setup-row")}

    def test_add_prepare_open_clone_work_and_publish_on_the_host(self):
        w = self.w
        # Add the host: its details, then the prepare step's report.
        w.click(".view-button[title='Remote']")
        w.click(".remote-panel button", "Add host")
        dialog = w.dialog("Add SSH host")
        w.find("input[placeholder='Build box']", within=dialog).send_keys("Build box")
        w.find("input[placeholder='buildbox']", within=dialog).send_keys("buildbox")
        w.click("button", "Next", within=dialog)
        prepare = w.dialog("Prepare host")
        w.find(".prepare-status", "SSH connected · Setup incomplete", within=prepare, timeout=60)
        self.assertEqual(self.setup_rows(prepare),
                         {"Package manager": "APT", "Git 2.25+": "Update needed", "GitHub CLI (optional)": "Ready"})

        # The install terminal: the password goes to the host's sudo prompt, then the host is checked again.
        w.click("button", "Install with sudo", within=prepare)
        w.find("p", "Wait for the host’s sudo prompt before typing its password. It won’t be echoed.", within=prepare)
        screen = "[aria-label='Install with sudo'] .xterm-rows"
        w.find(screen, within=prepare, timeout=30)
        shown = lambda: prepare.find_element("css selector", screen).get_attribute("textContent").replace("\xa0", " ")  # noqa: E731
        wait_until(lambda: "[sudo] password for tester:" in shown(), timeout=30)
        self.assertFalse(os.path.exists(os.path.join(self.host.home, ".sudo-passed")))
        w.find(".xterm-helper-textarea", within=prepare).send_keys("secret" + Keys.ENTER)
        w.find(".prepare-status", "Host ready", within=prepare, timeout=60)
        self.assertEqual(self.setup_rows(prepare),
                         {"Package manager": "APT", "Git 2.25+": "Ready", "GitHub CLI (optional)": "Ready"})
        with open(os.path.join(self.host.home, "setup-calls"), encoding="utf-8") as f:
            self.assertIn("--no-install-recommends -y install git\n", f.read())
        w.click("button", "Add host", within=prepare)
        w.no_dialog()
        w.click(".host-row .host-select")

        # Connect installs the server the desktop carries and starts it.
        w.click(".host-details button", "Connect")
        w.find(".host-details [role='status']", "Connected", timeout=60)
        installed = os.path.join(self.host.home, ".tarn-server")
        self.assertTrue(any("tarn-server" in files for _, _, files in os.walk(installed)))

        # Open the checkout already on the host, then clone one from the origin.
        w.click(".view-button[title='Projects']")
        dialog = self.add_project_choice("Open from a remote host")
        w.find("input[placeholder='/home/me/project']", within=dialog).send_keys(" " + self.web + " ")
        w.click("button", "Open project", within=dialog)
        w.no_dialog()
        self.worktree_row("SSH · Build box")
        dialog = self.add_project_choice("Clone on a remote host")
        w.find("input[placeholder='git@github.com:team/project.git']", within=dialog).send_keys(
            "ssh://origin-host" + self.bare)
        w.click("button", "Clone project", within=dialog)
        w.no_dialog()
        w.find(".project-row .row-name", "shop", timeout=60)
        self.assertFalse(self.app.driver.find_elements("css selector", ".remote-task.failed"))

        # A worktree of the clone, made on the host beside it.
        shop_row = w.find(".project-row .row-name", "shop").find_element("xpath", "ancestor::li[contains(@class,'project-row')]")
        w.find("[aria-label='New worktree']", within=shop_row).click()
        dialog = w.dialog("New worktree")
        w.find("input[placeholder='feature/login']", within=dialog).send_keys("topic")
        w.click("button", "Create worktree", within=dialog)
        w.no_dialog()
        self.worktree_row("topic").click()
        ok, checkouts = self.app.invoke("remote_checkouts")
        self.assertTrue(ok, checkouts)
        topic = next(c["checkout"]["path"] for c in checkouts if c["checkout"]["branch"] == "topic")
        self.assertTrue(os.path.isdir(topic))

        # A change on the host: staged, committed and published through the link.
        with open(os.path.join(topic, "README.md"), "a", encoding="utf-8") as f:
            f.write("Made on the host\n")
        w.find('[data-change="README.md"][data-side="unstaged"]', timeout=40)
        w.click('[aria-label="Stage README.md"]')
        w.find('[data-change="README.md"][data-side="staged"]', timeout=30)
        w.find('input[aria-label="Summary"]').send_keys("Say it on the host")
        w.wait_enabled('[data-sync-action="commit"]')
        w.click('[data-sync-action="commit"]')
        w.find('[data-commit] .commit-subject', "Say it on the host", timeout=30)
        w.find('[data-sync-action="publish"]', timeout=30).click()
        wait_until(lambda: git("-C", self.bare, "branch", "--list", "topic") != "", timeout=40)
        self.assertEqual(git("-C", self.bare, "log", "-1", "--format=%s", "topic"), "Say it on the host")

        # The pull-request panel asks the gh of the host.
        self.write_gh_rules(git("-C", topic, "rev-parse", "HEAD"))
        self.app.driver.refresh()
        wait_until(lambda: self.app.driver.execute_script("return document.readyState === 'complete'"))
        self.worktree_row("topic").click()
        w.find("[data-pr-panel] [data-pr-summary]", "#42 · Open", timeout=60)
        with open(os.path.join(self.gh_dir, "calls.jsonl"), encoding="utf-8") as f:
            lookups = [json.loads(line) for line in f if json.loads(line)["args"][:4] == LOOKUP]
        self.assertEqual(os.path.realpath(lookups[-1]["cwd"]), os.path.realpath(topic))


if __name__ == "__main__":
    unittest.main()
