"""Logs in the forms they come in, in the real window: a compressed log and a UTF-16 one
open as their text, and the file information says what they were read from.

usage: sources_test.py PATH/TO/quorvel SCREENSHOT_DIR (ctest runs it; see CMakeLists.txt)
Screenshot: sources-compressed.png.
"""
import gzip
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_test  # noqa: E402
from page_test import ENV, Page  # noqa: E402
from webdriver import Window  # noqa: E402

BINARY = None  # set from the command line


class Sources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.window = Window(BINARY, extra_env=ENV)
        cls.d = cls.window.__enter__()
        cls.page = Page(cls.d)
        cls.lines = [f"2026-07-27T01:{i // 60:02d}:{i % 60:02d}Z INFO request {i} é" for i in range(300)]
        cls.text = "".join(line + "\n" for line in cls.lines)

    @classmethod
    def tearDownClass(cls):
        cls.window.__exit__(None, None, None)
        cls.tmp.cleanup()

    def info_once_read(self, what):
        return self.page.wait("const t = document.getElementById('file-info').textContent;"
                              " return t.includes(arguments[0]) && t", what, what=what)

    def test_each_form_opens_as_its_text_and_says_what_it_was(self):
        path = os.path.join(self.tmp.name, "app.log.2")  # named without a suffix on purpose
        packed = gzip.compress(self.text[:4000].encode()) + gzip.compress(self.text[4000:].encode())
        cases = [  # bytes on disk, what the file information says
            (packed, f", decompressed from {len(packed) / 1048576:.1f} MB gzip"),
            (b"\xff\xfe" + self.text.encode("utf-16-le"), " · UTF-16LE, read as UTF-8"),
            (self.text.encode("utf-16-be"), " · UTF-16BE, read as UTF-8"),
        ]
        for data, said in cases:
            with self.subTest(said=said):
                with open(path, "wb") as f:
                    f.write(data)
                self.page.open(path)
                info = self.info_once_read(said)
                self.assertIn("300 lines", info)
                rows = self.page.state()["rows"]
                self.assertEqual([r[1] for r in rows[:3]], self.lines[:3])
                if "gzip" in said:
                    self.page.screenshot("sources-compressed.png")


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    page_test.SCREENSHOTS = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
