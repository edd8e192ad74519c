"""Logs in the forms they come in, in the real window: a compressed log and a UTF-16 one
open as their text, and the file information says what they were read from; several files
picked at once (or named on the command line) open as one log merged by time, each row
tagged with its file, and a merged line's details name its own file, line and byte; a file
dropped onto the window opens; a log that cannot be followed (compressed, UTF-16, merged) is
offered no live tail.

usage: sources_test.py PATH/TO/quorvel SCREENSHOT_DIR (ctest runs it; see CMakeLists.txt)
Screenshots: sources-compressed.png, sources-merged.png, sources-merged-details.png,
sources-merged-in-file.png, sources-merged-filtered.png, sources-no-tail.png.
"""
import gzip
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_case import ENV, Page, WindowCase, binary, run  # noqa: E402
from webdriver import Window, invoke  # noqa: E402



class Sources(WindowCase):
    @classmethod
    def make_files(cls):
        cls.lines = [f"2026-07-27T01:{i // 60:02d}:{i % 60:02d}Z INFO request {i} é" for i in range(300)]
        cls.text = "".join(line + "\n" for line in cls.lines)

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

    def merged_files(self):
        """Three logs whose times interleave, one of them compressed, and their merge."""
        stamp = lambda second: f"2026-07-27T01:00:{second:02d}Z"  # noqa: E731
        texts = {
            "api.log": [f"{stamp(s)} api call {s}" for s in range(0, 60, 3)],
            "db.log": [f"{stamp(s)} db query {s}" for s in range(1, 60, 3)],
            "web.log.gz": [f"{stamp(s)} web <b>hit</b> {s}" for s in range(2, 60, 3)],
        }
        paths = []
        for name, lines in texts.items():
            path = os.path.join(self.tmp.name, name)
            data = "".join(line + "\n" for line in lines).encode()
            with open(path, "wb") as f:
                f.write(gzip.compress(data) if name.endswith(".gz") else data)
            paths.append(path)
        merged = sorted(((int(line[17:19]), line) for lines in texts.values() for line in lines))
        return paths, [line for _, line in merged]

    def assert_merged(self, page, merged):
        page.wait("return document.querySelectorAll('.lrow[data-file]').length >= 10",
                  what="the rows' file tags")
        rows = page.d.execute("""
            return Array.from(document.querySelectorAll('.lrow')).slice(0, 9).map((r) => [
                r.textContent.slice(r.firstChild.textContent.length), r.dataset.file, r.title]);
        """)
        self.assertEqual([r[0] for r in rows], merged[:9])  # the text stays the line's own
        self.assertEqual([r[1] for r in rows], ["A", "B", "C"] * 3)
        self.assertTrue(rows[2][2].endswith("web.log.gz"), rows[2])
        legend = page.d.execute(
            "return Array.from(document.querySelectorAll('#merged-files .merged-file'))"
            ".map((f) => f.textContent)")
        self.assertEqual(legend, ["A api.log", "B db.log", "C web.log.gz"])

    def test_several_files_open_as_one_log_merged_by_time(self):
        paths, merged = self.merged_files()
        self.d.execute("document.getElementById('status-left').textContent = ''")
        self.page.click("open-btn")
        self.assertTrue(self.page.dialog(paths)["multiple"])
        self.page.wait_left("indexed in ")
        info = self.info_once_read("3 files merged by time")
        self.assertIn("60 lines", info)
        self.assert_merged(self.page, merged)
        self.page.screenshot("sources-merged.png")
        # Filtered, each row keeps its tag beside its line number in the merged log.
        self.page.add_rule("api")
        self.page.wait_left("20 matching")
        self.page.wait("return document.querySelectorAll('.ln[data-file-line]').length >= 10",
                       what="the rows' file lines")
        rows = self.d.execute("return Array.from(document.querySelectorAll('.lrow')).slice(0, 3)"
                              ".map((r) => [r.firstChild.dataset.fileLine, r.dataset.file])")
        self.assertEqual(rows, [["1", "A"], ["4", "A"], ["7", "A"]])
        self.page.screenshot("sources-merged-filtered.png")
        # The same files named on the command line.
        with Window(binary(), args=("--automation", *paths), extra_env=ENV) as d:
            self.assert_merged(Page(d), merged)

    def click_row(self, index):
        found = self.d.cmd("POST", "/element", {"using": "css selector",
                                                "value": f'.lrow[data-index="{index}"]'})
        self.d.cmd("POST", f"/element/{next(iter(found.values()))}/click", {})

    def test_a_merged_lines_details_name_its_own_file_and_line(self):
        paths, merged = self.merged_files()
        self.page.open(paths)
        self.page.wait("return document.querySelectorAll('.lrow[data-file]').length >= 10",
                       what="the rows' file tags")
        if self.d.execute("return document.getElementById('details').hidden"):
            self.page.click("tool-details")
        # Merged line 8 is db.log's third line: two lines of db.log lie before it.
        db = [line for line in merged if " db " in line]
        self.click_row(7)
        where = self.page.wait("const w = document.getElementById('details-where');"
                               " return w.dataset.sourceLine === '2' && w.textContent",
                               what="the merged line's details")
        offset = sum(len(line) + 1 for line in db[:2])
        self.assertEqual(where, f"Line 3 of db.log · byte {offset:,} · {len(merged[7])} bytes"
                                f" · 2026-07-27 01:00:07 UTC · line 8 of the merged log")
        self.assertEqual(self.d.execute("return document.getElementById('details-where').title"),
                         paths[1])
        self.page.screenshot("sources-merged-details.png")
        # Shown in its place from a view: the merged log around it, its own file named.
        self.page.add_rule("web")
        self.page.wait_left("20 matching")
        self.page.wait_rows()
        self.click_row(1)
        self.page.wait("return quorvelList.focused === 1"
                       " && !document.getElementById('details-context').disabled",
                       what="the view's line focused")
        self.page.click("details-context")
        said = self.page.wait("const t = document.getElementById('context-where').textContent;"
                              " return !document.getElementById('context-bar').hidden && t",
                              what="the line in its place")
        self.assertEqual(said, f"Line 6 of the merged log, shown in its place · line 2 of {paths[2]}")
        self.page.screenshot("sources-merged-in-file.png")
        self.page.click("context-back")
        self.page.wait("return quorvelList.scope === 'view'", what="the view")
        self.page.click("details-close")

    def test_live_tail_is_not_offered_for_a_log_it_cannot_follow(self):
        plain = os.path.join(self.tmp.name, "plain.log")
        packed = os.path.join(self.tmp.name, "packed.log.gz")
        wide = os.path.join(self.tmp.name, "wide.log")
        for path, data in ((plain, self.text.encode()), (packed, gzip.compress(self.text.encode())),
                           (wide, b"\xff\xfe" + self.text.encode("utf-16-le"))):
            with open(path, "wb") as f:
                f.write(data)
        merged, _ = self.merged_files()
        button = "const b = document.getElementById('tail-btn'); return [b.disabled, b.title];"
        cases = [  # what is opened, why no tail (None: the tail is offered)
            (packed, "Live tail is off: cannot follow a compressed log"),
            (plain, None),
            (wide, "Live tail is off: cannot follow a UTF-16 log"),
            (merged, "Live tail is off: cannot follow a merged log"),
        ]
        for opened, why in cases:
            with self.subTest(opened=opened):
                self.page.open(opened)
                self.page.settle()  # file_source has answered
                if why is None:
                    self.assertEqual(self.d.execute(button), [False, ""])
                    self.page.click("tail-btn")
                    self.page.wait("return document.getElementById('status-left').textContent"
                                   ".startsWith('Tailing')", what="the tail")
                    self.page.set_pressed("tail-btn", False)
                    continue
                self.assertEqual(self.d.execute(button), [True, why])
                if opened == packed:
                    self.page.screenshot("sources-no-tail.png")
                # Nothing to press: no tail starts and no error box comes.
                self.d.execute("document.getElementById('tail-btn').click()")
                self.page.settle()
                self.assertEqual(self.page.state()["tail"], "false")
                self.assertTrue(self.page.state()["hidden"]["tail-pane"])

    def test_a_dropped_file_opens_and_the_others_are_counted(self):
        paths, _ = self.merged_files()
        uris = "".join("file://" + urllib.parse.quote(p) + "\r\n" for p in paths[1:])
        self.d.execute("document.getElementById('status-left').textContent = ''")
        invoke(self.d, "automation:drop", {"uris": "# dropped\r\n" + uris})
        self.page.wait_left("indexed in ")
        self.page.wait("return document.getElementById('status-left').textContent"
                       ".endsWith(' · 1 more dropped file was not opened')", what="the count")
        self.assertEqual(self.page.state()["rows"][0][1], "2026-07-27T01:00:01Z db query 1")
        self.assertTrue(self.d.execute("return document.getElementById('merged-files').hidden"))


if __name__ == "__main__":
    run(screenshots=True)
