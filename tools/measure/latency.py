#!/usr/bin/env python3
"""Feed-to-glass latency: from the moment quillmark-relay-sim writes a depth record to the socket to the
first animation frame after the viewer's page has rebuilt the ladder with it.

For each rate the simulator sends depth records (snapshot rows included) at that rate on one
subscription and notes, with --write-times, when it wrote each one to the socket (wall clock,
CLOCK_REALTIME). The viewer (the automation build, driven through WebKitWebDriver) connects to ABAT; a
listener added to its page after the page's own notes, for every "depth-update", its update_count, the
time the handler ran (the ladder is rebuilt by then) and the time of the next animation frame
(Date.now(), the same wall clock; WebKit gives it, like performance.now(), to the millisecond).
update_count counts every record the back end has applied since the connection began, so an update
with update_count U following one with U0 newly holds records U0+1 .. U:

  oldest = frame time - write time of record U0+1 (the record that waited longest for this update)
  newest = frame time - write time of record U    (the freshest record in it)
  every record: frame time - write time, for each of U0+1 .. U (what a record waits on average)

Only updates whose frame falls in the measured period count: the first --warmup seconds after the
subscription are left out. With --chart both, each rate runs with the chart panel hidden and then shown; with
--columns both, with the ladder's order-flow columns hidden and then every one shown.
Printed per rate: p50, p90, p99 and max of both in milliseconds; the CPU share
(% of one core) of the back-end process and of the web process over the measured period; the updates
measured; records written against the page's last update_count (equal when nothing was lost); then where
the newest record's time went (write -> page handler -> animation frame, medians) and how far the
simulator fell behind its own schedule (it does when the viewer reads too slowly and the socket fills).
"""

import argparse
import bisect
import math
import os
import re
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "relay-sim"))

from load_run import Viewer, cpu_seconds, start_simulator, stop_simulator  # noqa: E402

# Added after the page's own listener, so it runs once the ladder has been rebuilt.
LISTENER = """
if (!window.__latency) {
  const m = window.__latency = { count: [], handled: [], frame: [], prints: 0 };
  const now = () => Date.now();
  window.quillmark.listen('trade-update', () => { m.prints++; });
  window.quillmark.listen('depth-update', (e) => {
    const count = e.payload.update_count;
    const handled = now();
    requestAnimationFrame(() => { m.count.push(count); m.handled.push(handled); m.frame.push(now()); });
  });
}
return true;
"""

CHUNK = 20000


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def percentile(sorted_values, p):
    """Nearest rank: the value at rank ceil(p/100 * n)."""
    if not sorted_values:
        return float("nan")
    rank = max(1, math.ceil(p / 100 * len(sorted_values)))
    return sorted_values[rank - 1]


class WriteTimes:
    """The simulator's write-times file: per subscription, lines "first count unix_ns"."""

    def __init__(self, path):
        self.blocks = []  # per subscription: (firsts, counts, times in ms)
        with open(path) as f:
            for line in f:
                if line.startswith("#"):
                    self.blocks.append(([], [], []))
                    continue
                first, count, ns = line.split()
                firsts, counts, times = self.blocks[-1]
                firsts.append(int(first))
                counts.append(int(count))
                times.append(int(ns) / 1e6)
        self.firsts, self.counts, self.times = self.blocks[0] if self.blocks else ([], [], [])

    def records(self):
        return self.firsts[-1] + self.counts[-1] - 1 if self.firsts else 0

    def at(self, record):
        """Wall-clock milliseconds at which record number `record` (from 1) was written."""
        i = bisect.bisect_right(self.firsts, record) - 1
        if i < 0 or record >= self.firsts[i] + self.counts[i]:
            raise KeyError(record)
        return self.times[i]

    def spans(self, first, last):
        """(write time, records) of each write holding records first..last."""
        i = max(0, bisect.bisect_right(self.firsts, first) - 1)
        while i < len(self.firsts) and self.firsts[i] <= last:
            lo, hi = max(first, self.firsts[i]), min(last, self.firsts[i] + self.counts[i] - 1)
            if lo <= hi:
                yield self.times[i], hi - lo + 1
            i += 1

    def behind_schedule(self, rate, start_ms, end_ms):
        """How late (ms) the simulator wrote records against its pace, at most, for writes in [start, end]:
        record k after the snapshot's n rows is due (k - n - 1) / rate after the first write."""
        if not self.firsts:
            return float("nan")
        origin, snapshot = self.times[0], self.counts[0]
        worst = 0.0
        for first, count, t in zip(self.firsts, self.counts, self.times):
            last = first + count - 1
            if start_ms <= t <= end_ms and last > snapshot:
                worst = max(worst, t - (origin + (last - snapshot - 1) * 1000.0 / rate))
        return worst


