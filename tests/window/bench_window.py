"""Benchmarks of the real window under Xvfb (not part of the tests): start-up to the
page's first command, fetch_lines of 512 lines through the channel, and event
throughput. Prints figures; see the closing lines for what each one measures.

usage: bench_window.py PATH/TO/quorvel [RUNS]
The client and process handling are in webdriver.py beside this file.
"""
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Driver, VirtualDisplay  # noqa: E402

FIRST_COMMAND = """
const done = arguments[arguments.length - 1];
const t0 = performance.now();
quorvel.invoke('tail_stop_cmd', {}).then(() => {
  const nav = performance.getEntriesByType('navigation')[0];
  done({loaded: performance.timeOrigin + nav.domContentLoadedEventEnd,
        replied: performance.timeOrigin + performance.now(), round_trip: performance.now() - t0});
}, (e) => done({error: e}));
"""

FETCH = """
const [total, runs] = [arguments[0], arguments[1]];
const done = arguments[arguments.length - 1];
(async () => {
  const times = [];
  let bytes = 0;
  for (let i = 0; i < runs; i++) {
    const start = Math.floor(Math.random() * (total - 512));
    const t0 = performance.now();
    const page = await quorvel.invoke('fetch_lines', {start, count: 512});
    times.push(performance.now() - t0);
    if (i === 0) bytes = JSON.stringify(page).length;
  }
  done({times, bytes});
})().catch((e) => done({error: String(e)}));
"""

EVENTS = """
const [count] = [arguments[0]];
const done = arguments[arguments.length - 1];
let seen = 0;
const t0 = performance.now();
quorvel.listen('bench', () => { if (++seen === count) done(performance.now() - t0); });
quorvel.invoke('automation:emit', {name: 'bench',
                                    payloads: Array.from({length: count}, (_, i) => 'line ' + i)});
"""


def process_start_epoch(pid):
    """When `pid` started, in seconds since the epoch (to the kernel's clock tick)."""
    with open(f"/proc/{pid}/stat") as f:
        ticks = int(f.read().rsplit(")", 1)[1].split()[19])
    # /proc/stat's boot time is whole seconds; the boot-time clock is exact.
    age = time.clock_gettime(time.CLOCK_BOOTTIME) - ticks / os.sysconf("SC_CLK_TCK")
    return time.time() - age


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    display = VirtualDisplay()
    display.start()
    startup, startup_wall = [], []
    try:
        for _ in range(runs):
            d = Driver(binary, display.name)
            try:
                d.start()
                wall0 = time.time()
                d.new_session()
                pid = d.program_pids()[0]
                d.wait_for("return !!window.quorvel", what="the bridge")
                r = d.execute_async(FIRST_COMMAND)
                started = process_start_epoch(pid)
                startup.append((r["loaded"] / 1000 - started, r["round_trip"]))
                startup_wall.append(r["replied"] / 1000 - wall0)
            finally:
                d.stop()

        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "bench.log")
            with open(log, "w") as f:
                for i in range(200000):
                    f.write(f"2026-07-27T01:{i // 60 % 60:02d}:{i % 60:02d}Z INFO worker-{i % 17}"
                            f" request {i} served in {i % 997} ms path=/api/v1/items/{i}\n")
            d = Driver(binary, display.name)
            try:
                d.start()
                d.new_session()
                d.wait_for("return !!window.quorvel", what="the bridge")
                d.execute_async("const done = arguments[arguments.length - 1];"
                                "quorvel.invoke('open_file', {path: arguments[0]}).then(done, done)",
                                log)
                fetch = d.execute_async(FETCH, 200000, 300, timeout=120)
                events = d.execute_async(EVENTS, 100000, timeout=120)
            finally:
                d.stop()
    finally:
        display.stop()

    load = [s[0] * 1000 for s in startup]
    first = [(s[0] * 1000 + s[1]) for s in startup]
    times = sorted(fetch["times"])
    print(f"start-up, {runs} runs (ms):")
    print(f"  process start -> page loaded          median {statistics.median(load):7.1f}"
          f"  max {max(load):7.1f}")
    print(f"  process start -> first command reply  median {statistics.median(first):7.1f}"
          f"  max {max(first):7.1f}")
    print(f"  same, counted from WebDriver's launch median"
          f" {statistics.median(startup_wall) * 1000:7.1f}  (includes the driver's own work)")
    print(f"fetch_lines 512 lines, {len(times)} calls page to page (ms), ~{fetch['bytes']} bytes"
          " of JSON each:")
    print(f"  median {statistics.median(times):6.2f}  p90 {times[int(len(times) * 0.9)]:6.2f}"
          f"  max {times[-1]:6.2f}")
    print(f"events: 100000 emitted from a worker thread reached a listener in {events:.0f} ms"
          f" ({100000 / events * 1000:,.0f} events/s)")


if __name__ == "__main__":
    main()
