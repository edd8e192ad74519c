"""Benchmarks of the page in the real window under Xvfb (not part of the tests): the line
list scrolled through a view of 100 million lines (the whole file, then a view of all its
lines with a rule and a find pattern highlighted in every row), a filter rule from its
Enter key to the first matching rows on screen beside apply_view alone, and a find from its
Enter key to the found row drawn beside find_line alone. Prints figures; the goals are in
the closing lines of each table.

usage: bench_page.py PATH/TO/quorvel [--runs N] [--only scroll|filter|find]
The logs are the ones bench/run caches in $QUORVEL_BENCH_DIR (default /var/tmp/quorvel-bench),
made here with the quorvel-loggen of the same build when missing. The client and process
handling are in webdriver.py beside this file.
"""
import argparse
import contextlib
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Window  # noqa: E402

BENCH_DIR = os.environ.get("QUORVEL_BENCH_DIR", "/var/tmp/quorvel-bench")
# Named and made as bench/run makes them, so the two share one copy of each.
MANY_LINES = ("iso-short-100M-lines.log",
              ["--format", "iso", "--short", "--lines", "100000000", "--seed", "1"])
ONE_GB = ("iso-1G.log", ["--format", "iso", "--size", str(1 << 30), "--seed", "1"])
DRAW_GOAL_MS = 4.0
ENGLISH = {"LANG": "en_US.UTF-8"}  # the status texts below are matched with its grouping

# Patterns of the 1 GB log: (label, pattern, ignore_case, regex). About 1.8% of its lines
# carry ERROR; the SKU appears on a single line.
FILTERS = [
    ("common word", "ERROR", False, False),
    ("rare word", "SKU-071179", False, False),
    ("case-insensitive", "timeout", True, False),
    ("regex", r"elapsed=\d{4,}ms", False, True),
]

# Shared by the page scripts: waiting for frames and for the rows to hold text.
HELPERS = """
const L = window.quorvelList;
const list = document.getElementById('list');
const rows = document.getElementById('rows');
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
const rowCount = () => document.querySelectorAll('.lrow').length;
const filled = () => L.pendingPages.length === 0 &&
  !Array.from(rows.children).some((row) => row.lastChild.textContent === '\u2026');
async function settle() {
  const end = performance.now() + 20000;
  while (!filled()) {
    if (performance.now() > end) throw new Error('rows never filled in');
    await frame();
  }
  await frame();
  await frame();  // a frame after the last draw: the page's scroll guard is down again
}
const randomTop = () => Math.random() * (list.scrollHeight - list.clientHeight);
"""

