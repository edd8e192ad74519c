"""The log's shape over time and long work in the real window: the timeline strip (hover,
click, drag to a range), the note when time goes backwards, the progress bar with Stop,
and a file that grows, shrinks or is replaced under the program, on real files, a real
writer and the real engine.

usage: shape_test.py PATH/TO/quorvel SCREENSHOT_DIR (ctest runs it; see CMakeLists.txt)
Screenshots: shape-timeline.png, shape-timeline-filtered.png, shape-progress.png,
shape-notice.png.
"""
import os
import random
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_case import WindowCase, run, write_lines  # noqa: E402
from webdriver import invoke  # noqa: E402



def stamp(second):
    return f"2026-07-27T{second // 3600:02d}:{second // 60 % 60:02d}:{second % 60:02d}Z"


class Shape(WindowCase):
    @classmethod
    def make_files(cls):
        join = cls.join
        # Two hours, busier in the second: one line every 4 s, then one every second.
        seconds = [3600 + s for s in range(0, 3600, 4)] + [7200 + s for s in range(3600)]
        cls.stamped_errors = len(range(0, len(seconds), 7))
        cls.stamped = write_lines(join("shape.log"), [
            f"{stamp(s)} {'ERROR' if i % 7 == 0 else 'INFO'} event {i}"
            for i, s in enumerate(seconds)])
        runs = [range(3600, 5400, 10), range(1800, 3600, 10), range(5400, 7200, 10)]
        cls.unsorted = write_lines(join("rotated.log"), [f"{stamp(s)} line {s}" for r in runs
                                                         for s in r])
        cls.plain = write_lines(join("plain.txt"), [f"plain {i}" for i in range(20)])
        # Random words, on which the slow rule below takes seconds (its automaton cannot be
        # kept small, and it has no word the filter could look for first).
        words = ("alpha beta gamma delta epsilon zeta theta iota kappa lambda omicron sigma "
                 "upsilon omega query request").split()
        rng = random.Random(3)
        cls.slow_lines = [f"{stamp(3600 + i // 100)} " + " ".join(rng.choice(words) for _ in range(12))
                          for i in range(40_000)]
        cls.big = write_lines(join("words.log"), cls.slow_lines)

    def strip(self):
        return self.d.execute("""
            const strip = document.getElementById('timeline');
            const box = document.getElementById('timeline-canvas').getBoundingClientRect();
            return {hidden: strip.hidden, intervals: Number(strip.dataset.intervals || 0),
                    left: box.left, top: box.top, width: box.width, height: box.height,
                    note: document.getElementById('range-note').hidden ? null
                          : document.getElementById('range-note').textContent};
        """)

    def wait_strip(self):
        return self.page.wait("const s = document.getElementById('timeline');"
                              " return !s.hidden && Number(s.dataset.intervals || 0) > 0",
                              what="the timeline")

    def pointer(self, *steps):
        """Pointer actions on the canvas: ("move", x) / ("down",) / ("up",), x from its left."""
        box = self.strip()
        actions = []
        for step in steps:
            if step[0] == "move":
                actions.append({"type": "pointerMove", "origin": "viewport",
                                "x": int(box["left"] + step[1]), "y": int(box["top"] + box["height"] / 2)})
            else:
                actions.append({"type": f"pointer{step[0].capitalize()}", "button": 0})
        self.d.cmd("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse",
                                                     "parameters": {"pointerType": "mouse"},
                                                     "actions": actions}]})

    def test_the_strip_draws_the_file_and_a_drag_sets_the_range(self):
        self.page.open(self.stamped)
        self.wait_strip()
        shown = self.strip()
        self.assertGreaterEqual(shown["intervals"], 200)
        self.assertIsNone(shown["note"])
        self.page.screenshot("shape-timeline.png")
        # Hovering tells the interval and its counts.
        self.pointer(("move", shown["width"] * 0.75))
        tip = self.page.wait("const t = document.getElementById('timeline-tip');"
                             " return !t.hidden && t.textContent", what="the tip")
        self.assertRegex(tip, r"^2026-07-27 \d\d:\d\d:\d\d – 2026-07-27 \d\d:\d\d:\d\d UTC · [\d,]+ lines$")
        # A drag over the second quarter: From and To take its bounds and apply them.
        self.pointer(("move", shown["width"] * 0.30), ("down",), ("move", shown["width"] * 0.45),
                     ("up",))
        self.page.wait_left("")
        left = self.page.wait("const t = document.getElementById('status-left').textContent;"
                              " return / matching line/.test(t) && t", what="the range applied")
        state = self.page.state()
        self.assertRegex(state["from"], r"^2026-07-27 \d\d:\d\d:\d\d$")
        self.assertRegex(state["to"], r"^2026-07-27 \d\d:\d\d:\d\d$")
        self.assertLess(state["from"], state["to"])
        expected = invoke(self.d, "apply_view", {"rules": [], "from": state["from"], "to": state["to"]})
        self.assertTrue(left.startswith(f"{expected[1]['lines']:,} matching"), (left, expected))
        # The view's lines over the file's: the engine's own counts.
        self.page.click("clear-btn")
        self.page.wait_left("full file")
        self.page.add_rule("ERROR")
        self.page.wait_left(f"{self.stamped_errors:,} matching")
        self.wait_strip()
        self.page.screenshot("shape-timeline-filtered.png")
        counts = invoke(self.d, "timeline", {"buckets": shown["intervals"]})[1]
        self.assertEqual(sum(counts["view"]), self.d.execute("return quorvelList.viewLines"))
        # A click goes to the first line of its interval.
        self.pointer(("move", shown["width"] * 0.9), ("down",), ("up",))
        focused = self.page.wait("return quorvelList.focused >= 0 && quorvelList.focused",
                                 what="a line focused")
        self.assertGreater(focused, 0)

    def test_time_out_of_order_is_said_and_a_file_without_times_has_no_strip(self):
        self.page.open(self.unsorted)
        self.wait_strip()
        self.assertEqual(self.strip()["note"], "not in time order: time ranges may miss lines")
        self.page.open(self.plain)
        self.page.settle()
        shown = self.strip()
        self.assertTrue(shown["hidden"])
        self.assertIsNone(shown["note"])

    def test_a_long_filter_shows_progress_and_stops(self):
        self.page.open(self.big)
        kept = sum("kappa" in line for line in self.slow_lines)
        self.page.add_rule("kappa")
        self.page.wait_left(f"{kept:,} matching")
        self.page.wait_rows()
        before = self.page.state()
        for how in ("button", "Escape"):
            with self.subTest(how=how):
                self.page.set_pressed("toggle-regex", True)
                self.d.execute("""
                    const input = document.getElementById('rule-input');
                    input.value = arguments[0];
                    input.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'}));
                """, r"(a|e).{25}(o|u).{25}q")
                self.page.wait("return !document.getElementById('progress').hidden",
                               what="the progress bar")
                text = self.d.execute("return document.getElementById('progress-text').textContent")
                self.assertRegex(text, r"^Filtering \d+%$")
                if how == "button":
                    self.page.screenshot("shape-progress.png")
                    self.page.click("stop-btn")
                else:
                    self.d.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": [
                        {"type": "keyDown", "value": "\ue00c"}, {"type": "keyUp", "value": "\ue00c"}]}]})
                self.page.wait_left("Stopped: the view before stays")
                self.page.wait_rows()
                after = self.page.state()
                self.assertTrue(self.d.execute("return document.getElementById('progress').hidden"))
                self.assertEqual((after["chips"], after["rows"]), (before["chips"], before["rows"]))
                self.assertEqual(self.d.execute("return quorvelList.viewLines"), kept)
                # The engine kept its view too.
                fetched = invoke(self.d, "fetch_lines", {"start": 0, "count": 2})[1]
                self.assertEqual(fetched, [r[1] for r in before["rows"][:2]])
                self.page.set_pressed("toggle-regex", False)

    def bar(self):
        return self.d.execute("""
            const bar = document.getElementById('change-bar');
            const shown = (id) => !document.getElementById(id).hidden;
            return {hidden: bar.hidden, kind: bar.dataset.kind || null,
                    text: document.getElementById('change-text').textContent,
                    take: shown('change-take'), reload: shown('change-reload')};
        """)

    def test_a_growing_file_offers_its_lines_and_follow_keeps_up(self):
        log = write_lines(os.path.join(self.tmp.name, "growing.log"),
                          [f"{stamp(3600 + i)} {'keep' if i % 2 else 'drop'} {i}" for i in range(100)])
        self.page.open(log)
        self.page.add_rule("keep")
        self.page.wait_left("50 matching")
        with open(log, "a") as f:
            f.writelines(f"{stamp(3700 + i)} {'keep' if i % 2 else 'drop'} late {i}\n" for i in range(6))
            f.write(f"{stamp(3800)} keep partial, no line feed yet")
        self.page.wait("return document.getElementById('change-text').textContent === '6 new lines'",
                       what="the notice")
        self.page.click("change-take")
        self.page.wait("return quorvelList.viewLines === 53", what="the view to grow")
        self.assertIn("106 lines", self.page.state()["info"])
        self.assertTrue(self.bar()["hidden"])
        # The engine holds what applying the rule to the grown file gives.
        fetched = invoke(self.d, "fetch_lines", {"start": 50, "count": 5})[1]
        self.assertEqual(fetched, [f"{stamp(3700 + i)} keep late {i}" for i in (1, 3, 5)])
        # Follow: a writer appends while the list stays at its end.
        with open(log, "a") as f:
            f.write("\n")  # the partial line ends
        self.page.wait("return document.getElementById('change-text').textContent === '1 new line'",
                       what="the notice")
        self.page.click("follow-btn")
        self.page.press("End")
        writer = threading.Thread(target=append_slowly, args=(log, 40))
        writer.start()
        writer.join()
        self.page.wait("return quorvelList.viewLines === 54 + 20", what="the view to follow")
        self.page.wait("return quorvelList.pos === quorvelList.greatestPos", what="the end")
        self.page.wait_rows()
        self.assertEqual(self.page.state()["rows"][-1][1], f"{stamp(3900 + 39)} keep written 39")
        self.page.set_pressed("follow-btn", False)

    def test_a_truncated_or_replaced_file_shows_a_notice_and_reloads(self):
        log = write_lines(os.path.join(self.tmp.name, "rotating.log"),
                          [f"{stamp(3600 + i)} keep {i}" for i in range(40)])
        for change, said in (("truncated", "The log was truncated"),
                             ("replaced", "The log was replaced by another file")):
            with self.subTest(change=change):
                self.page.open(log)
                self.page.add_rule("keep")
                self.page.wait_left("40 matching")
                self.page.wait_rows()
                before = self.page.state()["rows"]
                if change == "truncated":
                    os.truncate(log, 0)
                else:
                    fresh = write_lines(log + ".new", [f"{stamp(7200 + i)} keep new {i}" for i in range(7)])
                    os.replace(fresh, log)
                self.page.wait("const bar = document.getElementById('change-bar');"
                               " return !bar.hidden && bar.dataset.kind === 'gone'", what="the notice")
                shown = self.bar()
                self.assertTrue(shown["text"].startswith(said), shown)
                self.assertTrue(shown["reload"] and not shown["take"])
                # What it had mapped (the bar takes the room of a row or two).
                after = self.page.state()["rows"]
                self.assertEqual(after, before[:len(after)])
                self.assertGreater(len(after), 10)
                if change == "replaced":
                    self.page.screenshot("shape-notice.png")
                    self.page.click("change-reload")
                    self.page.wait_left("7 matching")
                    self.page.wait_rows()
                    state = self.page.state()
                    self.assertEqual(state["chips"], [["chip", "+ keep "]])
                    self.assertEqual(state["rows"][0][1], f"{stamp(7200)} keep new 0")
                write_lines(log, [f"{stamp(3600 + i)} keep {i}" for i in range(40)])


def append_slowly(path, count):
    """A writer: `count` lines, half of them kept by the rule "keep", a few at a time."""
    for i in range(count):
        with open(path, "a") as f:
            f.write(f"{stamp(3900 + i)} {'keep' if i % 2 else 'drop'} written {i}\n")
        time.sleep(0.05)


if __name__ == "__main__":
    run(screenshots=True)
