"""Commands that change the engine's state take effect and reply in the order the page
called them, and the page ends up showing exactly what the engine holds, even when a
slow command is overtaken by a quick one called after it.

usage: command_order_test.py PATH/TO/quorvel (ctest runs it; see CMakeLists.txt beside it)
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_case import WindowCase, run, write_lines  # noqa: E402
from webdriver import invoke  # noqa: E402


WHOLE_FILE_EXPORT = ("apply a filter or time range first \u2014 exporting the whole "
                     "unfiltered file would just be a copy")

# The page as the user sees it, and the list's own idea of its length.
SHOWN = """
const $ = (id) => document.getElementById(id);
return {
  name: ($('file-info').querySelector('b') || {}).textContent,
  chips: $('chips').children.length,
  left: $('status-left').textContent,
  lines: quorvelList.viewLines,
  rows: Array.from($('rows').children).map(
      (r) => r.textContent.slice(r.firstChild.textContent.length)),
};
"""

# Types a rule into the pattern field and presses Enter, all within one script, so that
# what follows it in the same script happens while the filter is still running.
ADD_RULE = """
const input = document.getElementById('rule-input');
input.value = arguments[0];
input.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'}));
"""


class CommandOrder(WindowCase):
    @classmethod
    def make_files(cls):
        join = cls.join
        # Long lines with digits far apart: the filter below takes about a second on it.
        filler = "x" * 60
        cls.big = write_lines(join("big.log"), (
            f"2026-07-27T01:{i // 60 % 60:02d}:{i % 60:02d}Z {i % 10} {filler} {i % 7} "
            f"{filler} {'Q' if i % 1000 == 0 else 'R'}" for i in range(200_000)))
        cls.small = write_lines(join("small.log"), [f"small {i}" for i in range(12)])
        cls.stamped = write_lines(join("app.log"), [
            f"2026-07-27T01:{i // 60 % 60:02d}:{i % 60:02d}Z request {i}" for i in range(3000)])

    def assert_page_shows_the_engine(self, name, lines, filtered):
        shown = self.d.execute(SHOWN)
        self.assertEqual(shown["name"], name, shown)
        self.assertEqual(shown["lines"], lines, shown)
        fetched = invoke(self.d, "fetch_lines", {"start": 0, "count": len(shown["rows"]) + 1})
        self.assertEqual(fetched[0], "ok", fetched)
        self.assertEqual(fetched[1][:len(shown["rows"])], shown["rows"])
        if lines > 0:
            last = invoke(self.d, "fetch_lines", {"start": lines - 1, "count": 2})
            self.assertEqual(len(last[1]), 1, f"the engine's view is not {lines} lines long")
        exported = invoke(self.d, "export_view", {"out": os.path.join(self.tmp.name, "x.log")})
        if filtered:
            self.assertEqual(exported, ["ok", lines])
        else:
            self.assertEqual(exported[:2], ["error", WHOLE_FILE_EXPORT])
        return shown

    def test_a_file_opened_during_a_long_filter_replaces_it(self):
        # Fault: the filter's reply came after the open's and the page showed millions of
        # blank rows of the old file under the new file's name.
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                self.page.open(self.big)
                self.page.set_pressed("toggle-regex", True)
                self.d.execute(ADD_RULE, r"\d.{40}\d.{40}Q")
                self.page.click("open-btn")
                self.page.dialog(self.small)
                self.page.settle()
                shown = self.assert_page_shows_the_engine("small.log", 12, filtered=False)
                self.assertEqual(shown["chips"], 0)
                self.assertEqual(shown["rows"], [f"small {i}" for i in range(12)])
                self.page.set_pressed("toggle-regex", False)

    def test_reads_of_the_current_view_go_on_during_a_long_filter(self):
        self.page.open(self.big)
        order = self.d.execute_async("""
            const done = arguments[arguments.length - 1];
            const order = [];
            const rules = [{pattern: arguments[0], exclude: false, regex: true, ignore_case: false}];
            const filter = quorvel.invoke('apply_view', {rules}).then(() => order.push('filter'));
            const read = quorvel.invoke('fetch_lines', {start: 1000, count: 1})
                .then((lines) => order.push(lines[0]));
            Promise.all([filter, read]).then(() => done(order));
        """, r"\d.{40}\d.{40}Q", timeout=120)
        with open(self.big, encoding="utf-8") as f:
            line_1000 = f.read().splitlines()[1000]
        self.assertEqual(order, [line_1000, "filter"])

    def test_removing_a_chip_while_its_rule_compiles_leaves_the_whole_file(self):
        # Fault: the view of the rule, which took long to compile, was stored after the
        # view without it, so the page showed no chips over a filtered engine view.
        slow = "|".join(f"zq{i}x{i * 7919 % 100000}" for i in range(20000)) + r"|request 4\d$"
        self.page.open(self.stamped)
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                self.page.set_pressed("toggle-regex", True)
                self.page.set_pressed("toggle-case", True)
                self.d.execute(ADD_RULE + """
                    setTimeout(() => document.querySelector('#chips .chip button').click(), 30);
                """, slow)
                self.page.settle()
                shown = self.assert_page_shows_the_engine("app.log", 3000, filtered=False)
                self.assertEqual((shown["chips"], shown["left"]), (0, "full file"))


if __name__ == "__main__":
    run()