# Each kind of step is timed in batches of synchronous draws (the clock has whole
# milliseconds), every draw forced through style and layout by reading a row's offset. A
# batch starts from filled rows at a random place, so moves that stay near it draw text
# while far moves draw rows whose pages are still on their way.
SCROLL = HELPERS + """
const [rounds, batch, jumps, goal] = [arguments[0], arguments[1], arguments[2], arguments[3]];
const done = arguments[arguments.length - 1];
const key = (name) => () => document.dispatchEvent(
  new KeyboardEvent('keydown', {key: name, bubbles: true, cancelable: true}));
const wheel = (dy) => () => list.dispatchEvent(
  new WheelEvent('wheel', {deltaY: dy(), deltaMode: 0, bubbles: true, cancelable: true}));
const toTop = () => { list.scrollTop = randomTop(); list.dispatchEvent(new Event('scroll')); };
const STEPS = [
  ['wheel, 3 lines down', wheel(() => 66)],
  ['wheel, 40 screens up or down',
   wheel(() => (Math.random() < 0.5 ? -40 : 40) * list.clientHeight)],
  ['ArrowDown', key('ArrowDown')],
  ['PageDown', key('PageDown')],
  ['PageUp', key('PageUp')],
  ['End and Home in turn', (i) => key(i % 2 ? 'Home' : 'End')()],
  ['scrollTop to a random place', toTop],
];
(async () => {
  const kinds = [];
  for (const [name, step] of STEPS) {
    L.resetStats();
    const means = [];
    let worstDraw = 0;
    // A reading of m on the whole-ms clock means more than m - 1 ms: above the goal only
    // readings of goal + 1 or more prove a draw slower than it.
    let over = 0;
    let mostRows = 0;
    for (let r = 0; r < rounds; r += 1) {
      await settle();
      toTop();
      await settle();
      const marks = [performance.now()];
      for (let i = 0; i < batch; i += 1) {
        step(i);
        void rows.lastElementChild.offsetTop;
        mostRows = Math.max(mostRows, rowCount());
        marks.push(performance.now());
      }
      means.push((marks[batch] - marks[0]) / batch);
      for (let i = 0; i < batch; i += 1) {
        const took = marks[i + 1] - marks[i];
        worstDraw = Math.max(worstDraw, took);
        if (took > goal) over += 1;
      }
    }
    kinds.push({name, means, worstDraw, over, mostRows, page: L.stats()});
  }

  // Far jumps the way the scroll bar makes them: a real scroll event, then the pages.
  L.resetStats();
  const fills = [];
  let mostRows = 0;
  for (let j = 0; j < jumps; j += 1) {
    await settle();
    const t0 = performance.now();
    list.scrollTop = randomTop();
    await new Promise((resolve) => list.addEventListener('scroll', resolve, {once: true}));
    do {
      mostRows = Math.max(mostRows, rowCount());
      await frame();
    } while (!filled());
    mostRows = Math.max(mostRows, rowCount());
    fills.push(performance.now() - t0);
  }
  await settle();
  done({batch, kinds, fills, fillRows: mostRows, fillPage: L.stats(), visibleRows: L.visibleRows,
        shown: Math.ceil(list.clientHeight / 22), viewLines: L.viewLines});
})().catch((e) => done({error: String(e && e.stack || e)}));
"""

# Set before the Enter key: resolves with the times from its keydown (seen first, in the
# capture phase) to the status showing the count, to the DOM holding the first matching
# rows and to the frame that draws them.
WATCH_ENTER = HELPERS + """
const statusLeft = document.getElementById('status-left');
const counted = /^[\\d,]+ matching line\\(s\\) in \\d+ ms$/;
window.__enterTimes = new Promise((resolve) => {
  let t0 = null;
  let count = null;  // when the status first shows the count: apply_view has replied
  const onKey = (e) => {
    if (e.key !== 'Enter' || e.target.id !== 'rule-input') return;
    t0 = performance.now();
    document.removeEventListener('keydown', onKey, true);
  };
  document.addEventListener('keydown', onKey, true);
  const check = () => {
    if (t0 === null || !counted.test(statusLeft.textContent)) return;
    if (count === null) count = performance.now() - t0;
    const first = rows.firstElementChild;
    if (first !== null && first.lastChild.textContent === '\u2026') return;
    observer.disconnect();
    const dom = performance.now() - t0;
    requestAnimationFrame(() => resolve({count, dom, frame: performance.now() - t0,
                                         status: statusLeft.textContent}));
  };
  const observer = new MutationObserver(check);
  observer.observe(rows, {childList: true});
  observer.observe(statusLeft, {childList: true, characterData: true, subtree: true});
});
"""

SETTLED = HELPERS + """
const done = arguments[arguments.length - 1];
settle().then(() => done(true), (e) => done({error: String(e)}));
"""

AWAIT_ENTER = """
const done = arguments[arguments.length - 1];
window.__enterTimes.then(done, (e) => done({error: String(e)}));
"""

# The case and regex toggles to the rule's flags, then the list back to the whole file.
PREPARE = HELPERS + """
const [ignoreCase, regex] = [arguments[0], arguments[1]];
const done = arguments[arguments.length - 1];
for (const [id, on] of [['toggle-case', ignoreCase], ['toggle-regex', regex]]) {
  const button = document.getElementById(id);
  if ((button.getAttribute('aria-pressed') === 'true') !== on) button.click();
}
document.getElementById('clear-btn').click();
(async () => {
  const statusLeft = document.getElementById('status-left');
  const end = performance.now() + 60000;
  while (statusLeft.textContent !== 'full file' || !filled()) {
    if (performance.now() > end) throw new Error(`no whole file: ${statusLeft.textContent}`);
    await frame();
  }
  await settle();
  done(L.viewLines);
})().catch((e) => done({error: String(e)}));
"""

