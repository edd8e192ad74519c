"""The bash completion of quorvel and quorvel-cli (packaging/bash-completion/), run in a
plain bash as the shell would run it: what each position offers, and that every
subcommand and option quorvel-cli --help shows is offered.

usage: completion_test.py SOURCE_DIR PATH/TO/quorvel-cli
(ctest runs it; see CMakeLists.txt beside it)
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE = None
CLI = None

# Sources one completion file, sets the words as bash would for the line typed, calls the
# function and prints what it offers, one per line.
DRIVER = r"""
source "$1" || exit 1
shift
COMP_WORDS=("$@")
COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
"$FUNCTION"
printf '%s\n' "${COMPREPLY[@]}"
"""


def offered(program, words, cwd):
    path = os.path.join(SOURCE, "packaging", "bash-completion", program)
    function = "_" + program.replace("-", "_")
    # The built quorvel-cli is the one on the PATH, as the installed one would be: the
    # completion asks it for its time layouts.
    env = dict(os.environ, FUNCTION=function,
               PATH=os.path.dirname(CLI) + os.pathsep + os.environ.get("PATH", ""))
    # --norc: without the bash-completion package's helpers, as on a bare system.
    run = subprocess.run(["bash", "--norc", "-c", DRIVER, "driver", path, program, *words],
                         env=env, cwd=cwd, capture_output=True, text=True, timeout=60,
                         check=True)
    return sorted(line for line in run.stdout.splitlines() if line)


class Completion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        for name in ["app.log", "apt.log", "-dash.log"]:
            open(os.path.join(cls.tmp.name, name), "w").close()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_what_each_position_offers(self):
        layouts = subprocess.run([CLI, "formats"], capture_output=True, text=True,
                                 timeout=60).stdout
        names = sorted(["auto"] + [line.split("\t")[0] for line in layouts.splitlines()])
        cases = [
            # (program, words typed, the last one being completed; what is offered)
            ("quorvel-cli", ["s"], ["session", "slice"]),
            ("quorvel-cli", ["f"], ["formats"]),
            ("quorvel-cli", ["--v"], ["--version"]),
            ("quorvel-cli", ["info", "ap"], ["app.log", "apt.log"]),
            ("quorvel-cli", ["info", "app.log", "a"], []),  # info takes one FILE
            ("quorvel-cli", ["info", "app.log", "-"], ["--time-format"]),
            ("quorvel-cli", ["slice", "app"], ["app.log"]),
            ("quorvel-cli", ["slice", "app.log", "ap"], []),  # and so do slice and tail
            # Options and their values before the FILE are not it.
            ("quorvel-cli", ["tail", "--regex", "--include", "x", "ap"], ["app.log", "apt.log"]),
            ("quorvel-cli", ["slice", "app.log", "--time-format", ""], names),
            ("quorvel-cli", ["info", "app.log", "--time-format", "au"], ["auto"]),
            ("quorvel-cli", ["slice", "app.log", "--i"], ["--ignore-case", "--include"]),
            ("quorvel-cli", ["slice", "app.log", "--include", "a"], []),  # a pattern
            ("quorvel-cli", ["slice", "app.log", "--from", "2"], []),  # a time
            ("quorvel-cli", ["slice", "app.log", "-o", "apt"], ["apt.log"]),
            ("quorvel-cli", ["tail", "app.log", "--"],
             ["--exclude", "--ignore-case", "--include", "--regex", "--time-format"]),
            ("quorvel-cli", ["session", "a"], []),
            ("quorvel", ["-"], ["--", "--help", "--version"]),
            ("quorvel", ["ap"], ["app.log", "apt.log"]),
            # After -- a word that starts with - is a file name.
            ("quorvel", ["--", "-"], ["-dash.log"]),
        ]
        for program, words, expected in cases:
            with self.subTest(program=program, words=words):
                self.assertEqual(offered(program, words, self.tmp.name), expected)

    def test_everything_the_help_shows_is_offered(self):
        text = subprocess.run([CLI, "--help"], capture_output=True, text=True, timeout=60,
                              check=True).stdout
        shown = set(re.findall(r"quorvel-cli ([a-z-]+)", text)) | {"--help"}
        self.assertIn("slice", shown)  # the help was read
        self.assertLessEqual(shown, set(offered("quorvel-cli", [""], self.tmp.name)))
        # Each subcommand's block of the usage, up to the next one.
        blocks = re.split(r"\n\s*(?:usage: )?(?=quorvel-cli )", "\n" + text)
        for block in blocks:
            match = re.match(r"quorvel-cli (info|slice|tail) ", block)
            if not match:
                continue
            with self.subTest(subcommand=match.group(1)):
                options = set(re.findall(r"\[(-[a-z-]+)", block))
                self.assertLessEqual(options, set(offered(
                    "quorvel-cli", [match.group(1), "app.log", "-"], self.tmp.name)))


if __name__ == "__main__":
    SOURCE, CLI = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1])
