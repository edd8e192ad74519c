"""Times the detection does not read, in the real window: a file that opens without
timestamps gets the engine's suggestion beside the file information; Use makes From/To and
the timeline read its times, Undo goes back, and a file the detection reads gets none. Any
layout can be picked from the list, which shows the first line each reads. On a file whose
times go backwards, the note beside From/To offers to take every line whose own time is in
the range, and a drag on the timeline keeps every line of its intervals.

usage: times_test.py PATH/TO/quorvel SCREENSHOT_DIR (ctest runs it; see CMakeLists.txt)
Screenshots: times-suggested.png, times-used.png, times-layouts.png, times-range-scan.png,
times-range-drag.png.
"""
import calendar
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_case import WindowCase, run, write_lines  # noqa: E402
from webdriver import invoke  # noqa: E402


def iso(t):
    """2026-07-27 at `t` seconds past midnight UTC, as ISO 8601 writes it."""
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(calendar.timegm((2026, 7, 27, 0, 0, 0)) + t))


def utc(t):
    return iso(t).replace("T", " ").rstrip("Z")


LAYOUTS = """
const list = document.getElementById('time-layouts-list');
return {hidden: list.hidden, state: list.dataset.state || null,
        options: Array.from(list.querySelectorAll('.layout-option')).map((o) => ({
          name: o.dataset.name, selected: o.getAttribute('aria-selected'),
          name_text: o.querySelector('.layout-name').textContent,
          label: o.querySelector('.layout-label').textContent,
          reads: o.querySelector('.layout-reads').textContent,
          first: o.querySelector('.layout-first').textContent,
          markup: o.querySelector('.layout-first').children.length}))};
"""