# Set before the Enter key in the find field: resolves with the times from its keydown to the
# DOM holding the focused row, and to the frame that draws it.
WATCH_FIND = HELPERS + """
window.__findTimes = new Promise((resolve) => {
  let t0 = null;
  const onKey = (e) => {
    if (e.key !== 'Enter' || e.target.id !== 'find-input') return;
    t0 = performance.now();
    document.removeEventListener('keydown', onKey, true);
  };
  document.addEventListener('keydown', onKey, true);
  const note = document.getElementById('find-note');
  const check = () => {
    if (t0 === null) return;
    const row = rows.querySelector('.lrow[data-focus]');
    const none = note.textContent === 'no matching line';
    if (!none && (row === null || row.lastChild.textContent === '\u2026')) return;
    observer.disconnect();
    const dom = performance.now() - t0;
    requestAnimationFrame(() => resolve({dom, frame: performance.now() - t0,
                                         index: none ? null : Number(row.dataset.index)}));
  };
  const observer = new MutationObserver(check);
  observer.observe(rows, {childList: true, subtree: true, attributes: true});
  observer.observe(note, {childList: true, characterData: true, subtree: true});
});
"""

AWAIT_FIND = """
const done = arguments[arguments.length - 1];
window.__findTimes.then(done, (e) => done({error: String(e)}));
"""

# The list back to its top with nothing focused, the find field open and empty.
PREPARE_FIND = HELPERS + """
const done = arguments[arguments.length - 1];
document.getElementById('clear-btn').click();
(async () => {
  const statusLeft = document.getElementById('status-left');
  while (statusLeft.textContent !== 'full file' || !filled()) await frame();
  if (document.getElementById('find-bar').hidden) {
    document.dispatchEvent(new KeyboardEvent('keydown', {key: 'f', ctrlKey: true, bubbles: true}));
  }
  document.getElementById('find-input').value = '';
  await settle();
  done(L.focused);
})().catch((e) => done({error: String(e)}));
"""

FIND_ALONE = """
const done = arguments[arguments.length - 1];
const t0 = performance.now();
quorvel.invoke('find_line', {...arguments[0], from: 0, backward: false, scope: 'view'}).then(
  (v) => done({round_trip: performance.now() - t0, index: v}), (e) => done({error: String(e)}));
"""

# Patterns of the 1 GB log to find from its top: (label, pattern). The session id is on line
# 1,001, the offset on a line at the end; the absent word makes the search cover the file
# twice (then it wraps).
FINDS = [
    ("near: a common word", "ERROR"),
    ("1,000 lines away", "fb940518c56306e9"),
    ("far: near the end", "offset 1200796801"),
    ("absent", "NO_SUCH_WORD_IN_THIS_LOG"),
]

APPLY_ALONE = """
const done = arguments[arguments.length - 1];
const t0 = performance.now();
quorvel.invoke('apply_view', {rules: [arguments[0]], from: null, to: null}).then(
  (v) => done({round_trip: performance.now() - t0, elapsed_ms: v.elapsed_ms, lines: v.lines}),
  (e) => done({error: String(e)}));
"""


def checked(value):
    if isinstance(value, dict) and "error" in value:
        raise RuntimeError(value["error"])
    return value


def ensure_log(binary, name, gen_args):
    """The cached log, generated first when missing or made with other options."""
    path = os.path.join(BENCH_DIR, name)
    marker = os.path.splitext(path)[0] + ".args"
    if os.path.exists(path) and os.path.exists(marker):
        with open(marker) as f:
            if f.read() == " ".join(gen_args):
                return path
    loggen = os.path.join(os.path.dirname(binary), "tools", "loggen", "quorvel-loggen")
    os.makedirs(BENCH_DIR, exist_ok=True)
    print(f"generating {path} ...", file=sys.stderr)
    subprocess.run([loggen, *gen_args, "-o", path + ".partial"], check=True)
    os.replace(path + ".partial", path)
    with open(marker, "w") as f:
        f.write(" ".join(gen_args))
    return path


