"""A private OpenSSH server for whole-app tests, as root in its own mount and
network namespaces (it needs /run/sshd, and the test reaches it only through
nsenter), with its own host key, one authorized key and a session HOME of its
own whose bin folder comes first on PATH. The desktop side gets a stand-in
`ssh` that enters the namespace and reads the alias from $HOME/.ssh/config;
the host side gets the same for the ssh:// origins it clones."""

import os
import shutil
import signal
import subprocess

from tarn_app import need, need_programs, processes_with_env, wait_until


def need_host(test):
    """What a test host needs: each missing program fails `test`; not being root skips it, except in CI."""
    need_programs(test, "/usr/sbin/sshd", "ssh", "ssh-keygen", "unshare", "nsenter", "ip")
    need(test, os.geteuid() == 0, "needs root")


def make_key(path):
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "test", "-f", path], check=True)
    with open(path + ".pub", encoding="utf-8") as f:
        return f.read().strip()


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, mode)


class SshHost:
    def __init__(self, root, env=None, usr_bin=None):
        """`usr_bin`: a folder whose programs lie over /usr/bin on the host (fake system tools)."""
        self.root = root
        self.home = os.path.join(root, "host-home")
        os.makedirs(os.path.join(self.home, "bin"))
        # The server has a network namespace of its own: no other program can hold its port.
        self.port = 2222
        self.host_key = make_key(os.path.join(root, "host_key"))
        self.user_key = os.path.join(root, "user_key")
        public = make_key(self.user_key)
        write(os.path.join(root, "authorized_keys"), public + "\n")
        self.known = f"[127.0.0.1]:{self.port} {self.host_key}\n"
        setenv = " ".join(f"{k}={v}" for k, v in {
            "HOME": self.home,
            "PATH": os.path.join(self.home, "bin") + ":/usr/local/bin:/usr/bin:/bin",
            "XDG_RUNTIME_DIR": os.path.join(root, "host-runtime"),
            **(env or {}),
        }.items())
        os.makedirs(os.path.join(root, "host-runtime"), mode=0o700)
        write(os.path.join(root, "sshd_config"),
              f"Port {self.port}\nListenAddress 127.0.0.1\nHostKey {root}/host_key\nPidFile none\n"
              f"AuthorizedKeysFile {root}/authorized_keys\nStrictModes no\nPermitRootLogin prohibit-password\n"
              "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
              f"SetEnv {setenv}\n")
        self._log = open(os.path.join(root, "sshd.log"), "wb")
        overlay = f"mount -t overlay overlay -o lowerdir={usr_bin}:/usr/bin /usr/bin && " if usr_bin else ""
        self.process = subprocess.Popen(
            ["unshare", "-m", "-n", "--propagation", "private", "sh", "-c",
             "ip link set lo up && mount -t tmpfs -o mode=0755 tmpfs /run && mkdir -m 0755 /run/sshd && " + overlay
             + f"exec /usr/sbin/sshd -D -e -f {root}/sshd_config"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self._log)
        self.netns = f"/proc/{self.process.pid}/ns/net"
        wait_until(lambda: self._accepts() or self.process.poll() is not None, timeout=10)
        if self.process.poll() is not None:
            raise AssertionError("the private sshd did not start")
        # The host's own ssh, for the origins its git reads.
        self.add_alias(self.home, "origin-host", enter=False)

    def _accepts(self):
        return subprocess.run(["nsenter", f"--net={self.netns}", "bash", "-c",
                               f"exec 3<>/dev/tcp/127.0.0.1/{self.port}"], capture_output=True).returncode == 0

    def add_alias(self, home, alias, enter=True):
        """Makes `alias` reach this server for a client whose HOME is `home`."""
        ssh_dir = os.path.join(home, ".ssh")
        write(os.path.join(ssh_dir, f"known_hosts_{alias}"), self.known)
        config = os.path.join(ssh_dir, "config")
        with open(config, "a", encoding="utf-8") as f:
            f.write(f"Host {alias}\n  HostName 127.0.0.1\n  Port {self.port}\n  User root\n"
                    f"  IdentityFile {self.user_key}\n  IdentitiesOnly yes\n"
                    f"  UserKnownHostsFile {ssh_dir}/known_hosts_{alias}\n  GlobalKnownHostsFile /dev/null\n")
        real = shutil.which("ssh", path="/usr/bin:/bin")
        enter_ns = f'nsenter --net="{self.netns}" ' if enter else ""
        write(os.path.join(home, "bin", "ssh"), f'#!/bin/sh\nexec {enter_ns}{real} -F "$HOME/.ssh/config" "$@"\n', 0o755)

    def run_inside(self, *command, **popen):
        """Starts `command` in the host's network namespace (its loopback is the host's)."""
        return subprocess.Popen(["nsenter", f"--net={self.netns}", *command], **popen)

    def cut(self):
        """Takes the host's loopback down: packets are lost and no one is told."""
        subprocess.run(["nsenter", f"--net={self.netns}", "ip", "link", "set", "lo", "down"], check=True)

    def restore(self):
        subprocess.run(["nsenter", f"--net={self.netns}", "ip", "link", "set", "lo", "up"], check=True)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._log.close()
        # The host's terminal daemon and what runs in it outlive the sshd by design.
        for pid in processes_with_env(f"HOME={self.home}"):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