def weighted_percentile(pairs, p):
    """Nearest rank over (value, weight) pairs sorted by value: the value at weighted rank ceil(p/100 * total)."""
    total = sum(w for _, w in pairs)
    if not total:
        return float("nan")
    rank, seen = max(1, math.ceil(p / 100 * total)), 0
    for value, weight in pairs:
        seen += weight
        if seen >= rank:
            return value
    return pairs[-1][0]


def fetch(driver, name):
    """The page's array window.__latency[name], in chunks."""
    total = driver.run(f"return window.__latency.{name}.length;")
    values = []
    for start in range(0, total, CHUNK):
        values += driver.run(f"return window.__latency.{name}.slice(arguments[0], arguments[1]);", start, start + CHUNK)
    return values


def measure(viewer_binary, sim_binary, rate, warmup, seconds, grace, workdir, chart=False, columns=False):
    planned = int(rate * (warmup + seconds + 1))  # the feed runs on a little past the measured period
    times_path = os.path.join(workdir, f"write-times-{rate}.txt")
    sim, port = start_simulator(sim_binary, ["--rate", str(rate), "--depth-limit", str(planned),
                                             "--write-times", times_path])
    view = None
    try:
        view = Viewer(viewer_binary, port, chart, columns=columns)
        driver = view.driver
        driver.run(LISTENER)
        outcome = driver.invoke("connect", {"symbol": "ABAT", "depth": 15})
        if outcome[0] != "ok":
            raise RuntimeError(f"connect failed: {outcome[1]}")
        connected = time.time()

        # Nothing is asked of the page while it is measured.
        time.sleep(max(0.0, connected + warmup - time.time()))
        start_ms, cpu_start = time.time() * 1000, (cpu_seconds(view.backend), cpu_seconds(view.web))
        time.sleep(max(0.0, start_ms / 1000 + seconds - time.time()))
        end_ms, cpu_end = time.time() * 1000, (cpu_seconds(view.backend), cpu_seconds(view.web))
        elapsed = (end_ms - start_ms) / 1000

        # Whatever is still queued drains; the page's last count is then compared with the records written.
        last_script = "const c = window.__latency.count; return c.length ? c[c.length - 1] : 0;"
        last = driver.run(last_script)
        deadline = time.monotonic() + grace
        while last < planned and time.monotonic() < deadline:
            time.sleep(0.5)
            last = driver.run(last_script)
        counts, handled, frames = fetch(driver, "count"), fetch(driver, "handled"), fetch(driver, "frame")
        time.sleep(0.5)  # the last prints may wait a beat in the shell
        prints = driver.run("return window.__latency.prints;")
        driver.invoke("disconnect")
    finally:
        if view is not None:
            view.close()
        log = stop_simulator(sim)  # its subscription's write times are all in the file once it has closed
    sent = re.findall(r"/api/ws/l2 ABAT closed after \d+ frames \(\d+ depth records, (\d+) trades\)", log)

    writes = WriteTimes(times_path)
    os.remove(times_path)
    oldest, newest, to_handler, to_frame = [], [], [], []
    every = []  # (latency, records): every record, from its write to the first frame of the update holding it
    previous = 0
    for count, handled_ms, frame_ms in zip(counts, handled, frames):
        if count > previous and start_ms <= frame_ms <= end_ms:
            newest_written = writes.at(count)
            oldest.append(frame_ms - writes.at(previous + 1))
            newest.append(frame_ms - newest_written)
            to_handler.append(handled_ms - newest_written)
            to_frame.append(frame_ms - handled_ms)
            every.extend((frame_ms - t, n) for t, n in writes.spans(previous + 1, count))
        previous = max(previous, count)
    return {
        "oldest": sorted(oldest),
        "newest": sorted(newest),
        "to_handler": sorted(to_handler),
        "to_frame": sorted(to_frame),
        "every": sorted(every),
        "cpu_backend": 100 * (cpu_end[0] - cpu_start[0]) / elapsed,
        "cpu_web": 100 * (cpu_end[1] - cpu_start[1]) / elapsed,
        "written": writes.records(),
        "last": last,
        "prints": prints,
        "prints_sent": int(sent[-1]) if sent else None,
        "subscriptions": len(writes.blocks),
        "behind": writes.behind_schedule(rate, start_ms, end_ms),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--viewer", required=True, help="the automation build of quillmark")
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--rates", default="1000,10000,50000")
    parser.add_argument("--seconds", type=float, default=60, help="measured seconds per rate")
    parser.add_argument("--warmup", type=float, default=5, help="seconds after subscribing left out of the figures")
    parser.add_argument("--grace", type=float, default=60, help="seconds allowed after feeding for the page to catch up")
    parser.add_argument("--chart", choices=["hidden", "shown", "both"], default="hidden",
                        help="the chart panel during the run; both: each rate with it hidden, then shown")
    parser.add_argument("--columns", choices=["hidden", "shown", "both"], default="hidden",
                        help="the ladder's order-flow columns; both: each run with them hidden, then shown")
    args = parser.parse_args()

    print(f"Feed-to-glass latency, ms: simulator's write to the first animation frame after the page rebuilt the "
          f"ladder; {args.warmup:g} s warm-up left out, then {args.seconds:g} s measured per rate.")
    print(f"{'':38}{'oldest new record, ms':^28}  {'newest new record, ms':^28}  {'CPU, % of a core':^17}")
    print(f"{'rate/s':>7} {'chart':>6} {'flow':>6} {'load avg':>14}  {'p50':>6} {'p90':>6} {'p99':>6} {'max':>7}  "
          f"{'p50':>6} {'p90':>6} {'p99':>6} {'max':>7}  {'back end':>8} {'web':>8}  "
          f"{'updates':>7} {'written':>8} {'last count':>10} {'equal':>5} {'prints':>7} {'on page':>7}")
    failures = 0
    with tempfile.TemporaryDirectory(prefix="quillmark-latency-") as workdir:
        charts = {"hidden": [False], "shown": [True], "both": [False, True]}[args.chart]
        columns_runs = {"hidden": [False], "shown": [True], "both": [False, True]}[args.columns]
        runs = ((int(r), c, f) for r in args.rates.split(",") for c in charts for f in columns_runs)
        for rate, chart, columns in runs:
            load = load_average()
            r = measure(args.viewer, args.simulator, rate, args.warmup, args.seconds, args.grace, workdir, chart,
                        columns)
            equal = r["last"] == r["written"]
            failures += not equal or r["subscriptions"] != 1 or not r["newest"] or r["prints"] != r["prints_sent"]
            o, n = r["oldest"], r["newest"]
            print(f"{rate:>7} {'shown' if chart else 'hidden':>6} {'shown' if columns else 'hidden':>6} {load:>14}  "
                  f"{percentile(o, 50):>6.1f} {percentile(o, 90):>6.1f} {percentile(o, 99):>6.1f} {percentile(o, 100):>7.1f}  "
                  f"{percentile(n, 50):>6.1f} {percentile(n, 90):>6.1f} {percentile(n, 99):>6.1f} {percentile(n, 100):>7.1f}  "
                  f"{r['cpu_backend']:>7.1f}% {r['cpu_web']:>7.1f}%  "
                  f"{len(n):>7} {r['written']:>8} {r['last']:>10} {'yes' if equal else 'NO':>5} "
                  f"{r['prints_sent'] if r['prints_sent'] is not None else '?':>7} {r['prints']:>7}")
            print(f"{'':37}newest record: write -> page handler p50 {percentile(r['to_handler'], 50):.1f} "
                  f"(p99 {percentile(r['to_handler'], 99):.1f}), handler -> animation frame p50 "
                  f"{percentile(r['to_frame'], 50):.1f} (p99 {percentile(r['to_frame'], 99):.1f}) ms; "
                  f"simulator behind its pace by at most {r['behind']:.1f} ms", flush=True)
            e = r["every"]
            print(f"{'':37}every record: p50 {weighted_percentile(e, 50):.1f}, p90 {weighted_percentile(e, 90):.1f}, "
                  f"p99 {weighted_percentile(e, 99):.1f}, max {weighted_percentile(e, 100):.1f} ms "
                  f"({sum(n for _, n in e)} records)", flush=True)
            if r["subscriptions"] != 1:
                print(f"{'':37}note: the viewer subscribed {r['subscriptions']} times; only the first counts")
            if any(v <= 0 for v in n):
                print(f"{'':37}note: {sum(v <= 0 for v in n)} updates painted before their newest record was written "
                      "(clocks disagree)")
    print()
    print("oldest / newest: for each depth-update, its first animation frame minus the write time of the oldest / "
          "newest record it newly holds. every record: the same for each record, from its write to the first frame "
          "of the update that holds it. updates: depth-updates measured. written: records the simulator wrote; "
          "last count: the page's last update_count (equal: nothing lost). prints / on page: the prints the simulator "
          "sent and the \"trade-update\" events the page saw.")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
