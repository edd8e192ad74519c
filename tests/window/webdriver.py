"""A small WebDriver client and the processes around it, for driving the real quorvel
window under Xvfb: the virtual display, WebKitWebDriver, one session on the program.

Every process started here is ended by its id (and its children, found by parent id),
never by name. Used by window_test.py, page_test.py and bench_window.py beside this file.
"""
import json
import os
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

# Session daemons and the accessibility bus would outlive the test; keep them off.
QUIET_ENV = {"DBUS_SESSION_BUS_ADDRESS": "disabled:", "NO_AT_BRIDGE": "1",
             "GTK_A11Y": "none", "GDK_BACKEND": "x11"}


class WebDriverError(Exception):
    def __init__(self, error, message):
        super().__init__(f"{error}: {message}")
        self.error = error
        self.message = message


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def children_of(pid):
    """Direct and indirect children of `pid`, deepest first."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rfind(")") + 2:].split()[1])
        parents.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return list(reversed(found))


def end_process(proc, grace=5.0):
    """Ends `proc` (a Popen) and every process below it, by id."""
    if proc is None:
        return
    for pid in children_of(proc.pid) + [proc.pid]:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        for pid in children_of(proc.pid) + [proc.pid]:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        proc.wait(timeout=grace)


class VirtualDisplay:
    """Xvfb on the first free display number from 90."""

    def __init__(self):
        self.proc = None
        self.name = None

    def start(self, deadline=20.0):
        for number in range(90, 190):
            if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            self.proc = subprocess.Popen(
                ["Xvfb", f":{number}", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            end = time.monotonic() + deadline
            while time.monotonic() < end:
                if self.proc.poll() is not None:
                    break  # lost the race for this number: try the next
                if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                    self.name = f":{number}"
                    return self.name
                time.sleep(0.05)
            end_process(self.proc)
        raise RuntimeError("could not start Xvfb")

    def stop(self):
        end_process(self.proc)


class Driver:
    """WebKitWebDriver on a free port with one session on `binary --automation`."""

    def __init__(self, binary, display, extra_env=None):
        self.binary = binary
        self.display = display
        self.env = dict(os.environ, DISPLAY=display, **QUIET_ENV, **(extra_env or {}))
        self.proc = None
        self.port = None
        self.session = None
        self.log = tempfile.TemporaryFile()

    def start(self, deadline=30.0):
        self.port = free_port()
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=self.env,
                                     stdout=self.log, stderr=self.log)
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            try:
                self._request("GET", "/status", timeout=2)
                return
            except (OSError, WebDriverError):
                if self.proc.poll() is not None:
                    raise RuntimeError("WebKitWebDriver exited: " + self.driver_log())
                time.sleep(0.05)
        raise RuntimeError("WebKitWebDriver did not answer")

    def new_session(self, args=("--automation",)):
        # Error boxes stay up until a test reads and closes them; the driver never answers
        # one on its own when another command comes.
        caps = {"capabilities": {"alwaysMatch": {
            "unhandledPromptBehavior": "ignore",
            "webkitgtk:browserOptions": {"binary": self.binary, "args": list(args)}}}}
        value = self._request("POST", "/session", caps, timeout=60)
        self.session = value["sessionId"]
        self.script_timeout = None  # the session's default until a call sets it
        return value

    def program_pids(self):
        """The quorvel process(es) the driver started."""
        pids = []
        for pid in children_of(self.proc.pid):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    argv0 = f.read().split(b"\0")[0]
            except OSError:
                continue
            if os.path.realpath(argv0.decode(errors="replace")) == os.path.realpath(self.binary):
                pids.append(pid)
        return pids

    def stop(self):
        if self.session is not None:
            try:
                self._request("DELETE", f"/session/{self.session}", timeout=10)
            except (OSError, WebDriverError):
                pass
            self.session = None
        end_process(self.proc)
        self.log.close()

    def thread_stacks(self):
        """Every thread's stack in the program, for a test that found it not answering
        (best effort: empty where gdb is missing or may not attach)."""
        stacks = []
        for pid in self.program_pids():
            try:
                done = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex",
                                       "thread apply all bt"], capture_output=True,
                                      text=True, timeout=60)
                # The program's own threads: the toolkit's are many and seldom the cause.
                ours = [t for t in done.stdout.split("\nThread ") if "quorvel::" in t]
                stacks.append("\nThread ".join(t[:4000] for t in ours) or done.stderr[-2000:])
            except (OSError, subprocess.TimeoutExpired) as e:
                stacks.append(f"no stacks of {pid}: {e}")
        return "\n".join(stacks)

    def driver_log(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")[-4000:]

    # --- commands on the session ---
    def cmd(self, method, path, body=None, timeout=30):
        return self._request(method, f"/session/{self.session}{path}", body, timeout)

    def execute(self, script, *args, timeout=30):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)}, timeout)

    def execute_async(self, script, *args, timeout=30):
        # The session's script timeout bounds how long the page may take to call back; it
        # follows the caller's, so a slow machine gets the time the test allows.
        if getattr(self, "script_timeout", None) != timeout:
            self.cmd("POST", "/timeouts", {"script": int(timeout * 1000)})
            self.script_timeout = timeout
        return self.cmd("POST", "/execute/async", {"script": script, "args": list(args)},
                        timeout + 10)

    def wait_for(self, script, *args, deadline=30.0, what="condition"):
        """Polls a page expression until it is truthy; returns its value."""
        end = time.monotonic() + deadline
        last = None
        while time.monotonic() < end:
            try:
                last = self.execute(script, *args)
                if last:
                    return last
            except WebDriverError as e:
                last = e
            time.sleep(0.05)
        raise AssertionError(f"timed out waiting for {what}; last: {last!r}")

    def _request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data,
                                         method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                payload = json.loads(response.read() or b"null")
        except urllib.error.HTTPError as e:
            payload = json.loads(e.read() or b"null")
        value = (payload or {}).get("value")
        if isinstance(value, dict) and "error" in value:
            message = value.get("message", "")
            if value["error"] == "invalid session id" and self.session is not None:
                # The program is gone: what it said on the way out is the clue.
                message += "\n--- driver and program output ---\n" + self.driver_log()
            raise WebDriverError(value["error"], message)
        return value


# Runs quorvel.invoke in the page; resolves to ["ok", value] or ["error", text, typeof text].
INVOKE = """
const done = arguments[arguments.length - 1];
quorvel.invoke(arguments[0], arguments[1]).then(
  (v) => done(['ok', v]), (e) => done(['error', e, typeof e]));
