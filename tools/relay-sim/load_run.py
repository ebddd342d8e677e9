#!/usr/bin/env python3
"""Load runs: the viewer fed by quillmark-relay-sim at fixed depth rates, with figures printed.

For each rate the simulator sends exactly rate x seconds depth records (snapshot rows included) on one
subscription, then only keep-alives; below one a second (0.01: a quiet feed, the snapshot and then pings) it
sends at that rate for as long as it runs. The viewer (the automation build, driven through WebKitWebDriver)
connects to ABAT; a listener in its page counts "depth-update" events and keeps the last update_count, counts the
"trade-update" events, and counts the frames in which the page's document changed (a MutationObserver; the first
animation frame after a change counts one). Printed per rate: CPU of the back-end process and of the web process
over the feeding period, their resident memory at start and end, depth-update and chart-column events the page
saw per second, frames with changes per second, whether the page's last update_count equals the records sent and
whether the prints the page saw equal the prints sent (nothing lost).
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))

from webdriver import Driver  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def child_named(pid, prefix):
    """The child process of `pid` whose command name starts with `prefix` (names are cut at 15 characters)."""
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            for child in f.read().split():
                with open(f"/proc/{child}/comm") as comm:
                    if comm.read().startswith(prefix):
                        return int(child)
    return None


# The page's counters: depth updates and the last update count, chart columns, prints, and the frames in which
# the document changed (changes made in several tasks before one frame count once).
PAGE_COUNTERS = """
window.__load = { events: 0, last: 0, columns: 0, prints: 0, frames: 0 };
window.quillmark.listen('depth-update', (e) => { window.__load.events++; window.__load.last = e.payload.update_count; });
window.quillmark.listen('chart-column', () => { window.__load.columns++; });
window.quillmark.listen('trade-update', () => { window.__load.prints++; });
let framePending = false;
new MutationObserver(() => {
  if (framePending) return;
  framePending = true;
  requestAnimationFrame(() => { framePending = false; window.__load.frames++; });
}).observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
return true;
"""


def start_simulator(binary, args):
    sim = subprocess.Popen([binary, "--port", "0", *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = sim.stdout.readline()
    found = re.search(r"ws://127\.0\.0\.1:(\d+)", line)
    if not found:
        sim.kill()
        raise RuntimeError(f"the simulator did not start: {line}{sim.stdout.read()}")
    return sim, int(found.group(1))


def stop_simulator(sim):
    sim.terminate()
    out, _ = sim.communicate(timeout=30)
    return out


class Viewer:
    """The automation build driven through WebKitWebDriver, pointed at the simulator on `port`, with an
    empty home of its own, its page loaded (its own listeners in place); `backend` and `web` are the
    process ids of the program and of its web process."""

    def __init__(self, binary, port, chart=False, journal=True, columns=False):
        self.home = tempfile.TemporaryDirectory()
        self.driver = None
        # What the settings file says, as the settings dialog and the Flow panel keep it; the connection settings
        # stay the options'.
        saved = {}
        if not journal:
            saved["journal_enabled"] = False  # the journal switched off
        if columns:
            saved["ladder_columns"] = ["traded", "flow", "session"]  # every order-flow column shown
        if saved:
            config = os.path.join(self.home.name, ".config", "corvane")
            os.makedirs(config)
            with open(os.path.join(config, "quillmark-gui.json"), "w") as settings:
                settings.write(json.dumps(saved))
        try:
            env = dict(os.environ, HOME=self.home.name, NO_COLOR="1")
            self.driver = Driver(binary, ["--automation", "--remote", f"ws://127.0.0.1:{port}/api/ws/l2",
                                          "--luld-ws-url", f"ws://127.0.0.1:{port}/api/ws/luld",
                                          *(["--chart"] if chart else [])], env=env)
            self.backend = self.driver.browser_pid()
            self.driver.wait_for("return !!(window.quillmark && document.getElementById('book-body')) && "
                                 "document.readyState === 'complete';")
            self.web = None
            deadline = time.monotonic() + 20
            while self.web is None and time.monotonic() < deadline:
                self.web = child_named(self.backend, "WebKitWebProces")
                time.sleep(0.1)
        except BaseException:
            self.close()
            raise

    def close(self):
        if self.driver is not None:
            self.driver.quit()
            self.driver = None
        self.home.cleanup()


def simulator_alone(sim_binary, sink_binary, rate, seconds):
    sim, port = start_simulator(sim_binary, ["--rate", str(rate)])
    try:
        sink = subprocess.run([sink_binary, "--port", str(port), "--seconds", str(seconds)],
                              capture_output=True, text=True, timeout=seconds + 60)
        return sink.stdout.strip() or sink.stderr.strip()
    finally:
        stop_simulator(sim)


def resize_window(driver, window):
    """Gives the viewer's window the inner size `window` ("1600x900"), as a user dragging its corner would."""
    width, height = (int(v) for v in window.split("x"))
    driver.command("POST", "/window/rect", {"width": width, "height": height})
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if driver.run("return [window.innerWidth, window.innerHeight];") == [width, height]:
            return
        time.sleep(0.1)
    raise RuntimeError(f"the window did not take the size {window}")