@contextlib.contextmanager
def opened(binary, path):
    """A Window on `binary` opening `path` from its command line; the page's scripts may run
    for as long as the HTTP timeouts below allow, not the session's default 30 s."""
    with Window(binary, args=("--automation", path), extra_env=ENGLISH) as d:
        d.cmd("POST", "/timeouts", {"script": 900_000})
        yield d


def wait_opened(d, lines):
    d.wait_for("return document.getElementById('status-right').textContent === arguments[0]",
               f"line 1 of {lines:,}", deadline=300, what=f"the {lines:,}-line log to open")


# A rule that keeps every line (each carries a time ending in Z) and a find pattern: every
# row of the view then has its highlights and its level drawn.
HIGHLIGHT = HELPERS + """
const done = arguments[arguments.length - 1];
(async () => {
  const input = document.getElementById('rule-input');
  input.value = 'Z';
  input.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));
  const statusLeft = document.getElementById('status-left');
  const end = performance.now() + 600000;
  while (!/^100,000,000 matching/.test(statusLeft.textContent)) {
    if (performance.now() > end) throw new Error(`no view: ${statusLeft.textContent}`);
    await frame();
  }
  document.dispatchEvent(new KeyboardEvent('keydown', {key: 'f', ctrlKey: true, bubbles: true}));
  const find = document.getElementById('find-input');
  find.value = 'INFO';
  find.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));
  while (rows.querySelector('mark[data-hl="find"]') === null) await frame();
  await settle();
  done(true);
})().catch((e) => done({error: String(e)}));
"""


def bench_scroll(binary, highlighted, rounds=12, batch=25, jumps=30):
    with opened(binary, ensure_log(binary, *MANY_LINES)) as d:
        wait_opened(d, 100_000_000)
        if highlighted:
            checked(d.execute_async(HIGHLIGHT, timeout=900))
        return checked(d.execute_async(SCROLL, rounds, batch, jumps, DRAW_GOAL_MS,
                                       timeout=900))


def print_table(heading, width, columns, items):
    """`items` ((label, value) pairs) a line each: the label, then every column's cell of
    the value under its heading."""
    print(f"  {heading:{width}}" + "".join(f"  {name}" for name, _ in columns))
    for label, value in items:
        print(f"  {label:{width}}" + "".join(f"  {cell(value):>{len(name)}}"
                                             for name, cell in columns))


# The scroll table's columns: heading and how one kind of step fills it.
SCROLL_COLUMNS = [
    ("draws", lambda k: f"{len(k['means']) * k['batch']}"),
    ("mean ms", lambda k: f"{statistics.mean(k['means']):.2f}"),
    ("worst batch", lambda k: f"{max(k['means']):.2f}"),
    ("worst draw", lambda k: f"{k['worstDraw']:.0f}"),
    ("over goal", lambda k: f"{k['over']}"),
    ("page max", lambda k: f"{k['page']['drawMsMax']:.0f}"),
    ("rows max", lambda k: f"{k['mostRows']}"),
    ("fetches", lambda k: f"{k['page']['fetches']}"),
    ("refetched", lambda k: f"{k['page']['fetchesOfHeldPages']}"),
]

SCROLL_NOTES = """\
  mean ms: {batch} draws timed together, style and layout included, over the batches; worst
  batch: the slowest batch's mean. The page's clock has whole milliseconds: worst draw is the
  slowest single draw on it, over goal counts single draws it shows at {over} ms or more (so
  surely over {goal} ms), page max is the page's own longest draw (its render, without this
  draw's layout). Goals: every draw under {goal} ms, rows max <= {rows}, refetched (a page
  fetched while it was cached) 0."""