"""


def invoke(driver, name, args=None, timeout=30):
    return driver.execute_async(INVOKE, name, {} if args is None else args, timeout=timeout)


class Window:
    """One display, one driver and one session on `binary` started with `args`; a context
    manager whose value is the Driver, ready once the page and its bridge have loaded
    (unless `wait_ready` is false: a page that shows an error box at start-up answers no
    script until the box is closed)."""

    def __init__(self, binary, args=("--automation",), extra_env=None, wait_ready=True):
        self.binary = binary
        self.wait_ready = wait_ready
        self.args = args
        self.extra_env = extra_env
        self.display = VirtualDisplay()
        self.driver = None

    def __enter__(self):
        self.display.start()
        self.driver = Driver(self.binary, self.display.name, self.extra_env)
        try:
            self.driver.start()
            self.driver.new_session(self.args)
            if self.wait_ready:
                self.driver.wait_for(
                    "return document.readyState === 'complete' && !!window.quorvel",
                    what="the page to load")
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self.driver

    def __exit__(self, *exc):
        if self.driver is not None:
            self.driver.stop()
        self.display.stop()


def pending_dialog(driver, deadline=20.0):
    """The one file dialog the page has open, as the program's test seam describes it."""
    pending = []
    end = time.monotonic() + deadline
    while time.monotonic() < end and not pending:
        pending = invoke(driver, "automation:dialogs")[1]
    assert len(pending) == 1, pending
    return pending[0]


def accept_alert(driver, deadline=20.0):
    """Waits for the page's error box, closes it and returns its text."""
    end = time.monotonic() + deadline
    while True:
        try:
            text = driver.cmd("GET", "/alert/text")
            break
        except WebDriverError:
            if time.monotonic() > end:
                raise
            time.sleep(0.05)
    driver.cmd("POST", "/alert/accept", {})
    return text
