"""What every window test shares: the program under test, the page of its window as a user
reaches it, and a test case that runs its cases in one window.

A test script ends with run(), which takes the program's path (and the folder for
screenshots) from its command line.
"""
import base64
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Window, WebDriverError, accept_alert, invoke, pending_dialog  # noqa: E402

BINARY = None  # set from the command line
SCREENSHOTS = None
# Digit grouping follows the user's locale; the tests' expectations are written in English.
ENV = {"LANG": "en_US.UTF-8"}

KEY = {"Enter": "\ue007", "Tab": "\ue004", "Home": "\ue011", "End": "\ue010",
       "PageUp": "\ue00e", "PageDown": "\ue00f", "ArrowUp": "\ue013", "ArrowDown": "\ue015"}

# Everything the user can see of the page, in one read.
STATE = """
const $ = (id) => document.getElementById(id);
const text = (id) => $(id).textContent;
return {
  hidden: Object.fromEntries(['filterbar', 'viewer', 'empty', 'tail-pane']
                             .map((id) => [id, $(id).hidden])),
  left: text('status-left'), right: text('status-right'), info: text('file-info'),
  info_bold: ($('file-info').querySelector('b') || {}).textContent,
  chips: Array.from($('chips').children).map((c) => [c.className, c.firstChild.data]),
  rows: Array.from($('rows').children).map((r) => [r.firstChild.textContent,
                                                  r.textContent.slice(r.firstChild.textContent.length)]),
  case: $('toggle-case').getAttribute('aria-pressed'),
  regex: $('toggle-regex').getAttribute('aria-pressed'),
  tail: $('tail-btn').getAttribute('aria-pressed'),
  kind: $('rule-kind').value, pattern: $('rule-input').value,
  from: $('range-from').value, to: $('range-to').value,
  tail_text: text('tail-pane'),
};
"""


def write_lines(path, lines):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.writelines(line + "\n" for line in lines)
    return path


def iso_lines(count, text="line"):
    return [f"2026-07-27T{1 + i // 3600:02d}:{i // 60 % 60:02d}:{i % 60:02d}Z {text} {i}"
            for i in range(count)]


class Page:
    """The page of one window, as a user reaches it."""

    def __init__(self, driver):
        self.d = driver

    def state(self):
        return self.d.execute(STATE)

    def element(self, element_id):
        found = self.d.cmd("POST", "/element", {"using": "css selector", "value": f"#{element_id}"})
        return next(iter(found.values()))

    def click(self, element_id):
        self.d.cmd("POST", f"/element/{self.element(element_id)}/click", {})

    def type(self, element_id, text):
        """Types into the field (which takes the focus); KEY values press those keys."""
        self.d.cmd("POST", f"/element/{self.element(element_id)}/value", {"text": text})

    def press(self, *keys):
        """Presses keys wherever the focus is, as the keyboard would."""
        actions = []
        for key in keys:
            actions += [{"type": "keyDown", "value": KEY[key]}, {"type": "keyUp", "value": KEY[key]}]
        self.d.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": actions}]})

    def set_field(self, element_id, text):
        self.d.execute("document.getElementById(arguments[0]).value = arguments[1]",
                       element_id, text)

    def set_pressed(self, element_id, on):
        if (self.d.execute("return document.getElementById(arguments[0])"
                           ".getAttribute('aria-pressed')", element_id) == "true") != on:
            self.click(element_id)

    def dialog(self, answer, kind="open"):
        """Waits for the page's file dialog, checks its kind and answers it."""
        pending = pending_dialog(self.d)
        assert pending["kind"] == kind, pending
        invoke(self.d, "automation:answer_dialog", {"id": pending["id"], "path": answer})
        return pending

    def alert(self):
        """The text of the error box the page shows, which is then closed."""
        return accept_alert(self.d)

    def wait(self, script, *args, what="the page", deadline=60):
        return self.d.wait_for(script, *args, what=what, deadline=deadline)

    def wait_left(self, prefix):
        return self.wait("const t = document.getElementById('status-left').textContent;"
                         " return t.startsWith(arguments[0]) && t", prefix,
                         what=f"status {prefix!r}")

    def wait_rows(self):
        """Waits until the list has drawn its rows with their text, no "…" left."""
        return self.wait("const rows = Array.from(document.querySelectorAll('.lrow'));"
                         " return !rows.some((r) => r.textContent.endsWith('…'))"
                         " && document.getElementById('status-right').textContent !== ''"
                         " && quorvelList.pendingPages.length === 0",
                         what="the rows")

    def open(self, path, button="open-btn"):
        self.d.execute("document.getElementById('status-left').textContent = ''")
        self.click(button)
        self.dialog(path)
        self.wait_left("indexed in ")
        self.wait_rows()

    def add_rule(self, pattern, exclude=False, regex=False, ignore_case=False):
        self.d.execute("document.getElementById('rule-kind').value = arguments[0]",
                       "exclude" if exclude else "include")
        self.set_pressed("toggle-regex", regex)
        self.set_pressed("toggle-case", ignore_case)
        self.d.execute("document.getElementById('status-left').textContent = ''")
        self.type("rule-input", pattern + KEY["Enter"])

    def settle(self):
        """Waits until every command the page has called so far has replied and the page
        has acted on the replies. Commands that change the state reply in the order they
        were called, so the reply of one called now (tail_stop_cmd, which changes nothing
        where no tail runs) comes after all of theirs; then no call of the page may still
        wait for its reply (the handlers of a reply run before the next script does)."""
        try:
            stopped = invoke(self.d, "tail_stop_cmd", timeout=120)
        except WebDriverError as e:
            # A command that never answers: what each of the program's threads is doing.
            raise AssertionError(f"{e}\n{self.d.thread_stacks()}") from e
        assert stopped[0] == "ok", stopped
        self.wait("return quorvel.waiting() === 0 && quorvelList.pendingPages.length === 0",
                  what="every reply acted on")

    def screenshot(self, name):
        if SCREENSHOTS:
            os.makedirs(SCREENSHOTS, exist_ok=True)
            with open(os.path.join(SCREENSHOTS, name), "wb") as f:
                f.write(base64.b64decode(self.d.cmd("GET", "/screenshot")))


class WindowCase(unittest.TestCase):
    """One window for all the cases of a class; each case opens the files it needs, which
    make_files() writes once into the class's own folder (join(name) names one)."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.window = Window(binary(), extra_env=ENV)
        cls.d = cls.window.__enter__()
        cls.page = Page(cls.d)
        cls.make_files()

    @classmethod
    def tearDownClass(cls):
        cls.window.__exit__(None, None, None)
        cls.tmp.cleanup()

    @classmethod
    def make_files(cls):
        pass

    @classmethod
    def join(cls, name):
        return os.path.join(cls.tmp.name, name)


def binary():
    """The program under test."""
    return BINARY


def run(screenshots=False):
    """Runs the calling script's tests on the program named first on its command line,
    with the folder for screenshots second when `screenshots`."""
    global BINARY, SCREENSHOTS
    BINARY = os.path.abspath(sys.argv.pop(1))
    if screenshots:
        SCREENSHOTS = os.path.abspath(sys.argv.pop(1))
    unittest.main(module="__main__", verbosity=2)