SCAN = """
const offer = document.getElementById('range-scan');
const button = document.getElementById('range-scan-btn');
return {hidden: offer.hidden, state: offer.dataset.state || null,
        pressed: button.getAttribute('aria-pressed'), text: button.textContent,
        note: document.getElementById('range-note').hidden ? null
              : document.getElementById('range-note').textContent};
"""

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
        # A date alone early in each line, the full time in an epoch field before it.
        t0 = calendar.timegm((2005, 11, 9, 20, 1, 1))
        cls.tbird = write_lines(os.path.join(cls.tmp.name, "tbird.log"), [
            f"- {t0 + 60 * i} 2005.11.09 tbird-admin1 Nov 9 20:{1 + i:02d}:01 "
            f"local@tbird-admin1 crond[{100 + i}]: <b>session</b> opened" for i in range(40)])
        # Three nodes' logs one after another, each going back in time where it begins, with
        # traces without a time under some lines.
        cls.nodes = []  # (own time, line)
        for node, begin in ((1, 3600), (2, 1800), (3, 5400)):
            for i in range(400):
                t = begin + 10 * i
                cls.nodes.append((t, f"{iso(t)} INFO node{node} step {i}"))
                if i % 7 == 3:
                    cls.nodes.append((t, f"    at node{node} trace {i}"))
        cls.unsorted = write_lines(os.path.join(cls.tmp.name, "nodes.log"),
                                   [line for _, line in cls.nodes])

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

    def layouts(self):
        return self.d.execute(LAYOUTS)

    def test_a_layout_is_picked_from_the_list_of_every_layout(self):
        self.page.open(self.tbird)
        # The suggestion is the layout that reads a time of day, not the date alone.
        self.page.wait("return document.getElementById('time-suggestion').dataset.state === 'suggested'",
                       what="the suggestion")
        self.assertEqual(self.suggestion()["text"], "Times look like epoch-field (2005-11-09 20:01:01 UTC) — Use")
        self.page.click("time-layouts-btn")
        self.page.wait("return document.getElementById('time-layouts-list').dataset.state === 'listed'",
                       what="the list of layouts")
        shown = self.layouts()
        listed = invoke(self.d, "time_formats", {})[1]
        self.assertEqual([o["name"] for o in shown["options"]], [l["name"] for l in listed["layouts"]])
        first, dotted = shown["options"][0], shown["options"][1]
        self.assertEqual((first["name_text"], first["reads"]), ("epoch-field", "reads 40 of 40 lines"))
        # Each shows its label and this file's first line read by it, as text.
        line = "- 1131566461 2005.11.09 tbird-admin1 Nov 9 20:01:01 local@tbird-admin1 crond[100]: <b>session</b> opened"
        self.assertEqual(first["first"], f"{line}  →  2005-11-09 20:01:01 UTC")
        self.assertEqual(first["markup"], 0)
        self.assertEqual(dotted["name"], "dotted-date")
        self.assertEqual(dotted["label"], "yyyy.MM.dd [HH:mm:ss] (dotted date)")
        self.assertEqual(dotted["first"], f"{line}  →  2005-11-09 00:00:00 UTC")
        self.assertEqual(shown["options"][-1]["first"], "reads none of the first lines")
        self.page.screenshot("times-layouts.png")

        # Picking one reads the file with it.
        self.d.execute("document.querySelector('#time-layouts-list [data-name=\"dotted-date\"]').click()")
        self.page.wait("return document.getElementById('time-suggestion').dataset.state === 'used'",
                       what="the layout in use")
        self.assertTrue(self.layouts()["hidden"])
        self.assertEqual(self.suggestion()["text"], "Times read as dotted-date — Undo")
        self.page.wait("return !document.getElementById('timeline').hidden", what="the timeline")
        self.assertIn("yyyy.MM.dd [HH:mm:ss] (dotted date)", self.page.state()["info"])
        self.assertEqual(invoke(self.d, "time_formats", {})[1]["in_use"], "dotted-date")
        # Then another, by the keyboard: the list marks the one in use.
        self.page.click("time-layouts-btn")
        self.page.wait("return document.getElementById('time-layouts-list').dataset.state === 'listed'",
                       what="the list again")
        self.assertEqual([o["name"] for o in self.layouts()["options"] if o["selected"] == "true"],
                         ["dotted-date"])
        self.page.press("Enter")  # the first, focused: epoch-field
        self.page.wait("return document.getElementById('time-suggestion-text').textContent"
                       " === 'Times read as epoch-field — '", what="epoch-field in use")
        self.assertEqual(invoke(self.d, "line_at_time", {"time": "2005-11-09 20:10:00"})[0], "ok")
        self.page.click("time-undo")
        self.page.wait("return document.getElementById('time-suggestion').dataset.state === 'suggested'",
                       what="the suggestion again")

    def scan(self):
        return self.d.execute(SCAN)

    def own_lines(self, frm, to):
        return [line for t, line in self.nodes if frm <= t <= to]

    def test_an_unsorted_log_offers_the_scan_and_a_drag_keeps_every_line_of_its_intervals(self):
        self.page.open(self.unsorted)
        self.page.wait("return !document.getElementById('range-scan').hidden", what="the offer")
        shown = self.scan()
        self.assertEqual(shown["note"], "not in time order: time ranges may miss lines")
        self.assertEqual((shown["pressed"], shown["text"]), ("false", "Take every line in the range"))
        # The search finds one window: node 1's lines of that hour and nothing of the others.
        self.page.set_field("range-from", utc(4000))
        self.page.set_field("range-to", utc(4500))
        self.page.click("apply-btn")
        searched = self.page.wait_left("")
        self.page.wait("return / matching line/.test(document.getElementById('status-left').textContent)",
                       what="the range")
        searched = self.d.execute("return quorvelList.viewLines")
        wanted = self.own_lines(4000, 4500)
        self.assertLess(searched, len(wanted))
        self.assertEqual(self.scan()["state"], "searched")
        # Taken line by line: every line whose own time is in the range, in file order.
        self.page.click("range-scan-btn")
        self.page.wait("return document.getElementById('range-scan').dataset.state === 'scanned'"
                       " && quorvelList.viewLines === arguments[0]", len(wanted), what="the scan")
        self.page.wait_rows()
        self.assertEqual(invoke(self.d, "fetch_lines", {"start": 0, "count": len(wanted)})[1], wanted)
        self.page.screenshot("times-range-scan.png")
        # Off again: the search's window.
        self.page.click("range-scan-btn")
        self.page.wait("return document.getElementById('range-scan').dataset.state === 'searched'"
                       " && quorvelList.viewLines === arguments[0]", searched, what="the search")

        # A drag on the timeline keeps every line its intervals count, of every node.
        self.page.click("clear-btn")
        self.page.wait_left("full file")
        self.page.wait("const s = document.getElementById('timeline');"
                       " return !s.hidden && Number(s.dataset.intervals || 0) > 0", what="the timeline")
        box = self.d.execute("""
            const strip = document.getElementById('timeline');
            const box = document.getElementById('timeline-canvas').getBoundingClientRect();
            return {intervals: Number(strip.dataset.intervals), left: box.left, top: box.top,
                    width: box.width, height: box.height};""")
        y = int(box["top"] + box["height"] / 2)
        at = lambda share: {"type": "pointerMove", "origin": "viewport",
                            "x": int(box["left"] + box["width"] * share), "y": y}
        self.d.cmd("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse",
                                                     "parameters": {"pointerType": "mouse"},
                                                     "actions": [at(0.40), {"type": "pointerDown", "button": 0},
                                                                 at(0.62), {"type": "pointerUp", "button": 0}]}]})
        self.page.wait("return document.getElementById('range-scan').dataset.state === 'scanned'"
                       " && / matching line/.test(document.getElementById('status-left').textContent)",
                       what="the drag's range")
        self.page.settle()
        state = self.page.state()
        self.assertEqual(self.scan()["pressed"], "true")
        counts = invoke(self.d, "timeline", {"buckets": box["intervals"]})[1]
        start = calendar.timegm(time.strptime(counts["from"], "%Y-%m-%d %H:%M:%S"))
        first = (calendar.timegm(time.strptime(state["from"], "%Y-%m-%d %H:%M:%S")) - start) // counts["seconds"]
        last = (calendar.timegm(time.strptime(state["to"], "%Y-%m-%d %H:%M:%S")) - start) // counts["seconds"]
        in_intervals = sum(counts["file"][first:last + 1])
        viewed = self.d.execute("return quorvelList.viewLines")
        self.assertEqual(viewed, in_intervals)
        self.assertEqual(sum(counts["view"]), viewed)
        base = calendar.timegm((2026, 7, 27, 0, 0, 0))
        frm = calendar.timegm(time.strptime(state["from"], "%Y-%m-%d %H:%M:%S")) - base
        to = calendar.timegm(time.strptime(state["to"], "%Y-%m-%d %H:%M:%S")) - base
        self.assertEqual(viewed, len(self.own_lines(frm, to)))
        self.page.screenshot("times-range-drag.png")

        # A file in time order offers nothing.
        self.page.open(self.iso)
        self.page.settle()
        self.assertTrue(self.scan()["hidden"])


if __name__ == "__main__":
    run(screenshots=True)