def print_scroll(r, highlighted):
    what = ", every row with a rule's and a find's highlights" if highlighted else ""
    print(f"scrolling a view of {r['viewLines']:,} lines{what}; {r['shown']} rows fit the box,"
          f" the page keeps {r['visibleRows']} (visible + 2)")
    for k in r["kinds"]:
        k["batch"] = r["batch"]
    print_table("step", 28, SCROLL_COLUMNS, [(k["name"], k) for k in r["kinds"]])
    fills = sorted(r["fills"])
    page = r["fillPage"]
    print(f"  far jump by the scroll bar -> rows filled in, {len(fills)} jumps (ms): median"
          f" {statistics.median(fills):.0f}  p90 {fills[int(len(fills) * 0.9)]:.0f}"
          f"  max {fills[-1]:.0f}; rows max {r['fillRows']}, page max"
          f" {page['drawMsMax']:.0f} ms, fetches {page['fetches']}, refetched"
          f" {page['fetchesOfHeldPages']}")
    print(SCROLL_NOTES.format(batch=r["batch"], over=int(DRAW_GOAL_MS) + 1,
                              goal=int(DRAW_GOAL_MS), rows=r["visibleRows"]))


def bench_filter(binary, runs):
    results = {label: [] for label, *_ in FILTERS}
    with opened(binary, ensure_log(binary, *ONE_GB)) as d:
        d.wait_for("return /^line 1 of /.test(document.getElementById('status-right').textContent)",
                   deadline=300, what="the 1 GB log to open")
        total = d.execute("return window.quorvelList.viewLines")
        field = d.cmd("POST", "/element", {"using": "css selector", "value": "#rule-input"})
        field = next(iter(field.values()))
        for _ in range(runs):
            for label, pattern, ignore_case, regex in FILTERS:
                checked(d.execute_async(PREPARE, ignore_case, regex, timeout=90))
                # Typed, then Enter on its own once the typing has been drawn, as a person
                # does: with the text and Enter in one go, the driver's handling of the typed
                # keys is still under way after the Enter and adds 20-30 ms.
                d.cmd("POST", f"/element/{field}/value", {"text": pattern})
                d.execute_async(SETTLED)
                d.execute(WATCH_ENTER)
                d.cmd("POST", f"/element/{field}/value", {"text": "\ue007"})
                enter = checked(d.execute_async(AWAIT_ENTER, timeout=120))
                counts = enter["status"].split()
                matched = int(counts[0].replace(",", ""))
                checked(d.execute_async(PREPARE, False, False, timeout=90))
                rule = {"pattern": pattern, "exclude": False, "regex": regex,
                        "ignore_case": ignore_case}
                alone = checked(d.execute_async(APPLY_ALONE, rule, timeout=120))
                if alone["lines"] != matched:
                    raise RuntimeError(f"{pattern}: the page showed {matched:,} lines,"
                                       f" apply_view gave {alone['lines']:,}")
                results[label].append({
                    "count": enter["count"], "dom": enter["dom"], "frame": enter["frame"],
                    "enter_elapsed_ms": int(counts[-2]), **alone})
        checked(d.execute_async(PREPARE, False, False, timeout=90))
    return total, results


# The filter table's columns after the rule: heading and the figure over one rule's runs.
FILTER_COLUMNS = [
    ("matches", lambda rs: f"{rs[0]['lines']:,}"),
    ("Enter->count", lambda rs: f"{statistics.median(r['count'] for r in rs):.0f}"),
    ("Enter->rows", lambda rs: f"{statistics.median(r['dom'] for r in rs):.0f}"),
    ("Enter->frame", lambda rs: f"{statistics.median(r['frame'] for r in rs):.0f}"),
    ("worst", lambda rs: f"{max(r['frame'] for r in rs):.0f}"),
    ("its apply", lambda rs: f"{statistics.median(r['enter_elapsed_ms'] for r in rs):.0f}"),
    ("apply alone", lambda rs: f"{statistics.median(r['elapsed_ms'] for r in rs):.0f}"),
    ("invoke", lambda rs: f"{statistics.median(r['round_trip'] for r in rs):.0f}"),
]

