"""Investigating a line in the real window: find without filtering, highlights and levels,
a filtered line shown in its place in the file, a filtered row's line number in the file,
go to a line (of the file, while filtered) or a time, the details pane,
and selecting and copying whole lines, on real files and the real engine.

usage: investigate_test.py PATH/TO/quorvel SCREENSHOT_DIR (ctest runs it; see CMakeLists.txt)
Screenshots: investigate-find.png, investigate-in-file.png, investigate-details-json.png,
investigate-selection.png, investigate-file-lines.png, investigate-goto-file-line.png.
"""
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_case import KEY, WindowCase, run, write_lines  # noqa: E402
from webdriver import invoke  # noqa: E402

CTRL = "\ue009"
SHIFT = "\ue008"
F3 = "\ue033"
F7 = "\ue037"
F8 = "\ue038"
ESCAPE = "\ue00c"

LEVELS = ["INFO", "ERROR", "WARN", "INFO", "debug"]

# The rows as drawn: their index, text, level, focus, and the highlighted spans of the text
# as [start, end, kind] in the row's text (after its number).
ROWS = """
return Array.from(document.querySelectorAll('#rows .lrow')).map((row) => {
  const number = row.firstChild.textContent;
  const marks = [];
  let at = 0;
  for (const node of Array.from(row.childNodes).slice(1)) {
    const length = node.textContent.length;
    if (node.nodeType === Node.ELEMENT_NODE) marks.push([at, at + length, node.dataset.hl, node.tagName]);
    at += length;
  }
  return {index: Number(row.dataset.index), number,
          text: row.textContent.slice(number.length), level: row.dataset.level || null,
          focus: row.dataset.focus === 'true', selected: row.dataset.selected === 'true', marks};
});
"""


# Two presses within one script: the second comes while the first's search still runs.
TWICE_AT_ONCE = """
for (let i = 0; i < 2; i += 1) {
  document.dispatchEvent(new KeyboardEvent('keydown', {key: arguments[0], shiftKey: true}));
}
"""


def keys(driver, *chords):
    """Presses each chord ("Ctrl+f", "F3", "Shift+F3", "/") wherever the focus is."""
    names = {"Ctrl": CTRL, "Shift": SHIFT, "F3": F3, "F7": F7, "F8": F8, "Escape": ESCAPE,
             "Enter": KEY["Enter"], "End": KEY["End"], "Home": KEY["Home"],
             "PageDown": KEY["PageDown"], "PageUp": KEY["PageUp"], "ArrowDown": KEY["ArrowDown"]}
    actions = []
    for chord in chords:
        parts = [names.get(p, p) for p in chord.split("+")] if len(chord) > 1 else [chord]
        actions += [{"type": "keyDown", "value": p} for p in parts]
        actions += [{"type": "keyUp", "value": p} for p in reversed(parts)]
    driver.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": actions}]})


