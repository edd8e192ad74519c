"""File names as the user's file system has them, in the real window: names that are not
UTF-8 open from the command line and the dialog and take exports, and a name's direction
marks never reorder the rest of the file information.

usage: file_names_test.py PATH/TO/quorvel (ctest runs it; see CMakeLists.txt beside it)
"""
import base64
import os
import shlex
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_case import ENV, Page, binary, run  # noqa: E402
from webdriver import Window  # noqa: E402


LATIN1 = b"latin1-\xe9t\xe9.log"  # "été" in Latin-1: not UTF-8
SHOWN = "latin1-\ufffdt\ufffd.log"

# Where each piece of the file information line is drawn, left to right.
PIECES = """
const node = document.getElementById('file-info');
const text = node.textContent;
const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
const where = {};
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  for (const piece of arguments[0]) {
    const at = n.data.indexOf(piece);
    if (at < 0) continue;
    const range = document.createRange();
    range.setStart(n, at);
    range.setEnd(n, at + piece.length);
    where[piece] = range.getBoundingClientRect().left;
  }
}
return where;
"""


def as_bytes(path):
    return {"bytes": base64.b64encode(path).decode()}


class FileNames(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name.encode()
        self.log = os.path.join(self.dir, LATIN1)
        with open(self.log, "wb") as f:
            f.write(b"2026-07-27T01:00:00Z first\n2026-07-27T01:00:01Z second\n")

    def tearDown(self):
        self.tmp.cleanup()

    def test_a_name_that_is_not_utf8_opens_from_the_command_line(self):
        # WebDriver's session takes its arguments as JSON text, which cannot hold the name's
        # bytes: a wrapper passes them as a shell would.
        wrapper = os.path.join(self.tmp.name, "quorvel-with-latin1-name")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec %s \"$@\" \"$(printf '%s')\"\n" % (
                shlex.quote(binary()),
                "".join(f"\\{b:03o}" for b in self.log)))
        os.chmod(wrapper, 0o755)
        with Window(wrapper, extra_env=ENV) as d:
            page = Page(d)
            page.wait_left("indexed in ")
            page.wait_rows()
            state = page.state()
            self.assertEqual(state["info_bold"], SHOWN)
            self.assertEqual(state["rows"][1], ["2", "2026-07-27T01:00:01Z second"])

    def test_a_name_that_is_not_utf8_opens_from_the_dialog_and_takes_an_export(self):
        with Window(binary(), extra_env=ENV) as d:
            page = Page(d)
            page.open(as_bytes(self.log))
            self.assertEqual(page.state()["info_bold"], SHOWN)
            page.add_rule("second")
            page.wait_left("1 matching")
            out = os.path.join(self.dir, b"out-\xe9.log")
            page.click("export-btn")
            page.dialog(as_bytes(out), "save")
            page.wait_left("Exported ")
            self.assertEqual(page.state()["left"],
                             f"Exported 1 line(s) to {self.tmp.name}/out-\ufffd.log")
            with open(out, "rb") as f:
                self.assertEqual(f.read(), b"2026-07-27T01:00:01Z second\n")

    def test_a_right_to_left_override_in_a_name_stays_in_the_name(self):
        # Fault guarded: an unclosed override reversed the whole line ("CTU 00:00:10 ...").
        name = os.path.join(self.tmp.name, "\u202eevil.log")
        with open(name, "w") as f:
            f.write("2026-07-27T01:00:00Z a\n2026-07-27T01:00:10Z b\n")
        with Window(binary(), extra_env=ENV) as d:
            page = Page(d)
            page.open(name)
            where = d.execute(PIECES, ["MB", "lines", "ISO-8601", "UTC"])
            order = sorted(where, key=where.get)
            self.assertEqual(order, ["MB", "lines", "ISO-8601", "UTC"], where)


if __name__ == "__main__":
    run()
