"""The viewer page in the real quorvel window under Xvfb, driven through WebKitWebDriver
the way a user drives it: clicks, typed keys, the file dialogs answered through the
program's test seam and its error boxes read as alerts, on real files and the real engine.

usage: page_test.py PATH/TO/quorvel SCREENSHOT_DIR
(ctest runs it; see CMakeLists.txt beside it). Screenshots of the main states are written
to SCREENSHOT_DIR: page-empty.png, page-file-open.png, page-filtered.png, page-tailing.png.
"""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Window, WebDriverError, invoke  # noqa: E402
from window_case import (ENV, KEY, Page, WindowCase, binary, iso_lines, run,  # noqa: E402
                         write_lines)

# Where the regions sit, for the layout case.
LAYOUT = """(() => {
  const box = (sel) => document.querySelector(sel).getBoundingClientRect();
  const info = document.getElementById('file-info');
  return {controls: box('.controls').height, list: box('#list').height,
          list_bottom: box('#list').bottom, status_top: box('.statusbar').top,
          chips: box('#chips').height, open_w: box('#open-btn').width,
          info_cut: info.scrollWidth > info.clientWidth, info_h: box('#file-info').height,
          controls_right: box('.controls').right, width: innerWidth};
})()"""


# What the style sheet makes of the page once a file is open, an include and an exclude
# chip are shown and the case toggle is pressed: selector, property, computed value.
STYLES = [
    (".lrow", "height", "22px"),
    (".lrow:nth-child(1)", "backgroundColor", "rgb(251, 247, 239)"),
    (".lrow:nth-child(2)", "backgroundColor", "rgba(0, 0, 0, 0)"),
    (".ln", "width", "64px"),
    (".ln", "color", "rgb(179, 168, 146)"),
    ("#list", "backgroundColor", "rgb(255, 253, 249)"),
    ("#list", "overflowY", "scroll"),
    (".chip:not(.exclude)", "color", "rgb(154, 107, 52)"),
    (".chip.exclude", "color", "rgb(179, 64, 31)"),
    (".chip.exclude", "backgroundColor", "rgb(251, 238, 230)"),
    ("#toggle-case", "color", "rgb(196, 96, 47)"),
    ("#toggle-case", "backgroundColor", "rgb(243, 234, 217)"),
    ("#toggle-regex", "color", "rgb(111, 103, 92)"),
    ("#empty-open", "backgroundColor", "rgb(196, 96, 47)"),  # not under the pointer
    ("#tail-pane", "backgroundColor", "rgb(33, 29, 23)"),
    ("#tail-pane", "height", "200px"),
    (".statusbar", "backgroundColor", "rgb(247, 241, 231)"),
]