class Investigate(WindowCase):
    @classmethod
    def make_files(cls):
        join = cls.join
        cls.lines = [f"2026-07-27T{1 + i // 1200:02d}:{i // 20 % 60:02d}:{i * 3 % 60:02d}Z "
                     f"{LEVELS[i % 5]} request {i} caf\u00e9 <b>x</b>" for i in range(3000)]
        cls.log = write_lines(join("app.log"), cls.lines)
        cls.long_line = "start " + "0123456789" * 150_000 + " end"  # 1.5 MB
        cls.json_line = json.dumps({"level": "error", "msg": "<i>json</i>", "ctx": {"user": 7,
                                    "tags": ["a", "b"]}})
        cls.mixed = write_lines(join("mixed.log"), ["first", cls.long_line, cls.json_line,
                                                    "x" * 3000, "last"])
        # A phone's log: the level is a letter column; words of the message do not count.
        letters = "IDEIWVFIDI"
        messages = ["Start proc, ERROR none", "SYSTEM_INFO updated", "ANR in com.example",
                    "warning: slow", "slow operation", "Choreographer", "Fatal signal 11",
                    "no errors", "GC freed", "WARN flag off"]
        cls.logcat_lines = ["--------- beginning of main"] + [
            f"12-14 10:00:{i // 10:02d}.{i % 10}00  1234  5678 {letters[i % 10]} "
            f"Tag{i % 3}: {messages[i % 10]}" for i in range(40)]
        cls.logcat = write_lines(join("phone.log"), cls.logcat_lines)

    def setUp(self):
        # What a case left open (find, go to, details) closes first.
        self.d.execute("""
            for (const [box, button] of [['find-bar', 'find-close'], ['goto-bar', 'goto-close'],
                                         ['details', 'details-close']]) {
              if (!document.getElementById(box).hidden) document.getElementById(button).click();
            }
            document.activeElement.blur();
        """)
        self.page.open(self.log)

    def click_row(self, index):
        found = self.d.cmd("POST", "/element", {"using": "css selector",
                                                "value": f'.lrow[data-index="{index}"]'})
        self.d.cmd("POST", f"/element/{next(iter(found.values()))}/click", {})

    def open_mixed(self):
        # Its long line is cut with "…" for good: wait for the pages instead of the rows.
        self.d.execute("document.getElementById('status-left').textContent = ''")
        self.page.click("open-btn")
        self.page.dialog(self.mixed)
        self.page.wait_left("indexed in ")
        self.page.wait("return quorvelList.pendingPages.length === 0 && "
                       "document.querySelectorAll('.lrow').length === 5", what="the rows")

    def rows(self):
        return self.d.execute(ROWS)

    def focused(self):
        return self.d.execute("return quorvelList.focused")

    def wait_focus(self, index):
        return self.page.wait("return quorvelList.focused === arguments[0]", index,
                              what=f"line {index} focused")

    def wait_marks(self):
        self.page.wait("return quorvelList.pendingPages.length === 0 && "
                       "quorvelList.pendingMarks.length === 0 && "
                       "document.querySelectorAll('.lrow').length === Math.min("
                       "quorvelList.viewLines, quorvelList.visibleRows)", what="the marks")

    def filtered(self, pattern, count):
        self.page.add_rule(pattern)
        self.page.wait_left(f"{count:,} matching")
        self.page.wait_rows()

    def test_find_goes_to_next_and_previous_and_wraps_with_a_note(self):
        self.filtered("request 1", 1111)
        view = [s for s in self.lines if "request 1" in s]
        expected = [i for i, s in enumerate(view) if "ERROR" in s]
        keys(self.d, "Ctrl+f")
        self.page.wait("return document.activeElement.id === 'find-input'", what="the find field")
        self.page.type("find-input", "ERROR" + KEY["Enter"])
        self.wait_focus(expected[0])
        self.page.wait_left(f"match 1 of {len(expected):,}")
        keys(self.d, "F3")
        self.wait_focus(expected[1])
        self.page.wait_left(f"match 2 of {len(expected):,}")
        self.d.execute(TWICE_AT_ONCE, "F3")
        self.wait_focus(expected[-1])
        self.assertEqual(self.d.execute("return document.getElementById('find-note').textContent"),
                         "wrapped to the end")
        self.page.wait_left(f"match {len(expected):,} of {len(expected):,}")
        focused_row = [r for r in self.rows() if r["focus"]]
        self.assertEqual([r["text"] for r in focused_row], [view[expected[-1]]])
        self.page.screenshot("investigate-find.png")
        # An invalid pattern: the engine's text in the field's note, nothing else changes.
        self.page.set_pressed("find-regex", True)
        self.d.execute("document.getElementById('find-input').value = ''")
        self.page.type("find-input", "(" + KEY["Enter"])
        self.page.wait("return document.getElementById('find-note').textContent === 'invalid pattern: ('",
                       what="the note")
        self.assertEqual(self.focused(), expected[-1])
        self.page.set_pressed("find-regex", False)
        keys(self.d, "Escape")
        self.page.wait("return document.getElementById('find-bar').hidden", what="find closed")
        # The status line tells the filter's result again.
        self.assertTrue(self.d.execute("return document.getElementById('status-left').textContent")
                        .startswith("1,111 matching line(s) in "))

    def test_highlights_cover_exactly_the_matches(self):
        cases = [  # rule (pattern, regex, ignore_case), find, python regex of each
            (("request 1", False, False), None, [r"request 1"]),
            (("CAF\u00c9", False, True), None, []),  # é folds to nothing: no match
            (("info", False, True), ("caf\u00e9", False, False), [r"(?i:info)", "caf\u00e9"]),
            ((r"req\w+ [0-9]{2}\b", True, False), (r"<b>", False, False), [r"req\w+ [0-9]{2}\b", "<b>"]),
        ]
        for (pattern, regex, ignore_case), find, regexes in cases:
            with self.subTest(pattern=pattern, find=find):
                self.page.click("clear-btn")
                self.page.wait_left("full file")
                self.page.add_rule(pattern, regex=regex, ignore_case=ignore_case)
                self.page.wait_left("")
                self.page.wait("return !document.getElementById('status-left').textContent"
                               ".startsWith('Filtering')", what="the filter")
                if find is not None:
                    keys(self.d, "Ctrl+f")
                    self.page.set_pressed("find-regex", find[1])
                    self.d.execute("document.getElementById('find-input').value = arguments[0]", find[0])
                    self.page.type("find-input", KEY["Enter"])
                    self.page.wait("return quorvelList.focused >= 0", what="a match")
                self.wait_marks()
                for row in self.rows():
                    spans = []
                    for kind, rx in zip(["rule", "find"], regexes):
                        spans += [[m.start(), m.end(), kind] for m in re.finditer(rx, row["text"])]
                    # Where a find match lies over a rule match, the find colour shows.
                    drawn = [[a, b, k] for a, b, k, tag in row["marks"]]
                    self.assertTrue(all(tag == "MARK" for *_, tag in row["marks"]), row)
                    self.assertEqual(cover(drawn), cover(spans), row)
                keys(self.d, "Escape")

    def test_error_and_warning_rows_carry_their_level_and_f8_goes_to_errors(self):
        self.page.wait_rows()
        self.page.wait("return quorvelList.pendingMarks.length === 0", what="the marks")
        for row in self.rows():
            word = row["text"].split()[1]
            # The level column is read in any case.
            self.assertEqual(row["level"], {"ERROR": "error", "WARN": "warning", "INFO": "info",
                                            "debug": "debug"}[word], row)
        colours = self.d.execute("""
            const c = (sel) => getComputedStyle(document.querySelector(sel)).color;
            return [c('.lrow[data-level="error"]'), c('.lrow[data-level="warning"]'),
                    c('.lrow[data-level="info"]')];
        """)
        self.assertEqual(len(set(colours)), 3, colours)
        keys(self.d, "F8")
        self.wait_focus(1)
        keys(self.d, "F8")
        self.wait_focus(6)
        self.d.execute(TWICE_AT_ONCE, "F8")
        self.wait_focus(2996)  # wrapped to the last error line

    def test_f8_and_f7_step_through_errors_and_warnings_of_a_logcat_log(self):
        self.page.open(self.logcat)
        letter_level = {"E": "error", "F": "error", "W": "warning", "I": "info", "D": "debug",
                        "V": "debug"}
        expected = [None] + [letter_level[line.split()[4]] for line in self.logcat_lines[1:]]
        for row in self.rows():
            self.assertEqual(row["level"], expected[row["index"]], row)
        errors = [i for i, level in enumerate(expected) if level == "error"]
        warnings = [i for i, level in enumerate(expected) if level == "warning"]
        keys(self.d, "F8")
        self.wait_focus(errors[0])
        keys(self.d, "F8")
        self.wait_focus(errors[1])
        first = next(i for i in warnings if i > errors[1])
        second = next(i for i in warnings if i > first)
        keys(self.d, "F7")  # warnings alone: the error lines between are passed over
        self.wait_focus(first)
        keys(self.d, "F7")
        self.wait_focus(second)
        keys(self.d, "Shift+F7")
        self.wait_focus(first)
        self.page.screenshot("investigate-logcat-levels.png")
        self.click_row(0)
        self.wait_focus(0)
        keys(self.d, "Shift+F7")  # from the first line back: wraps to the last warning
        self.wait_focus(warnings[-1])
        keys(self.d, "Shift+F8")
        self.wait_focus(max(i for i in errors if i < warnings[-1]))
        # A log without warnings says so, as it does for errors.
        self.open_mixed()
        keys(self.d, "F7")
        self.page.wait_left("no warning lines")

    def test_a_filtered_line_shown_in_its_place_and_back_to_the_same_row(self):
        self.filtered("request 2", 1111)
        view = [i for i, s in enumerate(self.lines) if "request 2" in s]
        for how in ("double-click", "key", "button"):
            with self.subTest(how=how):
                self.page.press("End")
                self.page.wait_rows()
                row = self.rows()[3]
                if how == "double-click":
                    self.d.execute("document.querySelector(`.lrow[data-index=\"${arguments[0]}\"]`)"
                                   ".dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))", row["index"])
                else:
                    self.click_row(row["index"])
                    self.wait_focus(row["index"])
                    if how == "key":
                        keys(self.d, "Ctrl+Enter")
                    else:
                        keys(self.d, "Ctrl+d")
                        self.page.wait("return !document.getElementById('details-context').disabled",
                                       what="the details")
                        self.page.click("details-context")
                line = view[row["index"]]
                self.page.wait("return quorvelList.scope === 'file'", what="the whole file")
                self.page.wait_rows()
                self.assertEqual(self.focused(), line)
                shown = self.rows()
                focused = [r for r in shown if r["focus"]]
                self.assertEqual([(r["number"], r["text"]) for r in focused],
                                 [(f"{line + 1:,}", self.lines[line])])
                self.assertIn(f"Line {line + 1:,} of the whole file",
                              self.d.execute("return document.getElementById('context-where').textContent"))
                above = [r for r in shown if r["index"] < line]
                self.assertTrue(above and all(r["text"] == self.lines[r["index"]] for r in above))
                if how == "key":
                    self.page.screenshot("investigate-in-file.png")
                keys(self.d, "Escape") if how != "button" else self.page.click("context-back")
                self.page.wait("return quorvelList.scope === 'view'", what="the view")
                self.page.wait_rows()
                self.assertEqual(self.focused(), row["index"])
                self.assertEqual([r["text"] for r in self.rows() if r["focus"]], [row["text"]])
                self.assertTrue(self.d.execute("return document.getElementById('context-bar').hidden"))
                if how == "button":
                    keys(self.d, "Ctrl+d")
        # Going back filtered nothing again: the status still tells the filter's own result.
        self.assertTrue(self.d.execute(
            "return document.getElementById('status-left').textContent").startswith("1,111 matching"))

    def go_to(self, typed):
        keys(self.d, "Ctrl+g")
        self.page.wait("return document.activeElement.id === 'goto-input'", what="go to")
        self.d.execute("document.getElementById('goto-input').value = ''")
        self.page.type("goto-input", typed + KEY["Enter"])

    def test_go_to_a_line_and_a_time(self):
        # Filtered, a number is a line of the file: the ERROR lines are file lines 2, 7, 12…,
        # view row k holding line 5k + 2.
        self.filtered("ERROR", 600)
        next_one = "line 250 of the file is not in this view: this is the next one, line 252"
        cases = [  # typed, focused index, note, Show in file offered
            ("1,247", 249, "", False),
            ("250", 50, next_one, True),
            ("3,000", None, "this view holds no line at or after line 3,000 of the file", True),
            ("3,001", None, "the file has no line 3,001", False),
            ("2026-07-27 02:00", 240, "", False),  # line 1200 is the first at 02:00; view row 240
            ("2026-07-27 09:00", None, "no line is stamped at or after that time", False),
            ("yesterday", None, "Time must be YYYY-MM-DD[ HH:MM[:SS]]", False),
        ]
        for typed, index, note, offered in cases:
            with self.subTest(typed=typed):
                self.go_to(typed)
                self.assertFalse(self.d.execute("return document.getElementById('goto-lines').hidden"))
                if note:
                    self.page.wait("return document.getElementById('goto-note').textContent === arguments[0]",
                                   note, what="the note")
                    self.assertEqual(self.d.execute("return document.getElementById('goto-offer').hidden"),
                                     not offered)
                    if index is not None:  # gone to, the bar still saying where
                        self.wait_focus(index)
                        self.assertFalse(self.d.execute("return document.getElementById('goto-bar').hidden"))
                    keys(self.d, "Escape")
                else:
                    self.wait_focus(index)
                    self.page.wait_rows()
                    self.assertTrue(any(r["focus"] for r in self.rows()))
                    self.assertTrue(self.d.execute("return document.getElementById('goto-bar').hidden"))
        # Unfiltered, a number is the list's own line, as it always was.
        self.page.click("clear-btn")
        self.page.wait_left("full file")
        self.page.wait_rows()
        self.go_to("250")
        self.wait_focus(249)
        self.assertTrue(self.d.execute("return document.getElementById('goto-lines').hidden"))
        self.assertTrue(self.d.execute("return document.getElementById('goto-bar').hidden"))

    def test_a_file_line_the_view_does_not_hold_can_be_shown_in_the_file(self):
        self.filtered("ERROR", 600)
        self.go_to("250")
        self.page.wait("return !document.getElementById('goto-offer').hidden", what="the offer")
        self.page.screenshot("investigate-goto-file-line.png")
        self.page.click("goto-show-in-file")
        self.page.wait("return quorvelList.scope === 'file'", what="the file")
        self.wait_focus(249)
        self.page.wait_rows()
        self.assertIn("Line 250 of the whole file",
                      self.d.execute("return document.getElementById('context-where').textContent"))
        self.assertTrue(self.d.execute("return document.getElementById('goto-bar').hidden"))
        self.page.click("context-back")
        self.page.wait("return quorvelList.scope === 'view'", what="the view")
        self.wait_focus(50)

    def test_filtered_rows_show_their_file_line_numbers_first(self):
        file_line = "return document.getElementById('focus-line').textContent === arguments[0]"
        drawn = """
            return Array.from(document.querySelectorAll('#rows .lrow')).map((r) => [
              Number(r.dataset.index), r.firstChild.dataset.fileLine || null,
              getComputedStyle(r.firstChild, '::before').content, r.textContent]);
        """
        # Unfiltered, nothing is added to the rows; the status names the focused line.
        self.assertEqual({row[1] for row in self.d.execute(drawn)}, {None})
        self.click_row(3)
        self.page.wait(file_line, "file line 4", what="the focused line")
        self.filtered("ERROR", 600)
        self.assertTrue(self.d.execute("return document.getElementById('focus-line').hidden"))
        for target in (None, "2,997"):  # the first page, then the last
            if target is not None:
                self.go_to(target)
                self.wait_focus(599)
                self.page.wait_rows()
            rows = self.d.execute(drawn)
            self.assertGreater(len(rows), 5)
            for index, number, before, text in rows:
                line = 5 * index + 2
                self.assertEqual(number, f"{line:,}")
                self.assertEqual(before, f'"{line:,}"')  # drawn first, from the attribute
                self.assertEqual(text, f"{index + 1:,}" + self.lines[line - 1])  # text as it was
        self.page.wait(file_line, "file line 2,997", what="the focused line")
        keys(self.d, "Home")
        self.page.wait_rows()
        self.click_row(3)
        self.page.wait(file_line, "file line 17", what="the focused line")
        self.page.screenshot("investigate-file-lines.png")

    def test_details_show_a_long_line_cut_and_a_json_line_as_a_tree(self):
        self.open_mixed()
        keys(self.d, "Ctrl+d")
        self.click_row(1)
        self.page.wait("return document.getElementById('details-text').textContent.length > 0",
                       what="the long line")
        where = self.d.execute("return document.getElementById('details-where').textContent")
        self.assertIn(f"{len(self.long_line):,} bytes", where)
        self.assertIn("the first 1,048,576 bytes are shown", where)
        text = self.d.execute("return document.getElementById('details-text').textContent")
        self.assertEqual(text, self.long_line[:1048576])
        self.click_row(2)
        self.page.wait("return document.getElementById('details-tree').textContent.length > 0",
                       what="the tree")
        tree = self.d.execute("""
            const t = document.getElementById('details-tree');
            return {text: t.textContent, elements: Array.from(t.querySelectorAll('*'))
                    .map((e) => e.tagName).filter((n) => !['UL', 'LI', 'SPAN'].includes(n))};
        """)
        self.assertEqual(tree["elements"], [])
        self.assertIn('msg: "<i>json</i>"', tree["text"])
        self.assertIn("tags: [2]0: \"a\"1: \"b\"", tree["text"])
        self.assertEqual(self.d.execute("return document.getElementById('details-text').textContent"),
                         self.json_line)
        self.page.screenshot("investigate-details-json.png")
        keys(self.d, "Ctrl+d")

    def test_selected_lines_survive_scrolling_and_copy_whole(self):
        self.open_mixed()
        self.d.execute("""
            const num = (i) => document.querySelector(`.lrow[data-index="${i}"] .ln`);
            num(2).dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 0}));
            num(4).dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 0, shiftKey: true}));
        """)
        self.assertEqual(self.d.execute("return quorvelList.selection"), {"start": 2, "count": 3})
        self.page.screenshot("investigate-selection.png")
        keys(self.d, "Ctrl+c")
        self.page.wait_left("Copied 3 line(s)")
        self.assertEqual(invoke(self.d, "automation:clipboard"),
                         ["ok", self.json_line + "\n" + "x" * 3000 + "\nlast\n"])
        # On a long list the selection stays with its lines while the list scrolls.
        self.page.open(self.log)
        self.d.execute("""
            const num = (i) => document.querySelector(`.lrow[data-index="${i}"] .ln`);
            num(5).dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 0}));
            num(7).dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 0, shiftKey: true}));
        """)
        keys(self.d, "PageDown", "PageDown", "PageUp", "PageUp")
        self.page.wait_rows()
        self.assertEqual([r["index"] for r in self.rows() if r["selected"]], [5, 6, 7])
        keys(self.d, "Ctrl+c")
        self.page.wait_left("Copied 3 line(s)")
        self.assertEqual(invoke(self.d, "automation:clipboard"),
                         ["ok", "".join(s + "\n" for s in self.lines[5:8])])
        keys(self.d, "Ctrl+a")
        self.assertEqual(self.d.execute("return quorvelList.selection"), {"start": 0, "count": 3000})
        keys(self.d, "Escape")
        self.assertIsNone(self.d.execute("return quorvelList.selection"))

    def test_a_text_selection_never_moves_to_other_lines(self):
        self.page.wait_rows()
        # Marks that arrive after the selection is made redraw its row: wait for them first.
        self.wait_marks()
        select_row = """
            const row = document.querySelector(`.lrow[data-index="${arguments[0]}"]`);
            const text = row.childNodes[1];
            const range = document.createRange();
            range.setStart(text, 0);
            range.setEnd(text, 10);
            getSelection().removeAllRanges();
            getSelection().addRange(range);
        """
        selected = "return getSelection().toString()"
        self.d.execute(select_row, 3)
        self.assertEqual(self.d.execute(selected), self.lines[3][:10])
        keys(self.d, "ArrowDown")  # line 3 is still on screen: its selection stays
        self.page.wait_rows()
        self.assertEqual(self.d.execute(selected), self.lines[3][:10])
        keys(self.d, "PageDown", "PageDown")  # it scrolled away: the selection is dropped
        self.page.wait_rows()
        self.assertEqual(self.d.execute(selected), "")

    def test_markup_in_lines_stays_text_with_highlights(self):
        self.filtered("<b>x</b>", 3000)
        self.wait_marks()
        elements = self.d.execute("return Array.from(document.querySelectorAll('#rows *'))"
                                  ".map((e) => e.tagName)")
        self.assertEqual(set(elements), {"DIV", "SPAN", "MARK"})
        self.assertTrue(all(r["text"] == self.lines[r["index"]] for r in self.rows()))


def cover(spans):
    """The kind shown at each position: a find over a rule shows as find."""
    at = {}
    for a, b, kind in spans:
        for k in range(a, b):
            if at.get(k) != "find":
                at[k] = kind
    return at


if __name__ == "__main__":
    run(screenshots=True)
