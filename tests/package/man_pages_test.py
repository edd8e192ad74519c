"""The manual pages against what they describe: every command of the dispatcher's table
(app/src/commands.cpp), every event the command layer emits and every option and
subcommand the programs' --help shows has an entry, and the pages format without a
warning (what lintian checks of them).

usage: man_pages_test.py SOURCE_DIR PATH/TO/quorvel-cli [PATH/TO/quorvel]
(ctest runs it; see CMakeLists.txt beside it)
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = None
CLI = None
GUI = None  # none when the build has no desktop program


def page(name):
    with open(os.path.join(SOURCE, "man", name + ".1.in"), encoding="utf-8") as f:
        return f.read()


def section(text, title):
    """The source lines of one .SH section."""
    match = re.search(r'^\.SH "?' + re.escape(title) + r'"?\n(.*?)(?=^\.SH |\Z)', text,
                      re.M | re.S)
    if not match:
        raise AssertionError(f"no section {title}")
    return match.group(1)


def tag_words(text):
    """The words of every .TP entry's tag line, as a reader sees them (no font changes,
    \\- as -)."""
    words = set()
    for tag in re.findall(r"^\.TP\n(.*)$", text, re.M):
        tag = re.sub(r"^\.[A-Z]+ ", "", tag)
        tag = re.sub(r"\\f[BIRP]", "", tag).replace("\\-", "-").replace('"', " ")
        words.update(w for w in re.split(r"[\s,]+", tag) if w)
    return words


def dispatcher_commands():
    with open(os.path.join(SOURCE, "app", "src", "commands.cpp"), encoding="utf-8") as f:
        source = f.read()
    table = re.search(r"std::array<[^;]*?,\s*(\d+)>\s*kCommands\{\{(.*?)\}\};", source, re.S)
    if not table:
        raise AssertionError("the command table kCommands was not found in commands.cpp")
    names = re.findall(r'\{"([a-z_]+)",', table.group(2))
    # Read as many names as the table declares, or the reading is wrong, not the page.
    if len(names) != int(table.group(1)):
        raise AssertionError(f"read {len(names)} of {table.group(1)} commands from the table")
    return names


def emitted_events():
    names = set()
    for path in glob.glob(os.path.join(SOURCE, "app", "src", "*.cpp")):
        with open(path, encoding="utf-8") as f:
            names.update(re.findall(r'emit\(\s*"([a-z][a-z-]*)"', f.read()))
    if not names:
        raise AssertionError("no emit(\"...\") found in app/src")
    return names


def help_text(program):
    return subprocess.run([program, "--help"], capture_output=True, text=True, timeout=60,
                          check=True).stdout


class CliPage(unittest.TestCase):
    def test_every_session_command_has_an_entry(self):
        entries = tag_words(section(page("quorvel-cli"), "SESSION COMMANDS"))
        missing = [name for name in dispatcher_commands() if name not in entries]
        self.assertEqual(missing, [], "session commands without an entry in man/quorvel-cli.1.in")

    def test_every_event_has_an_entry(self):
        entries = tag_words(section(page("quorvel-cli"), "EVENTS"))
        missing = sorted(emitted_events() - entries)
        self.assertEqual(missing, [], "events without an entry in man/quorvel-cli.1.in")

    def test_every_subcommand_and_option_of_the_help_has_an_entry(self):
        text = help_text(CLI)
        subcommands = set(re.findall(r"quorvel-cli ([a-z-]+)", text))
        options = set(re.findall(r"\[(-[a-z-]+)", text))
        self.assertIn("slice", subcommands)  # the help was read
        self.assertIn("--include", options)
        source = page("quorvel-cli")
        documented = tag_words(section(source, "COMMANDS")) | tag_words(section(source, "OPTIONS"))
        self.assertEqual(sorted((subcommands | options) - documented), [])


class WindowPage(unittest.TestCase):
    def test_every_option_of_the_help_has_an_entry(self):
        if not GUI:
            self.skipTest("built without the desktop program")
        # The first column of the help's option lines: FILE, --version, -h, --help, --.
        shown = set()
        for line in help_text(GUI).splitlines():
            if line.startswith("  "):
                shown.update(re.findall(r"(?:^|, )(FILE|-[a-z-]*)", line.split("   ")[0].strip()))
        self.assertIn("--version", shown)
        documented = tag_words(section(page("quorvel"), "OPTIONS"))
        self.assertEqual(sorted(shown - documented), [])


class Formatting(unittest.TestCase):
    def test_pages_format_without_warnings(self):
        if not shutil.which("man"):
            self.skipTest("man (man-db) is not installed")
        env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
        with tempfile.TemporaryDirectory() as tmp:
            for name in ["quorvel-cli", "quorvel"]:
                with self.subTest(page=name):
                    path = os.path.join(tmp, name + ".1")
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(page(name).replace("@PROJECT_VERSION@", "0.0.0"))
                    # As lintian formats a page to look for mistakes.
                    run = subprocess.run(
                        ["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", path],
                        env=env, capture_output=True, text=True, timeout=60)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertEqual(run.stderr, "")


if __name__ == "__main__":
    SOURCE, CLI = sys.argv[1], sys.argv[2]
    GUI = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] else None
    unittest.main(argv=sys.argv[:1])
