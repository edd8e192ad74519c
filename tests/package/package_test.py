"""The Debian package as a user's machine gets it: builds it with the build's own package
target (reusing the binaries already built), unpacks it into a scratch root with dpkg -x
and runs both programs from there; checks its control fields, that it holds every file a
desktop and a shell look for, and that those files pass their own validators.

usage: package_test.py BUILD_DIR VERSION WINDOW [SANITIZE]
  WINDOW    ON when the build has the desktop program
  SANITIZE  the build's QUORVEL_SANITIZE, if any
Exits 77 (ctest: skipped) where dpkg-deb is missing and in sanitizer builds.
"""
import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

BUILD = VERSION = None
WINDOW = True
SKIPPED = 77

APP_ID = "com.tallowmere.quorvel"


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=600, **kwargs)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        built = run(["cmake", "--build", BUILD, "--target", "package"])
        if built.returncode != 0:
            raise AssertionError("the package target failed:\n" + built.stdout + built.stderr)
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        cls.deb = os.path.join(BUILD, f"quorvel_{VERSION}_{arch}.deb")
        cls.tmp = tempfile.TemporaryDirectory()
        cls.root = cls.tmp.name
        subprocess.run(["dpkg", "-x", cls.deb, cls.root], check=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, relative):
        return os.path.join(self.root, relative)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "quorvel")
        self.assertEqual(self.field("Version"), VERSION)
        self.assertIn(self.field("Section"), ("utils", "text"))
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^@<>]+@[^@<>]+>$")
        # The synopsis is the program's description without its name in front.
        self.assertEqual(self.field("Description").splitlines()[0],
                         "open huge logs instantly, find the lines that matter")
        # dpkg-shlibdeps read the binaries: their libraries, with versions.
        depends = self.field("Depends")
        for library in ["libc6 (>=", "libstdc++6 (>=", "libre2-", "libtbb"]:
            self.assertIn(library, depends)
        if WINDOW:
            self.assertIn("libwebkit2gtk-4.1-0", depends)

    def test_files_a_desktop_and_a_shell_look_for(self):
        files = [
            "usr/bin/quorvel-cli",
            "usr/share/man/man1/quorvel-cli.1.gz",
            "usr/share/bash-completion/completions/quorvel-cli",
            "usr/share/doc/quorvel/copyright",
            "usr/share/doc/quorvel/changelog.gz",
        ]
        if WINDOW:
            files += [
                "usr/bin/quorvel",
                f"usr/share/applications/{APP_ID}.desktop",
                f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
                f"usr/share/icons/hicolor/128x128/apps/{APP_ID}.png",
                f"usr/share/metainfo/{APP_ID}.metainfo.xml",
                "usr/share/man/man1/quorvel.1.gz",
                "usr/share/bash-completion/completions/quorvel",
            ]
        for relative in files:
            with self.subTest(file=relative):
                self.assertTrue(os.path.isfile(self.path(relative)))
        for program in ["quorvel-cli", "quorvel"] if WINDOW else ["quorvel-cli"]:
            self.assertTrue(os.access(self.path("usr/bin/" + program), os.X_OK))

    def test_programs_run_from_the_package(self):
        cli = self.path("usr/bin/quorvel-cli")
        self.assertEqual(run([cli, "--version"]).stdout, f"quorvel-cli {VERSION}\n")
        log = os.path.join(self.root, "small.log")
        with open(log, "w") as f:
            f.write("2024-01-05T10:00:00Z one\n2024-01-05T10:00:01Z two\n")
        info = run([cli, "info", log])
        self.assertEqual(info.returncode, 0, info.stderr)
        self.assertEqual(json.loads(info.stdout)["total_lines"], 2)
        if WINDOW:
            gui = self.path("usr/bin/quorvel")
            self.assertEqual(run([gui, "--version"]).stdout, f"quorvel {VERSION}\n")
            help_run = run([gui, "--help"])
            self.assertEqual(help_run.returncode, 0, help_run.stderr)
            self.assertTrue(help_run.stdout.startswith("usage: quorvel [FILE...]"))

    def test_release_notes_name_this_version(self):
        # A release needs its entries: the changelog's newest and the metadata's.
        with gzip.open(self.path("usr/share/doc/quorvel/changelog.gz"), "rt") as f:
            self.assertRegex(f.readline(), r"^quorvel \(" + re.escape(VERSION) + r"\) ")
        if WINDOW:
            tree = ElementTree.parse(self.path(f"usr/share/metainfo/{APP_ID}.metainfo.xml"))
            self.assertEqual(tree.find("./releases/release").get("version"), VERSION)
            self.assertEqual(tree.find("./id").text, APP_ID)

    def test_validators_accept_the_desktop_files(self):
        if not WINDOW:
            self.skipTest("built without the desktop program")
        checks = [
            ("appstreamcli", ["validate", "--no-net",
                              self.path(f"usr/share/metainfo/{APP_ID}.metainfo.xml")]),
            ("desktop-file-validate", [self.path(f"usr/share/applications/{APP_ID}.desktop")]),
        ]
        for tool, arguments in checks:
            with self.subTest(tool=tool):
                if not shutil.which(tool):
                    self.skipTest(f"{tool} is not installed")
                checked = run([tool, *arguments])
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
                self.assertNotIn("error", checked.stdout + checked.stderr)

    def test_lintian_finds_no_error_or_warning(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian is not installed")
        checked = run(["lintian", "--fail-on", "none", self.deb])
        # One tag a line, "E: package: tag [where]"; informational (I:) tags may stay.
        found = [line for line in checked.stdout.splitlines() if re.match(r"[EW]: ", line)]
        self.assertEqual(found, [], checked.stdout + checked.stderr)

    def test_completion_files_load(self):
        for program in ["quorvel-cli", "quorvel"] if WINDOW else ["quorvel-cli"]:
            with self.subTest(program=program):
                path = self.path("usr/share/bash-completion/completions/" + program)
                loaded = run(["bash", "--norc", "-c", 'source "$1" && complete -p "$2"', "-",
                              path, program])
                self.assertEqual(loaded.returncode, 0, loaded.stderr)


if __name__ == "__main__":
    BUILD, VERSION, window = sys.argv[1:4]
    sanitize = sys.argv[4] if len(sys.argv) > 4 else ""
    WINDOW = window.upper() in ("ON", "1", "TRUE", "YES")
    if sanitize:
        print(f"package_test skipped: a sanitizer build (QUORVEL_SANITIZE={sanitize}) is not one "
              "to ship; the normal build's tests build and check the package")
        sys.exit(SKIPPED)
    if not shutil.which("dpkg-deb"):
        print("package_test skipped: dpkg-deb is not installed (tools/install-deps installs it)")
        sys.exit(SKIPPED)
    unittest.main(argv=sys.argv[:1])