class StartUp(unittest.TestCase):
    """Each case is its own program start."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def test_start_up_state(self):
        with Window(binary(), extra_env=ENV) as d:
            page = Page(d)
            state = page.state()
            self.assertEqual(state["hidden"], {"filterbar": True, "viewer": True, "empty": False,
                                               "tail-pane": True})
            self.assertEqual((state["left"], state["right"], state["info"]),
                             ("Ready", "", "No file open"))
            self.assertEqual((state["case"], state["regex"], state["tail"], state["kind"]),
                             ("false", "false", "false", "include"))
            seen = d.execute("""
                const shown = (e) => e.getClientRects().length > 0;
                return {title: document.title, lang: document.documentElement.lang,
                        header: shown(document.querySelector('.topbar')),
                        footer: shown(document.querySelector('.statusbar')),
                        heading: document.querySelector('#empty h1').textContent,
                        open: document.getElementById('empty-open').textContent,
                        scrolls: document.scrollingElement.scrollHeight > innerHeight};
            """)
            self.assertEqual(seen, {"title": "Quorvel", "lang": "en", "header": True,
                                    "footer": True, "heading": "Open a log file",
                                    "open": "Open log…", "scrolls": False})
            # No file: the list's keys do nothing and nothing is asked of the engine.
            page.press("End", "PageDown")
            self.assertEqual(d.execute("return quorvelList.stats().fetches"), 0)
            self.assertEqual(page.state()["left"], "Ready")
            page.screenshot("page-empty.png")

    def test_file_on_the_command_line_opens_at_start_up(self):
        log = write_lines(os.path.join(self.tmp.name, "named.log"), iso_lines(40))
        with Window(binary(), args=("--automation", log), extra_env=ENV) as d:
            page = Page(d)
            page.wait_left("indexed in ")
            page.wait_rows()
            state = page.state()
            self.assertEqual(state["hidden"]["empty"], True)
            self.assertEqual(state["info_bold"], "named.log")
            self.assertEqual(state["rows"][0], ["1", "2026-07-27T01:00:00Z line 0"])
            self.assertEqual(state["right"], "line 1 of 40")

    def test_failing_file_on_the_command_line_shows_its_error(self):
        missing = os.path.join(self.tmp.name, "missing.log")
        with Window(binary(), args=("--automation", missing), extra_env=ENV, wait_ready=False) as d:
            page = Page(d)
            text = page.alert()
            self.assertTrue(text.startswith(f"cannot open {missing}: "), text)
            state = page.state()
            self.assertEqual((state["left"], state["hidden"]["empty"],
                              state["hidden"]["filterbar"]), ("Ready", False, True))


class Viewer(WindowCase):
    """One window for the cases below; each opens the file it needs first."""

    @classmethod
    def make_files(cls):
        join = cls.join
        levels = ["INFO", "ERROR", "WARN", "INFO", "error"]
        cls.stamped = write_lines(join("app.log"), [
            f"2026-07-27T{1 + i // 1200:02d}:{i // 20 % 60:02d}:{i * 3 % 60:02d}Z "
            f"{levels[i % 5]} request {i}" for i in range(3000)])
        cls.plain = write_lines(join("plain.txt"), [f"plain {i}" for i in range(10)])
        cls.million = write_lines(join("million.log"), (f"row {i}" for i in range(1_000_000)))

    def setUp(self):
        # A case that failed with an error box open must not leave it for the next one.
        try:
            self.d.cmd("POST", "/alert/dismiss", {})
        except WebDriverError:
            pass
        self.page.set_pressed("tail-btn", False)

    def engine_count(self, from_text, to_text, rules=()):
        """What the engine makes of a range, asked directly: the page must show the same."""
        got = invoke(self.d, "apply_view", {"rules": list(rules), "from": from_text, "to": to_text})
        self.assertEqual(got[0], "ok", got)
        return got[1]["lines"]

    def stamped_lines(self):
        with open(self.stamped, encoding="utf-8") as f:
            return f.read().splitlines()

    def test_open_shows_the_file_and_its_first_rows(self):
        cases = [
            (self.stamped, "app.log — 0.1 MB · 3,000 lines · ISO-8601 timestamps (IIS / RFC5424 /"
                           " general) · 2026-07-27 01:00:00 → 2026-07-27 03:29:57 UTC",
             "line 1 of 3,000", ["1", "2026-07-27T01:00:00Z INFO request 0"]),
            (self.plain, "plain.txt — 0.0 MB · 10 lines · unknown (no timestamps detected)", "line 1 of 10",
             ["1", "plain 0"]),
        ]
        for path, info, right, first_row in cases:
            with self.subTest(path=os.path.basename(path)):
                self.page.open(path)
                state = self.page.state()
                self.assertEqual(state["info"], info)
                self.assertEqual(state["info_bold"], os.path.basename(path))
                self.assertRegex(state["left"], r"^indexed in \d+ ms$")
                self.assertEqual(state["right"], right)
                self.assertEqual(state["rows"][0], first_row)
                self.assertEqual(state["hidden"], {"filterbar": False, "viewer": False,
                                                   "empty": True, "tail-pane": True})
        self.page.open(self.stamped)
        self.page.screenshot("page-file-open.png")

    def test_cancelled_dialogs_and_a_failed_open_change_nothing(self):
        self.page.open(self.plain)
        before = self.page.state()
        for button, kind in (("open-btn", "open"), ("export-btn", "save")):
            with self.subTest(button=button):
                self.page.click(button)
                self.page.dialog(None, kind)
                self.page.settle()
                self.assertEqual(self.page.state(), before)
        # A directory cannot be opened: the error box, "Ready", and the file stays.
        self.page.click("open-btn")
        self.page.dialog(self.tmp.name)
        self.assertEqual(self.page.alert(),
                         f"cannot open {self.tmp.name}: Is a directory (os error 21)")
        after = self.page.state()
        self.assertEqual((after["left"], after["right"]), ("Ready", ""))
        self.assertEqual((after["info"], after["rows"]), (before["info"], before["rows"]))

    def test_second_open_resets_rules_and_range_and_keeps_toggles(self):
        self.page.open(self.stamped)
        self.page.add_rule("request", exclude=True, regex=True, ignore_case=True)
        self.page.wait_left("0 matching")
        self.page.set_field("range-from", "2026-07-27 01:00")
        self.page.click("tail-btn")
        self.page.wait_left("Tailing")
        self.page.open(self.plain)
        state = self.page.state()
        self.assertEqual((state["chips"], state["from"], state["to"]), ([], "", ""))
        self.assertEqual((state["kind"], state["regex"], state["case"]),
                         ("exclude", "true", "true"))
        self.assertEqual((state["tail"], state["hidden"]["tail-pane"]), ("false", True))
        self.assertRegex(state["left"], r"^indexed in \d+ ms$")  # no "Tail stopped"
        self.assertEqual(state["rows"][0], ["1", "plain 0"])

    def test_chips_for_every_flag_combination(self):
        self.page.open(self.stamped)
        cases = [  # exclude, regex, ignore_case, class, text
            (False, False, False, "chip", "+ a "),
            (False, False, True, "chip", "+ a  (Aa) "),
            (False, True, False, "chip", "+ a  ( .* ) "),
            (False, True, True, "chip", "+ a  ( .* )  (Aa) "),
            (True, False, False, "chip exclude", "\u2212 a "),
            (True, False, True, "chip exclude", "\u2212 a  (Aa) "),
            (True, True, False, "chip exclude", "\u2212 a  ( .* ) "),
            (True, True, True, "chip exclude", "\u2212 a  ( .* )  (Aa) "),
        ]
        for n, (exclude, regex, ignore_case, _, _) in enumerate(cases, 1):
            self.page.add_rule("a", exclude, regex, ignore_case)
            self.page.wait("return document.querySelectorAll('.chip').length === arguments[0]", n)
        state = self.page.state()
        self.assertEqual(state["chips"], [[c, t] for *_, c, t in cases])
        self.assertEqual(state["pattern"], "")
        titles = self.d.execute("return Array.from(document.querySelectorAll('.chip button'))"
                                ".map((b) => [b.textContent, b.title])")
        self.assertEqual(titles, [["✕", "Remove filter"]] * len(cases))
        # The rules as sent: "a" included, then excluded, leaves nothing.
        self.page.wait_left("0 matching line(s) in ")

        # Only spaces: nothing added. Surrounding spaces: trimmed.
        self.page.click("clear-btn")
        self.page.wait_left("full file")
        self.page.add_rule("   ")
        self.assertEqual(self.page.state()["chips"], [])
        # The next rule's view proves the blank one sent nothing: it would show a chip.
        self.page.add_rule("  ERROR  ")
        self.page.wait_left("600 matching line(s) in ")
        self.assertEqual(self.page.state()["chips"], [["chip", "+ ERROR "]])
        # Removing the last chip applies the view with no rules: the full file.
        self.page.d.execute("document.querySelector('.chip button').click()")
        self.page.wait_left("full file")
        self.page.wait_rows()
        self.assertEqual(self.page.state()["right"], "line 1 of 3,000")

    def test_rules_filter_the_view_and_rows_count_from_one(self):
        lines = self.stamped_lines()
        self.page.open(self.stamped)
        cases = [  # rule, expected lines
            (("ERROR",), [s for s in lines if "ERROR" in s]),
            (("error", False, False, True), [s for s in lines if "error" in s.lower()]),
            (("INFO", True), [s for s in lines if "INFO" not in s]),
            (("request [0-9]*7$", False, True), [s for s in lines if s.endswith("7")]),
        ]
        for rule, expected in cases:
            with self.subTest(rule=rule):
                self.page.click("clear-btn")
                self.page.wait_left("full file")
                self.page.add_rule(*rule)
                left = self.page.wait_left(f"{len(expected):,} matching line(s) in ")
                self.assertRegex(left, r" in \d+ ms$")
                self.page.wait_rows()
                state = self.page.state()
                shown = len(state["rows"])
                self.assertEqual(state["rows"],
                                 [[str(i + 1), t] for i, t in enumerate(expected[:shown])])
                self.assertEqual(state["right"], f"line 1 of {len(expected):,}")
        self.page.screenshot("page-filtered.png")

    def test_invalid_regex_keeps_its_chip_and_the_previous_view(self):
        self.page.open(self.stamped)
        self.page.add_rule("WARN")
        self.page.wait_left("600 matching")
        self.page.wait_rows()
        before = self.page.state()
        self.page.add_rule("(", regex=True)
        self.assertEqual(self.page.alert(), "invalid pattern: (")
        after = self.page.state()
        self.assertEqual((after["left"], after["right"]), ("Ready", ""))
        self.assertEqual(after["chips"], [["chip", "+ WARN "], ["chip", "+ (  ( .* ) "]])
        self.assertEqual(after["rows"], before["rows"])
        # The list still pages through the previous view.
        self.page.press("End")
        self.page.wait_rows()
        self.assertEqual(self.page.state()["rows"][-1][1], self.stamped_lines()[2997])

    def test_time_range_with_enter_in_either_field(self):
        lines = self.stamped_lines()
        self.page.open(self.stamped)
        cases = [  # from, to, the field Enter is pressed in
            ("2026-07-27 02:00", "", "range-from"),
            ("", "2026-07-27 01:30", "range-to"),
            ("2026-07-27 01:10", "2026-07-27 01:20", "range-to"),
        ]
        for from_text, to_text, field in cases:
            with self.subTest(from_text=from_text, to_text=to_text):
                count = self.engine_count(from_text or None, to_text or None)
                self.assertLess(0, count)
                self.assertLess(count, len(lines))
                self.page.click("clear-btn")
                self.page.wait_left("full file")
                self.page.set_field("range-from", from_text)
                self.page.set_field("range-to", to_text)
                self.page.type(field, KEY["Enter"])
                self.page.wait_left(f"{count:,} matching line(s) in ")

        # Texts the engine refuses: its message in the error box, the fields kept.
        for path, from_text in ((self.stamped, "yesterday"), (self.plain, "2026-07-27")):
            with self.subTest(path=os.path.basename(path), from_text=from_text):
                self.page.open(path)
                expected = invoke(self.d, "apply_view",
                                  {"rules": [], "from": from_text, "to": None})
                self.assertEqual(expected[0], "error")
                self.page.open(path)
                self.page.set_field("range-from", from_text)
                self.page.click("apply-btn")
                self.assertEqual(self.page.alert(), expected[1])
                state = self.page.state()
                self.assertEqual((state["left"], state["from"]), ("Ready", from_text))

    def test_export_writes_the_view_and_reports_it(self):
        self.page.open(self.stamped)
        self.page.add_rule("error", ignore_case=True)
        self.page.wait_left("1,200 matching")
        out = os.path.join(self.tmp.name, "slice out.log")
        self.page.click("export-btn")
        shown = self.page.dialog(out, "save")
        self.assertEqual(shown["default_name"], "slice.log")
        self.assertEqual(shown["filters"], [{"name": "Log", "patterns": ["*.log", "*.txt"]}])
        self.page.wait_left("Exported ")
        self.assertEqual(self.page.state()["left"], f"Exported 1,200 line(s) to {out}")
        with open(out, encoding="utf-8") as f:
            self.assertEqual(f.read().splitlines(),
                             [s for s in self.stamped_lines() if "error" in s.lower()])
        # A failed export: the error box, the status unchanged.
        self.page.click("export-btn")
        self.page.dialog(os.path.join(self.tmp.name, "no-such-dir", "x.log"), "save")
        self.assertIn("No such file or directory (os error 2)", self.page.alert())
        self.assertEqual(self.page.state()["left"], f"Exported 1,200 line(s) to {out}")

    def follow(self, log):
        """Starts the tail from the page; the follower takes every line appended once the
        page says it is tailing, which a probe line shows."""
        self.page.click("tail-btn")
        self.page.wait_left("Tailing — new matching lines appear below")
        with open(log, "a") as f:
            f.write("probe\n")
        self.page.wait("return document.getElementById('tail-pane').textContent"
                       ".includes('probe')", what="the probe line in the tail pane")

    def test_tail_pane_keeps_the_last_499_lines(self):
        log = write_lines(os.path.join(self.tmp.name, "tail.log"), ["before"])
        self.page.open(log)
        self.page.add_rule("skip", exclude=True)
        self.page.wait_left("1 matching")
        self.follow(log)
        state = self.page.state()
        self.assertEqual((state["tail"], state["hidden"]["tail-pane"]), ("true", False))
        with open(log, "a") as f:
            f.writelines(f"appended {i} <b>x</b>\nskip {i}\n" for i in range(600))
        pane = self.page.wait(
            "const p = document.getElementById('tail-pane');"
            " return p.textContent.endsWith('appended 599 <b>x</b>\\n')"
            " && p.scrollTop + p.clientHeight >= p.scrollHeight - 1 && p.textContent")
        self.assertEqual(pane.split("\n"), [f"appended {i} <b>x</b>" for i in range(101, 600)] + [""])
        self.page.screenshot("page-tailing.png")
        self.page.click("tail-btn")
        state = self.page.state()
        self.assertEqual((state["left"], state["tail"], state["hidden"]["tail-pane"]),
                         ("Tail stopped", "false", True))

    def test_tail_errors(self):
        self.page.open(self.plain)
        # Reported while not tailing: still shown.
        invoke(self.d, "automation:emit", {"name": "tail-error", "payloads": ["disk gone"]})
        self.page.wait_left("Tail error: disk gone")

        # A chip with an invalid expression: the follower reports it and the tail ends.
        self.page.add_rule("[", regex=True)
        self.assertEqual(self.page.alert(), "invalid pattern: [")
        self.page.click("tail-btn")
        self.page.wait_left("Tail error: invalid pattern: [")
        self.page.settle()  # a late reply to tail_start must not claim the tail runs
        state = self.page.state()
        self.assertEqual((state["left"], state["tail"], state["hidden"]["tail-pane"]),
                         ("Tail error: invalid pattern: [", "false", True))

        # A failed open while tailing leaves the button pressed; pressing it releases it.
        self.page.click("clear-btn")
        self.page.wait_left("full file")
        self.page.click("tail-btn")
        self.page.wait_left("Tailing")
        self.page.click("open-btn")
        self.page.dialog(os.path.join(self.tmp.name, "gone.log"))
        self.page.alert()
        state = self.page.state()
        self.assertEqual((state["tail"], state["hidden"]["tail-pane"]), ("true", False))
        self.page.click("tail-btn")
        state = self.page.state()
        self.assertEqual((state["left"], state["tail"], state["hidden"]["tail-pane"]),
                         ("Tail stopped", "false", True))

    def test_markup_from_the_file_stays_text(self):
        hostile = ["<img src=x onerror=\"window.__ran = 1\">",
                   "</div><script>window.__ran = 2</script>",
                   "<b>bold</b> &amp; <style>body{display:none}</style>"]
        name = "<img src=x onerror=window.__ran=3>.log"
        log = write_lines(os.path.join(self.tmp.name, name), hostile)
        self.page.open(log)
        state = self.page.state()
        self.assertEqual(state["info_bold"], name)
        self.assertEqual([r[1] for r in state["rows"]], hostile)
        self.follow(log)
        with open(log, "a") as f:
            f.writelines(line + "\n" for line in hostile)
        self.page.wait("return document.getElementById('tail-pane').textContent"
                       ".endsWith(arguments[0])", hostile[-1] + "\n")
        # An error text that quotes a pattern with markup.
        self.page.add_rule("<img src=x onerror=window.__ran=4>(", regex=True)
        self.assertEqual(self.page.alert(), "invalid pattern: <img src=x onerror=window.__ran=4>(")
        self.page.settle()
        elements = self.d.execute(
            "return [window.__ran === undefined,"
            " document.querySelectorAll('#rows *:not(.lrow):not(.ln), #tail-pane *, #file-info"
            " *:not(b), #chips img, #chips script').length,"
            " document.body.getClientRects().length > 0]")
        self.assertEqual(elements, [True, 0, True])

    def test_list_keys_scroll_bar_and_wheel_on_a_million_lines(self):
        self.page.open(self.million)
        d = self.d
        self.assertEqual(d.execute("return document.getElementById('spacer').offsetHeight"),
                         6_000_000)

        def shown():
            self.page.wait_rows()
            state = self.page.state()
            rows = state["rows"]
            self.assertLessEqual(len(rows), d.execute("return quorvelList.visibleRows"))
            first = int(rows[0][0].replace(",", ""))
            self.assertEqual(rows[0][1], f"row {first - 1}")
            self.assertEqual(state["right"], f"line {first:,} of 1,000,000")
            return first

        greatest = d.execute("return quorvelList.greatestPos")
        step = d.execute("return quorvelList.visibleRows") - 2
        self.page.press("End")
        self.assertEqual(shown(), greatest + 1)
        self.assertEqual(self.page.state()["rows"][-1], ["1,000,000", "row 999999"])
        self.page.press("Home")
        self.assertEqual(shown(), 1)
        keys = [("PageDown", 1 + step), ("PageDown", 1 + 2 * step), ("ArrowDown", 2 + 2 * step),
                ("ArrowUp", 1 + 2 * step), ("PageUp", 1 + step), ("ArrowUp", step),
                ("PageUp", 1)]
        for key, first in keys:
            with self.subTest(key=key):
                self.page.press(key)
                self.assertEqual(shown(), first)

        # Dragging the scroll bar to the bottom shows the last lines.
        d.execute("const l = document.getElementById('list'); l.scrollTop = l.scrollHeight")
        self.page.wait("return quorvelList.pos === quorvelList.greatestPos")
        self.assertEqual(shown(), greatest + 1)
        rows = self.page.state()["rows"]
        self.assertIn(["1,000,000", "row 999999"], rows)
        # A drag that comes before the frame after the list's own move is not lost.
        self.page.press("Home")
        shown()
        d.execute("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowDown'}));"
                  " const l = document.getElementById('list'); l.scrollTop = l.scrollHeight")
        self.page.wait("return quorvelList.pos === quorvelList.greatestPos")
        self.assertEqual(shown(), greatest + 1)
        # Half way down the bar is half way through the view.
        d.execute("const l = document.getElementById('list');"
                  " l.scrollTop = (l.scrollHeight - l.clientHeight) / 2")
        self.page.wait("return Math.abs(quorvelList.pos - quorvelList.greatestPos / 2) < 1")
        shown()
        # A far jump draws "…" rows at once; they fill in as their page arrives.
        loading = d.execute("const l = document.getElementById('list');"
                            " l.scrollTop = l.scrollHeight / 3; l.dispatchEvent(new Event('scroll'));"
                            " return Array.from(document.querySelectorAll('.lrow'),"
                            " (r) => r.lastChild.data)")
        self.assertEqual(set(loading), {"…"})
        shown()
        # The wheel moves by its pixels over the row height, clamped at the top.
        self.page.press("Home")
        d.execute("document.getElementById('list').dispatchEvent(new WheelEvent('wheel',"
                  " {deltaY: 110, cancelable: true}))")
        self.assertEqual(shown(), 6)
        d.execute("document.getElementById('list').dispatchEvent(new WheelEvent('wheel',"
                  " {deltaY: -1000, cancelable: true}))")
        self.assertEqual(shown(), 1)

        # Home and End typed in the pattern field move the list, not the text cursor.
        self.page.type("rule-input", "abc")
        d.execute("document.getElementById('rule-input').setSelectionRange(1, 1)")
        self.page.type("rule-input", KEY["End"])
        self.assertEqual(shown(), greatest + 1)
        self.page.type("rule-input", KEY["Home"])
        self.assertEqual(shown(), 1)
        self.assertEqual(d.execute("const i = document.getElementById('rule-input');"
                                   " return [i.value, i.selectionStart]"), ["abc", 1])
        self.page.set_field("rule-input", "")
        self.assertEqual(d.execute("return quorvelList.stats().fetchesOfHeldPages"), 0)

    def test_cache_keeps_the_24_pages_nearest_the_position(self):
        self.page.open(self.million)
        # Visits the middle of pages 0 to 29, one after the other, each one drawn in full.
        for page in range(30):
            self.d.execute(
                "const l = document.getElementById('list');"
                " const line = arguments[0] * 512 + 200;"
                " l.scrollTop = line / quorvelList.greatestPos * (l.scrollHeight - l.clientHeight)",
                page)
            self.page.wait("return Math.floor(quorvelList.pos / 512) === arguments[0]", page)
            self.page.wait_rows()
        self.assertEqual(sorted(self.d.execute("return quorvelList.cachedPages")),
                         list(range(6, 30)))

    def test_styles_key_on_the_state(self):
        self.page.open(self.stamped)
        self.page.set_pressed("tail-btn", False)
        self.page.add_rule("INFO")
        self.page.add_rule("request 1", exclude=True, ignore_case=True)
        self.page.wait("return document.querySelectorAll('.chip').length === 2"
                       " && / matching line/.test(document.getElementById('status-left').textContent)")
        self.page.wait_rows()
        got = self.d.execute(
            "const style = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];"
            " return arguments[0].map(([sel, prop]) => style(sel, prop))",
            [[sel, prop] for sel, prop, _ in STYLES])
        for (sel, prop, want), value in zip(STYLES, got):
            with self.subTest(sel=sel, prop=prop):
                self.assertEqual(value, want)

    def test_short_and_empty_views(self):
        self.page.open(self.plain)
        self.page.press("End", "PageDown", "ArrowDown")
        state = self.page.state()
        self.assertEqual([r[0] for r in state["rows"]], [str(i) for i in range(1, 11)])
        self.assertEqual(state["right"], "line 1 of 10")
        self.assertEqual(self.d.execute("return [quorvelList.pos, quorvelList.greatestPos]"),
                         [0, 0])
        self.page.add_rule("nothing matches this")
        self.page.wait_left("0 matching line(s) in ")
        self.page.settle()
        state = self.page.state()
        self.assertEqual((state["rows"], state["right"]), ([], ""))

    def test_status_counts_in_the_locale(self):
        log = os.path.join(self.tmp.name, "many.log")
        with open(log, "w") as f:
            f.write("x\n" * 1_234_567)
        self.page.open(log)
        self.assertEqual(self.page.state()["right"], "line 1 of 1,234,567")

    def test_pages_of_an_older_view_are_not_shown(self):
        log = write_lines(os.path.join(self.tmp.name, "old-new.log"),
                          (f"{'keep' if i % 1000 == 0 else 'drop'} {i}" for i in range(300_000)))
        self.page.open(log)
        for attempt in range(5):
            with self.subTest(attempt=attempt):
                # Far pages of the full view are asked for, and the view changes while
                # they are on their way.
                self.page.click("clear-btn")
                self.page.wait_left("full file")
                self.d.execute("""
                    const list = document.getElementById('list');
                    list.scrollTop = list.scrollHeight * (0.2 + 0.15 * arguments[0]);
                    const input = document.getElementById('rule-input');
                    input.value = 'keep';
                    input.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'}));
                """, attempt)
                self.page.wait_left("300 matching")
                self.page.wait_rows()
                rows = self.page.state()["rows"]
                self.assertEqual(rows[:3], [["1", "keep 0"], ["2", "keep 1000"],
                                            ["3", "keep 2000"]])
                self.assertTrue(all(r[1].startswith("keep") for r in rows), rows)

    def test_layout_narrow_window_long_names_and_selection(self):
        long_name = "a-very-long-file-name-" + "x" * 180 + ".log"
        self.page.open(write_lines(os.path.join(self.tmp.name, long_name), iso_lines(5)))
        self.page.click("clear-btn")
        wide = self.d.execute("return " + LAYOUT)
        self.d.cmd("POST", "/window/rect", {"width": 920, "height": 600})
        try:
            narrow = self.page.wait(f"const r = {LAYOUT}; return r.width === 920 && r",
                                    what="the narrow window")
        finally:
            self.d.cmd("POST", "/window/rect", {"width": 1180, "height": 760})
        # The controls wrap onto more lines and none sticks out; the list keeps the rest.
        self.assertGreater(narrow["controls"], 60)
        self.assertGreaterEqual(narrow["controls"], wide["controls"])
        self.assertLessEqual(narrow["controls_right"], 920)
        self.assertEqual(narrow["chips"], 0)
        self.assertTrue(narrow["info_cut"] and wide["info_cut"])
        self.assertLess(narrow["info_h"], 20)
        self.assertEqual(narrow["open_w"], wide["open_w"])
        self.assertGreater(narrow["list"], 3 * 22)
        self.assertLessEqual(narrow["list_bottom"], narrow["status_top"])
        selectable = self.d.execute("""
            const sel = (e) => getComputedStyle(e).webkitUserSelect || getComputedStyle(e).userSelect;
            const $ = (s) => document.querySelector(s);
            return [sel($('.lrow')), sel($('#tail-pane')), sel($('#rule-input')),
                    sel($('.ln')), sel($('#apply-btn')), sel($('.range')), sel($('.fileinfo'))];
        """)
        self.assertEqual([s != "none" for s in selectable],
                         [True, True, True, False, False, False, False])

    def test_keyboard_alone_opens_filters_exports_and_tails(self):
        d = self.d
        d.execute("document.activeElement.blur()")

        def tab_to(element_id):
            for _ in range(40):
                if d.execute("return document.activeElement.id") == element_id:
                    return
                self.page.press("Tab")
            self.fail(f"Tab never reached #{element_id}")

        tab_to("open-btn")
        self.page.press("Enter")
        self.page.dialog(self.stamped)
        self.page.wait_left("indexed in ")
        tab_to("rule-input")
        d.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": [
            a for ch in "WARN" for a in ({"type": "keyDown", "value": ch},
                                         {"type": "keyUp", "value": ch})]}]})
        self.page.press("Enter")
        self.page.wait_left("600 matching")
        warn = [{"pattern": "WARN", "exclude": False, "regex": False, "ignore_case": False}]
        count = self.engine_count(None, "2026-07-27 01:30", warn)
        self.page.set_field("range-to", "2026-07-27 01:30")
        tab_to("apply-btn")
        self.page.press("Enter")
        self.page.wait_left(f"{count:,} matching")
        tab_to("export-btn")
        self.page.press("Enter")
        out = os.path.join(self.tmp.name, "keyboard.log")
        self.page.dialog(out, "save")
        self.page.wait_left(f"Exported {count:,} line(s) to {out}")
        tab_to("tail-btn")
        self.page.press("Enter")
        self.page.wait_left("Tailing")
        self.page.press("Enter")
        self.page.wait_left("Tail stopped")


if __name__ == "__main__":
    run(screenshots=True)