def feed_viewer(viewer, sim_binary, rate, seconds, grace, chart=False, trade_rate=None, journal=True, columns=False,
                window=None):
    # Below one record a second (a quiet feed: the snapshot, then hardly anything) the simulator is given no
    # limit, and what it reports having sent is the count to reach.
    records = round(rate * seconds) if rate >= 1 else None
    trades = ["--trade-rate", f"{trade_rate:g}"] if trade_rate is not None else []
    sim, port = start_simulator(sim_binary, ["--rate", f"{rate:g}", "--depth-limit", str(records or 0), *trades])
    view = None
    result = None
    try:
        view = Viewer(viewer, port, chart, journal, columns)
        driver, backend, web = view.driver, view.backend, view.web
        if window:
            resize_window(driver, window)
        driver.run(PAGE_COUNTERS)

        memory_start = (rss_mib(backend), rss_mib(web))
        cpu_start = (cpu_seconds(backend), cpu_seconds(web))
        started = time.monotonic()
        outcome = driver.invoke("connect", {"symbol": "ABAT", "depth": 15})
        if outcome[0] != "ok":
            raise RuntimeError(f"connect failed: {outcome[1]}")

        # Feeding: one sample of the page's event count a second.
        per_second = []
        previous = 0
        for second in range(1, seconds + 1):
            time.sleep(max(0.0, started + second - time.monotonic()))
            events = driver.run("return window.__load.events;")
            per_second.append(events - previous)
            previous = events
        elapsed = time.monotonic() - started
        chart_columns = driver.run("return window.__load.columns;")
        frames = driver.run("return window.__load.frames;")
        cpu_end = (cpu_seconds(backend), cpu_seconds(web))
        memory_end = (rss_mib(backend), rss_mib(web))

        # Whatever is still queued drains; then the page's count must equal what was sent.
        last = driver.run("return window.__load.last;")
        deadline = time.monotonic() + (grace if records is not None else 1)
        while (records is None or last < records) and time.monotonic() < deadline:
            time.sleep(0.5)
            last = driver.run("return window.__load.last;")
        caught_up = time.monotonic() - started
        time.sleep(0.5)  # the last prints may wait a beat in the shell
        prints = driver.run("return window.__load.prints;")

        driver.invoke("disconnect")
        result = {
            "rate": rate,
            "records": records,
            "last": last,
            "caught_up": caught_up,
            "cpu_backend": 100 * (cpu_end[0] - cpu_start[0]) / elapsed,
            "cpu_web": 100 * (cpu_end[1] - cpu_start[1]) / elapsed,
            "memory_start": memory_start,
            "memory_end": memory_end,
            "events_mean": statistics.mean(per_second[1:]),
            "events_min": min(per_second[1:]),
            "columns": chart_columns / elapsed,
            "frames": frames / elapsed,
            "prints": prints,
        }
    finally:
        if view is not None:
            view.close()
        log = stop_simulator(sim)
    sent = re.findall(r"/api/ws/l2 ABAT closed after \d+ frames \((\d+) depth records, (\d+) trades\)", log)
    if sent and records is None:
        result["records"] = int(sent[-1][0])
    elif sent and int(sent[-1][0]) != records:
        print(f"  note: the simulator reports {sent[-1][0]} depth records sent, {records} planned")
    result["prints_sent"] = int(sent[-1][1]) if sent else None
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--viewer", required=True, help="the automation build of quillmark")
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--sink", required=True)
    parser.add_argument("--rates", default="1000,10000,50000")
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--grace", type=int, default=120, help="seconds allowed after feeding for the page to catch up")
    parser.add_argument("--chart", choices=["hidden", "shown", "both"], default="hidden",
                        help="the chart panel during the run; both: each rate with it hidden, then shown")
    parser.add_argument("--trade-rate", type=float, help="the simulator's prints a second (its default when absent)")
    parser.add_argument("--window", help="the window's inner size during the run, WIDTHxHEIGHT (the viewer's own when absent)")
    parser.add_argument("--journal", choices=["on", "off", "both"], default="on",
                        help="the journal to disk; both: each run with it off, then on")
    parser.add_argument("--columns", choices=["hidden", "shown", "both"], default="hidden",
                        help="the ladder's order-flow columns; both: each run with them hidden, then shown")
    args = parser.parse_args()

    print("Simulator alone, asked for 200000 depth msgs/s, read by quillmark-relay-sink for 10 s:")
    print("  " + simulator_alone(args.simulator, args.sink, 200_000, 10))
    print()
    header = (f"{'rate/s':>7} {'chart':>6} {'journal':>7} {'flow':>6} {'CPU back end':>12} {'CPU web':>8} "
              f"{'RSS back end MiB':>17} "
              f"{'RSS web MiB':>12} {'events/s':>9} {'min':>4} {'chart/s':>7} {'frames/s':>8} {'sent':>8} {'page count':>10} "
              f"{'lost':>6} {'prints':>7} {'on page':>7} {'all in after':>12}")
    print(header)
    failures = 0
    charts = {"hidden": [False], "shown": [True], "both": [False, True]}[args.chart]
    journals = {"on": [True], "off": [False], "both": [False, True]}[args.journal]
    columns_runs = {"hidden": [False], "shown": [True], "both": [False, True]}[args.columns]
    runs = ((float(r), c, j, f) for r in args.rates.split(",") for c in charts for j in journals for f in columns_runs)
    for rate, chart, journal, columns in runs:
        r = feed_viewer(args.viewer, args.simulator, rate, args.seconds, args.grace, chart, args.trade_rate, journal,
                        columns, args.window)
        lost = r["records"] - r["last"]
        failures += lost != 0 or (r["prints_sent"] is not None and r["prints_sent"] != r["prints"])
        print(f"{r['rate']:>7g} {'shown' if chart else 'hidden':>6} {'on' if journal else 'off':>7} "
              f"{'shown' if columns else 'hidden':>6} "
              f"{r['cpu_backend']:>11.1f}% {r['cpu_web']:>7.1f}% "
              f"{r['memory_start'][0]:>7.1f} -> {r['memory_end'][0]:>6.1f} {r['memory_start'][1]:>5.1f} -> {r['memory_end'][1]:>4.1f} "
              f"{r['events_mean']:>9.1f} {r['events_min']:>4} {r['columns']:>7.1f} {r['frames']:>8.1f} {r['records']:>8} "
              f"{r['last']:>10} {lost:>6} {r['prints_sent'] if r['prints_sent'] is not None else '?':>7} {r['prints']:>7} "
              f"{r['caught_up']:>10.1f} s", flush=True)
    print()
    print("CPU: share of one core over the feeding period. events/s: depth-update events the page saw each second "
          "(mean, and the lowest second after the first). chart/s: \"chart-column\" events the page saw a second. frames/s: "
          "frames with changes to the page's document. lost: records sent minus the page's last update_count. prints / "
          "on page: prints the simulator sent and \"trade-update\" events the page saw.")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
