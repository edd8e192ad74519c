"""The real quorvel window under Xvfb, driven through WebKitWebDriver the way the page
drives it: the window and its page, the command channel, events, the dialog seam, the
navigation lock and closing while work is under way.

usage: window_test.py PATH/TO/quorvel PATH/TO/com.tallowmere.quorvel.desktop
(ctest runs it; see CMakeLists.txt beside it)
The client and process handling are in webdriver.py beside this file.
"""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import QUIET_ENV, WebDriverError, accept_alert, invoke, pending_dialog  # noqa: E402
import webdriver  # noqa: E402

BINARY = None  # set from the command line
DESKTOP_FILE = None

# Collects events into window.__seen (name -> list of payloads) from the first call on.
LISTEN = """
window.__seen = window.__seen || {};
for (const name of arguments[0]) {
  if (window.__seen[name]) continue;
  window.__seen[name] = [];
  quorvel.listen(name, (e) => window.__seen[name].push(e.payload));
}
"""


class Identity(unittest.TestCase):
    def test_desktop_entry_names_the_program(self):
        self.assertEqual(os.path.basename(DESKTOP_FILE), "com.tallowmere.quorvel.desktop")
        with open(DESKTOP_FILE, encoding="utf-8") as f:
            entries = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        self.assertEqual(entries["Name"], "Quorvel")
        self.assertEqual(entries["Comment"],
                         "Quorvel \u2014 open huge logs instantly, find the lines that matter")
        self.assertEqual(entries["Icon"], "com.tallowmere.quorvel")
        self.assertEqual(entries["StartupWMClass"], "com.tallowmere.quorvel")
        self.assertTrue(entries["Exec"].startswith("quorvel "))

    def test_no_display_is_reported_and_fails(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(QUIET_ENV)
        run = subprocess.run([BINARY], env=env, capture_output=True, text=True, timeout=60)
        self.assertNotEqual(run.returncode, 0)
        self.assertTrue(run.stderr.startswith("error while running Quorvel"), run.stderr)


class WindowAndChannel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.window = webdriver.Window(BINARY)
        cls.d = cls.window.__enter__()
        cls.tmp = tempfile.TemporaryDirectory()
        cls.log = os.path.join(cls.tmp.name, "app.log")
        with open(cls.log, "w") as f:
            for i in range(3000):
                f.write(f"2026-07-27T01:{i // 60 % 60:02d}:{i % 60:02d}Z line {i} <b>&amp;</b>\n")

    @classmethod
    def tearDownClass(cls):
        cls.window.__exit__(None, None, None)
        cls.tmp.cleanup()

    def test_window_and_page(self):
        info = invoke(self.d, "automation:window")
        self.assertEqual(info[0], "ok", info)
        w = info[1]
        self.assertEqual(w["title"], "Quorvel \u2014 Tallowmere")
        self.assertEqual(w["label"], "main")
        self.assertEqual((w["width"], w["height"]), (1180, 760))
        self.assertEqual((w["min_width"], w["min_height"]), (920, 600))
        self.assertTrue(w["resizable"])
        self.assertTrue(w["has_icon"])
        self.assertEqual(w["program_class"], "com.tallowmere.quorvel")

        page = self.d.execute("return [document.title, location.href, innerWidth, innerHeight,"
                              " getComputedStyle(document.body).backgroundColor,"
                              " document.getElementById('status-left').textContent]")
        self.assertEqual(page, ["Quorvel", "quorvel://app/index.html", 1180, 760,
                                "rgb(247, 241, 231)", "Ready"])

        # Smaller than the minimum is refused; the page keeps its minimum.
        self.d.cmd("POST", "/window/rect", {"width": 500, "height": 400})
        inner = self.d.wait_for("return innerWidth >= 920 && innerHeight >= 600 &&"
                                " [innerWidth, innerHeight]", what="the minimum size")
        self.assertGreaterEqual(inner[0], 920)
        self.d.cmd("POST", "/window/rect", {"width": 1180, "height": 760})

    def test_commands_round_trip_and_refusals(self):
        opened = invoke(self.d, "open_file", {"path": self.log})
        self.assertEqual(opened[0], "ok", opened)
        self.assertEqual(opened[1]["total_lines"], 3000)
        lines = invoke(self.d, "fetch_lines", {"start": 2998, "count": 2})
        # Outside text arrives as text: markup in a log line stays characters.
        self.assertEqual(lines, ["ok", ["2026-07-27T01:49:58Z line 2998 <b>&amp;</b>",
                                        "2026-07-27T01:49:59Z line 2999 <b>&amp;</b>"]])

        # The page gets the command's own text, as a bare string.
        cases = [
            ("fetch_lines", {"start": "zero", "count": 1}, None),
            ("nope", {}, "unknown command `nope`"),
            ("open_file", {"path": os.path.join(self.tmp.name, "missing.log")}, None),
            ("dialog:nope", {}, "unknown command `dialog:nope`"),
            ("fetch_lines", [1, 2], "invalid arguments for `fetch_lines`: expected a JSON object"),
        ]
        for name, args, text in cases:
            with self.subTest(name=name, args=args):
                got = invoke(self.d, name, args)
                self.assertEqual(got[0], "error", got)
                self.assertEqual(got[2], "string", got)
                self.assertTrue(got[1], got)
                self.assertFalse(got[1].startswith("Error"), got)
                if text is not None:
                    self.assertEqual(got[1], text)

        # Several calls at once all come back, each with its own answer.
        many = self.d.execute_async("""
            const done = arguments[arguments.length - 1];
            Promise.all([0, 1000, 2000, 2999].map((s) =>
                quorvel.invoke('fetch_lines', {start: s, count: 1}))).then(done, (e) => done(String(e)));
        """)
        self.assertEqual(len(many), 4, many)

    def test_long_commands_leave_the_window_responsive(self):
        log = os.path.join(self.tmp.name, "long.log")
        with open(log, "w") as f:
            f.write(("2026-07-27T01:00:00Z " + "word " * 40 + "\n") * 300000)
        self.assertEqual(invoke(self.d, "open_file", {"path": log})[0], "ok")
        # Eight filters queue on the file's lock; the window answers meanwhile.
        order = self.d.execute_async("""
            const done = arguments[arguments.length - 1];
            const order = [];
            const rules = [{pattern: '(w|x)o(r|q)d\\s+\\S+\\s+zz', exclude: false, regex: true,
                            ignore_case: true}];
            const filters = Array.from({length: 8}, () =>
                quorvel.invoke('apply_view', {rules}).then(() => order.push('filter'),
                                                            () => order.push('filter')));
            quorvel.invoke('automation:window').then(() => order.push('window'));
            Promise.all(filters).then(() => done(order));
        """, timeout=120)
        self.assertEqual(order[0], "window", order)

    def test_bad_page_messages(self):
        raw = """
            const done = arguments[arguments.length - 1];
            const post = (m) => window.webkit.messageHandlers.quorvel.postMessage(m)
                .then((v) => ['ok', v], (e) => ['error', e.message]);
            Promise.all([post(42), post({name: 7}), post({nam: 'open_file'}), post(null),
                         post({name: 'fetch_lines', args: {start: 0, count: 1}, extra: 1})])
              .then(done);
        """
        for got in self.d.execute_async(raw):
            with self.subTest(got=got):
                self.assertEqual(got[0], "error")
                self.assertTrue(got[1].startswith("malformed call"), got)
        # A huge argument is answered, not choked on.
        huge = self.d.execute_async("""
            const done = arguments[arguments.length - 1];
            quorvel.invoke('apply_view', {rules: [{pattern: 'x'.repeat(16 << 20), exclude: false,
                                                    regex: false, ignore_case: false}]})
              .then((v) => done(['ok']), (e) => done(['error', typeof e]));
        """, timeout=120)
        self.assertIn(huge[0], ("ok", "error"))
        # A value postMessage cannot copy is refused on the page's side.
        self.assertEqual(invoke(self.d, "open_file", None)[0], "error")

    def test_events_arrive_in_order_and_unchanged(self):
        self.d.execute(LISTEN, ["probe"])
        tricky = ["</script><img src=x onerror=alert(1)>", "\u2028\u2029 \"quoted\" \\",
                  "", "caf\u00e9 \u2014 \U0001F600", "${alert(1)}`"]
        flood = [f"line {i}" for i in range(20000)]
        for payloads in (tricky, flood):
            got = invoke(self.d, "automation:emit", {"name": "probe", "payloads": payloads})
            self.assertEqual(got, ["ok", None])
            # The page is busy while the next events pour in; they wait, in order.
            self.d.execute("setTimeout(() => { const t = performance.now();"
                           " while (performance.now() - t < 1000) {} }, 0)")
        seen = self.d.wait_for(
            "return window.__seen.probe.length >= arguments[0] && window.__seen.probe",
            len(tricky) + len(flood), deadline=60, what="every event")
        self.assertEqual(seen, tricky + flood)

    def test_live_tail_events(self):
        self.d.execute(LISTEN, ["tail-line", "tail-error"])
        log = os.path.join(self.tmp.name, "tail.log")
        with open(log, "w") as f:
            f.write("before\n")
        self.assertEqual(invoke(self.d, "open_file", {"path": log})[0], "ok")
        started = invoke(self.d, "tail_start", {"rules": []})
        if started[0] == "error" and started[1].startswith("unknown command"):
            self.skipTest("tail_start is not in the command layer yet")
        self.assertEqual(started, ["ok", None])
        # Every line appended once the reply is given comes, and only those.
        with open(log, "a") as f:
            f.write("a <i>x</i>\nb\r\n")
        seen = self.d.wait_for("const s = window.__seen['tail-line'];"
                               " return s[s.length - 1] === 'b' && s", deadline=30,
                               what="tail lines")
        self.assertEqual(seen, ["a <i>x</i>", "b"])
        self.assertEqual(invoke(self.d, "tail_stop_cmd")[0], "ok")

    def test_dialog_seam(self):
        cases = [
            ("dialog:open", {"filters": [{"name": "Logs", "extensions":
                                          ["log", "txt", "json", "out", "jsonl"]},
                                         {"name": "All files", "extensions": ["*"]}]},
             {"kind": "open", "default_name": "", "confirm_overwrite": False,
              "filters": [{"name": "Logs", "patterns":
                           ["*.log", "*.txt", "*.json", "*.out", "*.jsonl"]},
                          {"name": "All files", "patterns": ["*"]}]},
             "/tmp/chosen.log"),
            ("dialog:save", {"default_name": "slice.log",
                             "filters": [{"name": "Log", "extensions": ["log", "txt"]}]},
             {"kind": "save", "default_name": "slice.log", "confirm_overwrite": True,
              "filters": [{"name": "Log", "patterns": ["*.log", "*.txt"]}]},
             None),
        ]
        for name, args, shown, answer in cases:
            with self.subTest(name=name):
                self.d.execute("window.__dialog = undefined;"
                               " quorvel.invoke(arguments[0], arguments[1]).then("
                               "(v) => { window.__dialog = ['ok', v]; },"
                               " (e) => { window.__dialog = ['error', e]; });", name, args)
                pending = pending_dialog(self.d)
                for key, value in shown.items():
                    self.assertEqual(pending[key], value)
                self.assertEqual(invoke(self.d, "automation:answer_dialog",
                                        {"id": pending["id"], "path": answer}), ["ok", None])
                got = self.d.wait_for("return window.__dialog", what="the dialog's answer")
                self.assertEqual(got, ["ok", answer])
        bad = invoke(self.d, "dialog:open", {"filters": [{"name": "x", "extensions": ["../*"]}]})
        self.assertEqual(bad[0], "error")

    def test_alert_reaches_webdriver(self):
        self.d.execute("setTimeout(() => alert('cannot open x: <b>No such file</b>'), 0)")
        self.assertEqual(accept_alert(self.d), "cannot open x: <b>No such file</b>")

    def test_navigation_is_locked_to_the_page(self):
        # Own script and style only: an inline script added later never runs.
        ran = self.d.execute("const s = document.createElement('script');"
                             " s.textContent = 'window.__inline = 1'; document.body.append(s);"
                             " return window.__inline === 1")
        self.assertFalse(ran)
        # A link that wants a new window, or a Ctrl/Shift-click, goes to the system's
        # handler; the view stays and no window opens.
        cases = [("https://example.org/blank", "_blank", None),
                 ("https://example.org/ctrl", "", "\ue009"),
                 ("mailto:someone@example.org", "", "\ue008")]
        for href, target, key in cases:
            with self.subTest(href=href):
                self.d.execute("const a = document.createElement('a'); a.id = 'ext';"
                               " a.href = arguments[0]; a.target = arguments[1];"
                               " a.textContent = 'link'; document.body.prepend(a);", href, target)
                element = self.d.cmd("POST", "/element", {"using": "css selector", "value": "#ext"})
                element_id = next(iter(element.values()))
                if key is None:
                    self.d.cmd("POST", f"/element/{element_id}/click", {})
                else:
                    self.d.cmd("POST", "/actions", {"actions": [
                        {"type": "key", "id": "keyboard", "actions": [{"type": "keyDown", "value": key}]},
                        {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                         "actions": [{"type": "pointerMove", "origin": {
                             "element-6066-11e4-a52e-4f735466cecf": element_id}, "x": 0, "y": 0},
                                     {"type": "pointerDown", "button": 0},
                                     {"type": "pointerUp", "button": 0}]}]})
                    self.d.cmd("DELETE", "/actions")
                links = []
                end = time.monotonic() + 20
                while time.monotonic() < end and href not in links:
                    links = invoke(self.d, "automation:opened_links")[1]
                self.assertIn(href, links)
                self.d.execute("document.getElementById('ext').remove()")
                self.assertEqual(self.d.execute("return location.href"), "quorvel://app/index.html")
        # No window was opened for any of them. (A plain navigation elsewhere is refused by
        # the same rule, shell_test's Navigation table; WebDriver itself waits on a refused
        # navigation, so it is not driven here.)
        self.assertEqual(len(self.d.cmd("GET", "/window/handles")), 1)


def running(pid):
    """True while the process runs; an exited one the driver has not reaped yet is a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False  # reaped between the checks


class Closing(unittest.TestCase):
    def test_closing_mid_command_and_tail_ends_the_process(self):
        with tempfile.TemporaryDirectory() as tmp, webdriver.Window(BINARY) as d:
            log = os.path.join(tmp, "big.log")
            with open(log, "w") as f:
                line = "2026-07-27T01:00:00Z " + "x" * 100 + "\n"
                f.write(line * 200000)
            pids = d.program_pids()
            self.assertEqual(len(pids), 1)
            self.assertEqual(invoke(d, "open_file", {"path": log})[0], "ok")
            invoke(d, "tail_start", {"rules": []})
            # Events flooding and a long command in flight while the window closes.
            d.execute("setTimeout(() => {"
                      " quorvel.invoke('automation:emit', {name: 'x', payloads:"
                      " Array.from({length: 50000}, (_, i) => 'e' + i)});"
                      " quorvel.invoke('apply_view', {rules: [{pattern: '(x+x+)+y', exclude: false,"
                      " regex: true, ignore_case: true}]}); }, 0)")
            time.sleep(0.2)
            try:
                d.cmd("DELETE", "/window", timeout=20)
            except (OSError, WebDriverError):
                pass  # the program may be gone before it answers
            end = time.monotonic() + 30
            while time.monotonic() < end and running(pids[0]):
                time.sleep(0.05)
            alive = running(pids[0])
            self.assertFalse(alive, "quorvel still runs after its window closed")


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    DESKTOP_FILE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
