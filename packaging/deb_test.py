"""The .deb made from this build tree: its control fields, what it holds (the
program, its engine release and server builds, and nothing else), every
program in it stripped, and the program unpacked from it opening a loopback
page in its built-in browser on Debian's Chromium, with a fresh home and no
engine laid out."""

import glob
import json
import os
import subprocess
import tempfile
import unittest

from browser_app_test import RED, count_colour, open_page, serve_site, start_in_sample_worktree
from tarn_app import TarnApp, need_programs, wait_until

BUILD_TREE = os.environ["TARN_BUILD_TREE"]
VERSION = os.environ["TARN_VERSION"]
# The server builds this tree's package installs, by target name.
SERVERS = [name for name in os.environ.get("TARN_PACKAGED_SERVERS", "").split(",") if name]
LIB = "usr/lib/tarn-ide"
# Where each installed file may lie; anything else (a test program, a fake) is a fault.
ALLOWED = ("usr/bin/tarn-ide", f"{LIB}/tarn-ide", f"{LIB}/tarn-ide-desktop.so", f"{LIB}/tarn-view",
           f"{LIB}/engine/release-{VERSION}/", f"{LIB}/remote-server/", "usr/share/applications/",
           "usr/share/metainfo/", "usr/share/icons/hicolor/", "usr/share/doc/")


def run(*words, **kwargs):
    done = subprocess.run(list(words), capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(words)} ended with {done.returncode}: {done.stderr}{done.stdout}")
    return done.stdout


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def sections(path):
    """The ELF section names of `path`, as readelf lists them."""
    names = []
    for line in run("readelf", "-S", "-W", path).splitlines():
        line = line.strip()
        if line.startswith("[") and "]" in line:
            words = line.split("]", 1)[1].split()
            if words and words[0] != "Name":
                names.append(words[0])
    return names


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tarn-deb-")
        # The test tree has the test overrides on; the check names itself so
        # it may pack it, into this folder only.
        run("cpack", "-G", "DEB", "-B", cls.work, "--config", os.path.join(BUILD_TREE, "CPackConfig.cmake"),
            env=dict(os.environ, TARN_PACKAGE_CHECK="1"))
        debs = glob.glob(os.path.join(cls.work, "*.deb"))
        if len(debs) != 1:
            raise AssertionError(f"cpack made {debs}")
        cls.deb = debs[0]
        cls.root = os.path.join(cls.work, "root")
        run("dpkg-deb", "-x", cls.deb, cls.root)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", cls.work], check=False)

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name).strip()

    def test_control_fields_name_what_it_runs(self):
        self.assertEqual(self.field("Package"), "tarn-ide")
        self.assertEqual(self.field("Version"), VERSION)
        names = lambda text: [part.split()[0] for part in text.split(",") if part.strip()]
        self.assertIn("chromium", names(self.field("Recommends")))
        depends = names(self.field("Depends"))
        self.assertIn("git", depends)
        # Loaded at its first request rather than linked, so that a start does
        # not load its libraries: named by hand.
        self.assertIn("libcurl4", depends)
        for program in ("tarn-ide", "tarn-ide-desktop.so", "tarn-view"):
            self.assertNotIn("libcurl", run("readelf", "-d", os.path.join(self.root, LIB, program)), program)
        # Worked out from the libraries the programs link.
        self.assertTrue(any(name.startswith("libwebkit2gtk-4.1") for name in depends), depends)

    def test_it_holds_the_engine_release_and_server_builds_and_nothing_else(self):
        # Mode, owner, size, date, time, then the path (and " -> " a link's target).
        listed = [line.split(None, 5)[5].split(" -> ")[0].removeprefix("./")
                  for line in run("dpkg-deb", "-c", self.deb).splitlines() if not line.startswith("d")]
        for path in listed:
            self.assertTrue(path.startswith(ALLOWED), path)
        release = os.path.join(self.root, LIB, f"engine/release-{VERSION}")
        self.assertTrue(os.access(os.path.join(release, "tarn-browser-host"), os.X_OK), release)
        with open(os.path.join(release, "engine.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f), {"version": VERSION, "protocol": 3})
        self.assertTrue(SERVERS, "this tree packs no server build")
        for name in SERVERS:
            server = os.path.join(self.root, LIB, "remote-server", name)
            self.assertTrue(os.access(server, os.X_OK), server)

    def test_every_program_it_carries_is_stripped(self):
        programs = [os.path.join(folder, name) for folder, _, names in os.walk(self.root) for name in names
                    if not os.path.islink(os.path.join(folder, name)) and is_elf(os.path.join(folder, name))]
        # tarn-ide, its desktop module, the engine host and each server build.
        self.assertGreaterEqual(len(programs), 3 + len(SERVERS), programs)
        for program in programs:
            found = sections(program)
            self.assertIn(".text", found, program)
            self.assertEqual([s for s in found if s == ".symtab" or s.startswith(".debug")], [], program)

    def test_the_installed_program_opens_a_page_in_its_browser(self):
        need_programs(self, "chromium")
        app = TarnApp(program=os.path.join(self.root, "usr/bin/tarn-ide"))
        self.addCleanup(app.stop)
        site = serve_site(self, app.root, {
            "index.html": "<html><head><title>Red page</title></head><body style='margin:0;background:#cc3333'></body></html>"})
        w = start_in_sample_worktree(self, app)
        # The package's engine, put into the fresh home at the start.
        ok, status = app.invoke("browser_engine_status")
        self.assertTrue(ok, status)
        self.assertEqual((status["state"], status["version"]), ("ready", VERSION))
        open_page(w, site)
        panel = "return document.querySelector('[data-browser-panel]')?.textContent ?? ''"
        wait_until(lambda: "Red page" in app.driver.execute_script(panel), timeout=30)
        wait_until(lambda: count_colour(RED) > 40000, timeout=30)


if __name__ == "__main__":
    unittest.main()