FILTER_NOTES = """\
  From the Enter key in the rule field: to the status showing the count (apply_view has
  replied), to the rows holding the first matching lines, to the frame that draws them
  (worst: its slowest run); its apply: the elapsed_ms of that apply_view, as the status shows
  it. apply alone: elapsed_ms of the same apply_view called from the page with nothing else
  under way; invoke: that call's round trip, its reply included."""


def print_filter(total, results, runs):
    print(f"a rule on a 1 GB log of {total:,} lines; medians of {runs} runs (ms)")
    print_table("rule", 34, FILTER_COLUMNS,
                [(f"{label}: {pattern}" + (" (Aa)" if ignore_case else ""), results[label])
                 for label, pattern, ignore_case, _ in FILTERS])
    print(FILTER_NOTES)


def bench_find(binary, runs):
    results = {label: [] for label, _ in FINDS}
    with opened(binary, ensure_log(binary, *ONE_GB)) as d:
        d.wait_for("return /^line 1 of /.test(document.getElementById('status-right').textContent)",
                   deadline=300, what="the 1 GB log to open")
        total = d.execute("return window.quorvelList.viewLines")
        for _ in range(runs):
            for label, pattern in FINDS:
                checked(d.execute_async(PREPARE_FIND, timeout=120))
                field = d.cmd("POST", "/element", {"using": "css selector", "value": "#find-input"})
                field = next(iter(field.values()))
                d.cmd("POST", f"/element/{field}/value", {"text": pattern})
                d.execute_async(SETTLED)
                d.execute(WATCH_FIND)
                d.cmd("POST", f"/element/{field}/value", {"text": "\ue007"})
                t = checked(d.execute_async(AWAIT_FIND, timeout=120))
                # The count runs in the background: let it end before timing the search alone.
                if t["index"] is not None:
                    d.wait_for("return /^match /.test(document.getElementById('status-left')"
                               ".textContent)", deadline=120, what="the count")
                alone = checked(d.execute_async(FIND_ALONE, {"pattern": pattern, "regex": False,
                                                             "ignore_case": False}, timeout=120))
                if alone["index"] != t["index"]:
                    raise RuntimeError(f"{pattern}: the page focused {t['index']},"
                                       f" find_line gave {alone['index']}")
                results[label].append({**t, "alone": alone["round_trip"]})
    return total, results


FIND_NOTES = """\
  From the Enter key in the find field to the DOM holding the found row focused, and to the
  frame that draws it (for the absent word: to the note "no matching line", after the search
  and its wrapped second search); find_line alone: the same search called from the page with
  nothing else under way, its round trip."""


def print_find(total, results, runs):
    print(f"find from the top of a 1 GB log of {total:,} lines; medians of {runs} runs (ms)")
    print_table("pattern", 40, [
        ("line", lambda rs: "-" if rs[0]["index"] is None else f"{rs[0]['index']:,}"),
        ("Enter->row", lambda rs: f"{statistics.median(r['dom'] for r in rs):.0f}"),
        ("Enter->frame", lambda rs: f"{statistics.median(r['frame'] for r in rs):.0f}"),
        ("worst", lambda rs: f"{max(r['frame'] for r in rs):.0f}"),
        ("find_line alone", lambda rs: f"{statistics.median(r['alone'] for r in rs):.0f}"),
    ], [(f"{label}: {pattern}", results[label]) for label, pattern in FINDS])
    print(FIND_NOTES)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("binary")
    ap.add_argument("--runs", type=int, default=5, help="runs of each filter rule (default 5)")
    ap.add_argument("--only", choices=("scroll", "filter", "find"))
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    began = time.monotonic()
    if args.only in (None, "scroll"):
        for highlighted in (False, True):
            print_scroll(bench_scroll(binary, highlighted), highlighted)
    if args.only in (None, "filter"):
        print_filter(*bench_filter(binary, args.runs), args.runs)
    if args.only in (None, "find"):
        print_find(*bench_find(binary, args.runs), args.runs)
    print(f"({time.monotonic() - began:.0f} s)")


if __name__ == "__main__":
    main()
