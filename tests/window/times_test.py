"""Times the detection does not read, in the real window: a file that opens without
timestamps gets the engine's suggestion beside the file information; Use makes From/To and
the timeline read its times, Undo goes back, and a file the detection reads gets none.

usage: times_test.py PATH/TO/quorvel SCREENSHOT_DIR (ctest runs it; see CMakeLists.txt)
Screenshots: times-suggested.png, times-used.png.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_case import WindowCase, run, write_lines  # noqa: E402
from webdriver import invoke  # noqa: E402


SUGGESTION = """
const box = document.getElementById('time-suggestion');
const shown = (id) => !document.getElementById(id).hidden;
return {hidden: box.hidden, state: box.dataset.state || null, text: box.innerText.replace(/\\s+/g, ' ').trim(),
        use: shown('time-use'), undo: shown('time-undo'),
        strip: !document.getElementById('timeline').hidden};
"""


class Times(WindowCase):
    @classmethod
    def make_files(cls):
        # A layout the detection does not read: yy/MM/dd HH:mm:ss, one line a minute.
        cls.minutes = 180
        cls.yy = write_lines(os.path.join(cls.tmp.name, "spark.log"), [
            f"17/06/09 {20 + m // 60}:{m % 60:02d}:40 INFO job {m}" for m in range(cls.minutes)])
        cls.iso = write_lines(os.path.join(cls.tmp.name, "iso.log"), [
            f"2026-07-27T01:00:{s:02d}Z INFO {s}" for s in range(30)])

    def suggestion(self):
        return self.d.execute(SUGGESTION)

    def test_a_suggested_layout_is_used_for_the_range_and_the_timeline_then_undone(self):
        self.page.open(self.yy)
        engine = invoke(self.d, "suggest_time_format", {})
        self.assertEqual(engine[0], "ok")
        found = engine[1]
        self.assertEqual(found["example_utc"], "2017-06-09 20:00:40")
        self.page.wait("return document.getElementById('time-suggestion').dataset.state === 'suggested'",
                       what="the suggestion")
        shown = self.suggestion()
        self.assertEqual(shown["text"], f"Times look like {found['name']} (2017-06-09 20:00:40 UTC) — Use")
        self.assertFalse(shown["strip"])  # no times read yet: no timeline
        self.page.screenshot("times-suggested.png")

        # A range typed before Use is applied again once the times are read.
        self.page.set_field("range-from", "2017-06-09 21:00")
        self.page.set_field("range-to", "2017-06-09 21:30")
        self.page.click("time-use")
        self.page.wait("return document.getElementById('time-suggestion').dataset.state === 'used'",
                       what="the layout in use")
        # 21:00:40 up to 21:29:40: To keeps lines stamped up to 21:30:00.
        self.page.wait_left("30 matching line(s) in ")
        self.page.wait("return !document.getElementById('timeline').hidden", what="the timeline")
        state = self.page.state()
        self.assertIn("2017-06-09 20:00:40 → 2017-06-09 22:59:40 UTC", state["info"])
        label = state["info"].split(" · ")[2]
        self.assertEqual(label, found["label"])
        self.assertEqual(self.suggestion()["text"], f"Times read as {found['name']} — Undo")
        self.page.wait_rows()
        self.assertEqual(self.page.state()["rows"][0][1], "17/06/09 21:00:40 INFO job 60")
        self.page.screenshot("times-used.png")

        # Undo: the file reads as it opened, the suggestion is offered again.
        self.page.click("clear-btn")
        self.page.wait_left("full file")
        self.page.click("time-undo")
        self.page.wait("return document.getElementById('time-suggestion').dataset.state === 'suggested'"
                       " && document.getElementById('timeline').hidden", what="the suggestion again")
        self.assertEqual(invoke(self.d, "line_at_time", {"time": "2017-06-09 21:00"})[0], "error")

    def test_a_file_the_detection_reads_gets_no_suggestion(self):
        self.page.open(self.iso)
        self.page.wait("return !document.getElementById('timeline').hidden", what="the timeline")
        self.assertTrue(self.suggestion()["hidden"])
        self.assertEqual(invoke(self.d, "suggest_time_format", {}), ["ok", None])


if __name__ == "__main__":
    run(screenshots=True)
