"""The command lines of quorvel and quorvel-cli: --version, --help and the errors of a
wrong command line, with their exit codes and streams. No window opens: each case ends
before the program would start its toolkit.

usage: options_test.py VERSION PATH/TO/quorvel-cli [PATH/TO/quorvel]
(ctest runs it; see CMakeLists.txt beside it)
"""
import os
import subprocess
import sys
import unittest

VERSION = None  # the top-level project()'s, from the command line
CLI = None
GUI = None  # none when the build has no desktop program


def run(program, *arguments):
    # No display either way: a case that reached the toolkit would fail, not open a window.
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    return subprocess.run([program, *arguments], env=env, capture_output=True, text=True,
                          timeout=60, stdin=subprocess.DEVNULL)


class CommandLines(unittest.TestCase):
    def cases(self):
        # (program, arguments, exit code, what stdout starts with or None for empty,
        #  what stderr holds or None for empty)
        rows = [
            (CLI, ["--version"], 0, f"quorvel-cli {VERSION}\n", None),
            (CLI, ["--help"], 0, "usage: quorvel-cli info FILE", None),
            (CLI, ["-h"], 0, "usage: quorvel-cli info FILE", None),
            (CLI, ["--frob"], 2, None, "usage: quorvel-cli"),
            (CLI, ["--version", "extra"], 2, None, "usage: quorvel-cli"),
            (CLI, ["slice", "x.log", "--frob"], 2, None, "quorvel-cli: unknown option --frob"),
            (CLI, [], 2, None, "usage: quorvel-cli"),
        ]
        if GUI:
            rows += [
                (GUI, ["--version"], 0, f"quorvel {VERSION}\n", None),
                (GUI, ["--help"], 0, "usage: quorvel [FILE...]\n", None),
                (GUI, ["-h"], 0, "usage: quorvel [FILE...]\n", None),
                # Help wins over a FILE named before it: nothing opens.
                (GUI, ["some.log", "--help"], 0, "usage: quorvel [FILE...]\n", None),
                (GUI, ["--frob"], 2, None, "quorvel: unknown option --frob\n"),
                (GUI, ["-x", "some.log"], 2, None, "quorvel: unknown option -x\n"),
                # Several FILEs are one log merged by time; an option after them is still one.
                (GUI, ["a.log", "b.log", "--frob"], 2, None, "quorvel: unknown option --frob\n"),
            ]
        return rows

    def test_exit_codes_and_streams(self):
        for program, arguments, code, out, err in self.cases():
            with self.subTest(program=os.path.basename(program), arguments=arguments):
                got = run(program, *arguments)
                self.assertEqual(got.returncode, code, got.stderr)
                if out is None:
                    self.assertEqual(got.stdout, "")
                else:
                    self.assertTrue(got.stdout.startswith(out), got.stdout)
                if err is None:
                    self.assertEqual(got.stderr, "")
                else:
                    self.assertIn(err, got.stderr)

    def test_help_lists_every_option(self):
        if not GUI:
            self.skipTest("built without the desktop program")
        text = run(GUI, "--help").stdout
        for option in ["FILE", "--version", "--help", "--"]:
            self.assertIn(f"  {option} ", text.replace("-h, ", ""))
        # A test-only switch is not offered to people.
        self.assertNotIn("--automation", text)
        self.assertIn("--version", run(CLI, "--help").stdout)


if __name__ == "__main__":
    VERSION, CLI = sys.argv[1], sys.argv[2]
    GUI = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] else None
    unittest.main(argv=sys.argv[:1])
