#!/usr/bin/env python3
"""Feed health and backlog, timed from the page: the automation build of quillmark, driven by
WebKitWebDriver, fed by quillmark-relay-sim on a loopback port.

A recorder installed in the page (a MutationObserver on #status-text and #status-dot, plus listeners
on "depth-update" and "feed-health") notes Date.now() of every change; the figures below are read back
from that log and compared with wall-clock times taken here or printed by the simulator (same clock).

  1. stale       the simulator goes silent (--stall-after N, socket kept open): from its
                 "stalling after N frames" log line to the first "Stale Ns" on the page.
  2. reconnect   the simulator is killed (SIGKILL) while live: from the kill to the first
                 "Reconnecting…" on the page.
  3. live again  the simulator is started again on the same port: from that start to the symbol
                 with the green dot (class "connected") again.
  4. backlog     the simulator alone (read by quillmark-relay-sink); the rate at which the page's
                 update_count grows when fed at rising rates (the back end's apply rate); then twice
                 that rate for 20 s: depth-update events per second seen by the page, and the page's
                 last "Updates: N" against the depth records the simulator says it sent (it says so when
                 the connection closes). A simulator that ends by itself during that run is reported as
                 such, and a shorter run at the same rate (--short-seconds) then compares the counts.

Figures are printed, never judged by the exit status: it is 0 after a full run and 2 when something
could not be set up (a program that does not start, a page that never gets live).
"""

import argparse
import datetime
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from webdriver import Driver  # noqa: E402

SYMBOL = "ABAT"


class SetupError(Exception):
    pass


# The recorder. Idempotent; every entry carries Date.now() (wall clock, milliseconds).
RECORDER = """
if (!window.__health) {
  const text = document.getElementById('status-text');
  const dot = document.getElementById('status-dot');
  const footer = document.getElementById('update-count');
  const m = window.__health = { status: [], events: [], last: 0, health: [] };
  let seen = null;
  const note = () => {
    const now = Date.now();
    const key = text.textContent + '\\u0000' + dot.className;
    if (key === seen) return;
    seen = key;
    m.status.push({ t: now, text: text.textContent, dot: dot.className });
  };
  new MutationObserver(note).observe(text, { childList: true, characterData: true, subtree: true });
  new MutationObserver(note).observe(dot, { attributes: true, attributeFilter: ['class'] });
  note();
  window.quillmark.listen('depth-update', (e) => {
    m.events.push(Date.now());
    m.last = e.payload.update_count;
  });
  window.quillmark.listen('feed-health', (e) => m.health.push(Object.assign({ t: Date.now() }, e.payload)));
  m.footer = () => footer.textContent;
}
return true;
"""

LIVE = f"return document.getElementById('status-text').textContent === '{SYMBOL}' && " \
       "document.getElementById('status-dot').className === 'connected';"


def now_ms():
    return time.time() * 1000.0


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def clock(ms):
    return datetime.datetime.fromtimestamp(ms / 1000).strftime("%H:%M:%S.%f")[:-3]


def median(values):
    return statistics.median(values) if values else None


def fmt_s(ms):
    if ms is None:
        return "-"
    return f"{ms:.0f} ms" if abs(ms) < 1000 else f"{ms / 1000:.2f} s"


class Simulator:
    """quillmark-relay-sim on 127.0.0.1; its log goes to a file, read for the port and its reports."""

    def __init__(self, binary, args, port=0):
        self.args = ["--port", str(port), "--seed", "7", *[str(a) for a in args]]
        self.command = [binary, *self.args]
        self.log = tempfile.NamedTemporaryFile(mode="w+", prefix="measure-health-sim-", suffix=".log")
        self.started = now_ms()
        self.process = subprocess.Popen(self.command, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        while True:
            found = re.search(r"listening on ws://127\.0\.0\.1:(\d+)", self.text())
            if found:
                self.port = int(found.group(1))
                self.listening = now_ms()
                return
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.kill()
                raise SetupError(f"the simulator did not start ({' '.join(self.command)}): {self.text()}")
            time.sleep(0.02)

    def text(self):
        self.log.flush()
        with open(self.log.name) as f:
            return f.read()

    def line_time(self, pattern):
        """Wall-clock milliseconds of the first log line matching `pattern`, or None."""
        for line in self.text().splitlines():
            if re.search(pattern, line):
                stamp = datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f")
                return stamp.timestamp() * 1000.0
        return None

    def depth_records_sent(self):
        """Depth records the simulator reports for its closed relay connections, summed."""
        return sum(int(n) for n in re.findall(r"/api/ws/l2 \S+ closed after \d+ frames \((\d+) depth records",
                                              self.text()))

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()

    def stop(self):
        """Ctrl+C: the simulator closes its connections (logging what each sent) and exits."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Viewer:
    """The automation build on SYMBOL, pointed at the simulator's port, with an empty home of its own."""

    def __init__(self, binary, port, connect_at_start=True):
        self.home = tempfile.TemporaryDirectory(prefix="measure-health-home-")
        base = f"ws://127.0.0.1:{port}/api/ws"
        args = ["--automation"] + ([SYMBOL] if connect_at_start else []) + \
               ["--remote", base + "/l2", "--luld-ws-url", base + "/luld"]
        self.command = [binary, *args]
        env = dict(os.environ, HOME=self.home.name, NO_COLOR="1")
        try:
            self.driver = Driver(binary, args, env=env)
            self.driver.wait_for("return !!(window.quillmark && document.getElementById('status-text'));")
            self.driver.run(RECORDER)
        except Exception as failure:
            self.home.cleanup()
            raise SetupError(f"the viewer did not start ({' '.join(self.command)}): {failure}") from None

    def run(self, script, *args):
        return self.driver.run(script, *args)

    def wait(self, script, timeout, what):
        try:
            return self.driver.wait_for(script, timeout=timeout)
        except TimeoutError:
            shown = self.run("return document.getElementById('status-text').textContent;")
            raise SetupError(f"the page never showed {what} within {timeout} s (it shows {shown!r})") from None

    def status_log(self):
        return self.run("return window.__health.status;")

    def first_status(self, after, predicate):
        """The first recorded status entry after `after` (ms) that satisfies `predicate`, or None."""
        for entry in self.status_log():
            if entry["t"] >= after and predicate(entry):
                return entry
        return None

    def close(self):
        self.driver.quit()
        self.home.cleanup()


def is_live(entry):
    return entry["text"] == SYMBOL and entry["dot"] == "connected"


# --------------------------------------------------------------------------------------------------
# 1. Stale


def measure_stale(viewer_binary, sim_binary, stall_after, repeats):
    print(f"1. Relay goes silent -> 'Stale': simulator --stall-after {stall_after} (default --rate 40)")
    rows = []
    for run in range(1, repeats + 1):
        sim = Simulator(sim_binary, ["--stall-after", stall_after])
        viewer = None
        try:
            viewer = Viewer(viewer_binary, sim.port)
            viewer.wait(LIVE, 30, f"{SYMBOL} live")
            deadline = time.monotonic() + 60
            while sim.line_time(r"stalling after \d+ frames") is None:
                if time.monotonic() > deadline:
                    raise SetupError("the simulator never logged its stall")
                time.sleep(0.1)
            silent_at = sim.line_time(r"stalling after \d+ frames")
            viewer.wait("return document.getElementById('status-text').textContent.startsWith('Stale');", 40, "'Stale'")
            stale = viewer.first_status(0, lambda e: e["text"].startswith("Stale"))
            last_depth = viewer.run("const e = window.__health.events; return e.length ? e[e.length - 1] : null;")
            health = viewer.run("return window.__health.health.filter("
                                "(h) => h.feed === 'relay' && h.state === 'stale');")
            emitted = health[0]["t"] if health else None
            row = {
                "from_silence": stale["t"] - silent_at,
                "from_last_depth": None if last_depth is None else stale["t"] - last_depth,
                "event_to_text": None if emitted is None else stale["t"] - emitted,
                "text": stale["text"],
                "dot": stale["dot"],
            }
            rows.append(row)
            print(f"   run {run}: silent at {clock(silent_at)}, page '{row['text']}' (dot {row['dot']}) "
                  f"{fmt_s(row['from_silence'])} after the simulator's stall line, "
                  f"{fmt_s(row['from_last_depth'])} after the page's last depth-update", flush=True)
        finally:
            if viewer is not None:
                viewer.close()
            sim.kill()
    return rows


# --------------------------------------------------------------------------------------------------
# 2 and 3. Killed, then back


def measure_kill_and_return(viewer_binary, sim_binary, repeats, live_for):
    print(f"2/3. Relay killed (SIGKILL) while live -> 'Reconnecting'; started again on the same port -> green")
    sim = Simulator(sim_binary, [])
    port = sim.port
    viewer = None
    kills, returns, sequences = [], [], []
    try:
        viewer = Viewer(viewer_binary, port)
        viewer.wait(LIVE, 30, f"{SYMBOL} live")
        for run in range(1, repeats + 1):
            time.sleep(live_for)
            if not viewer.run(LIVE):
                raise SetupError("the page was not live before the kill")
            killed_at = now_ms()
            sim.process.kill()
            sim.process.wait()
            viewer.wait("return document.getElementById('status-text').textContent.startsWith('Reconnecting');", 20,
                        "'Reconnecting'")
            down = viewer.first_status(killed_at, lambda e: e["text"].startswith("Reconnecting"))
            kills.append(down["t"] - killed_at)
            retry = viewer.run("const h = window.__health.health.filter((h) => h.feed === 'relay' && "
                               "h.state === 'reconnecting' && h.t >= arguments[0]);"
                               "return h.length ? h[0].retry_in : null;", killed_at)

            # Back on the same port, right after the page has shown the reconnect.
            sim.log.close()
            sim = Simulator(sim_binary, [], port=port)
            restarted_at = sim.started
            viewer.wait(LIVE, 30, f"{SYMBOL} live again")
            up = viewer.first_status(restarted_at, is_live)
            returns.append({"from_start": up["t"] - restarted_at, "from_listening": up["t"] - sim.listening,
                            "from_kill": up["t"] - killed_at, "retry_in": retry})
            seq = [e["text"] for e in viewer.status_log() if killed_at <= e["t"] <= up["t"]]
            sequences.append(seq)
            print(f"   run {run}: '{down['text']}' (dot {down['dot']}) {fmt_s(kills[-1])} after the kill; "
                  f"simulator restarted {fmt_s(restarted_at - killed_at)} after the kill, listening "
                  f"{fmt_s(sim.listening - restarted_at)} later; green {fmt_s(returns[-1]['from_start'])} after the "
                  f"restart ({fmt_s(returns[-1]['from_kill'])} after the kill; the back end's retry_in was {retry} s)",
                  flush=True)
            print(f"          texts shown: {' -> '.join(repr(t) for t in seq)}", flush=True)
    finally:
        if viewer is not None:
            viewer.close()
        sim.kill()
        sim.log.close()
    return kills, returns


# --------------------------------------------------------------------------------------------------
# 4. Backlog


def simulator_alone(sim_binary, sink_binary, rate, seconds):
    sim = Simulator(sim_binary, ["--rate", rate])
    try:
        out = subprocess.run([sink_binary, "--port", str(sim.port), "--seconds", str(seconds)],
                             capture_output=True, text=True, timeout=seconds + 60)
        return (out.stdout.strip() or out.stderr.strip()).replace("\n", " | ")
    finally:
        sim.kill()
        sim.log.close()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime + stime


def apply_rate(viewer_binary, sim_binary, rate, seconds):
    """The viewer fed at `rate` for `seconds`: the growth of the page's update_count per second, measured
    from the first depth-update on (the start left out), with the CPU share of the back end and of the
    simulator over the same time."""
    sim = Simulator(sim_binary, ["--rate", rate, "--depth-limit", int(rate * (seconds + 2))])
    viewer = None
    try:
        viewer = Viewer(viewer_binary, sim.port, connect_at_start=False)
        outcome = viewer.driver.invoke("connect", {"symbol": SYMBOL, "depth": 15})
        if outcome[0] != "ok":
            raise SetupError(f"connect failed: {outcome[1]}")
        viewer.wait("return window.__health.last > 0;", 30, "a first depth-update")
        backend = viewer.driver.browser_pid()
        first = (time.monotonic(), viewer.run("return window.__health.last;"), cpu_seconds(backend),
                 cpu_seconds(sim.process.pid))
        time.sleep(seconds)
        last = (time.monotonic(), viewer.run("return window.__health.last;"), cpu_seconds(backend),
                cpu_seconds(sim.process.pid))
        elapsed = last[0] - first[0]
        return ((last[1] - first[1]) / elapsed, 100 * (last[2] - first[2]) / elapsed,
                100 * (last[3] - first[3]) / elapsed)
    finally:
        if viewer is not None:
            viewer.close()
        sim.kill()
        sim.log.close()


def backlog_run(viewer_binary, sim_binary, rate, seconds, grace):
    """The viewer fed `rate` x `seconds` depth records at `rate`. Depth-update events per whole second are
    counted from the page's log while the relay was live (the first second, connect and snapshot, left
    out); once the page's count stops growing, the viewer disconnects and the simulator reports what it
    sent on that connection. A simulator that ends by itself meanwhile is noted, not hidden."""
    records = rate * seconds
    sim = Simulator(sim_binary, ["--rate", rate, "--depth-limit", records])
    viewer = None
    died_at = None
    try:
        viewer = Viewer(viewer_binary, sim.port, connect_at_start=False)
        started = now_ms()
        outcome = viewer.driver.invoke("connect", {"symbol": SYMBOL, "depth": 15})
        if outcome[0] != "ok":
            raise SetupError(f"connect failed: {outcome[1]}")
        fed_until = started + seconds * 1000

        # Fed for `seconds`, then the backlog drains: the count stops growing once all that arrived is applied.
        last, steady_since = -1, time.monotonic()
        deadline = time.monotonic() + seconds + grace
        while time.monotonic() < deadline:
            if died_at is None and sim.process.poll() is not None:
                died_at = now_ms()
            count = viewer.run("return window.__health.last;")
            if count != last:
                last, steady_since = count, time.monotonic()
            elif now_ms() > fed_until and (count >= records or time.monotonic() - steady_since > 5):
                break
            time.sleep(0.25)
        log = viewer.run("return { events: window.__health.events, footer: window.__health.footer(), "
                         "status: window.__health.status };")
        viewer.driver.invoke("disconnect")
        time.sleep(0.5)
    finally:
        if viewer is not None:
            viewer.close()
        if died_at is None and sim.process.poll() is not None:
            died_at = now_ms()
        exit_code = sim.process.poll()
        sim.stop()
    sent = None if died_at is not None else sim.depth_records_sent()
    sim_tail = sim.text().strip().splitlines()[-1:]
    sim.log.close()

    # The relay feed's live time: from connect to the first status after it that is not the live one.
    events = log["events"]
    went_live = next((e["t"] for e in log["status"] if e["t"] >= started and is_live(e)), None)
    lost_at = next((e["t"] for e in log["status"] if went_live and e["t"] > went_live and not is_live(e)), None)
    live_end = min(fed_until, lost_at) if lost_at else fed_until
    whole = int((live_end - started) // 1000)
    per_second = [sum(1 for t in events if started + s * 1000 <= t < started + (s + 1) * 1000) for s in range(1, whole)]
    lost_text = next((e["text"] for e in log["status"] if lost_at and e["t"] == lost_at), None)
    return {
        "rate": rate, "seconds": seconds, "records": records, "sent": sent, "page_last": last,
        "footer": log["footer"], "footer_count": int(re.sub(r"\D", "", log["footer"]) or -1),
        "events_mean": statistics.mean(per_second) if per_second else None,
        "events_min": min(per_second) if per_second else None, "counted_seconds": len(per_second),
        "last_event_after": events[-1] - started if events else None,
        "died_after": None if died_at is None else died_at - started, "exit_code": exit_code,
        "lost_after": None if lost_at is None else lost_at - started, "lost_text": lost_text, "sim_tail": sim_tail,
    }


def print_backlog(b):
    if b["events_mean"] is None:
        print(f"   depth-update events/s seen by the page: no whole second of live feed to count")
    else:
        print(f"   depth-update events/s seen by the page: mean {b['events_mean']:.1f}, "
              f"lowest second {b['events_min']} (over {b['counted_seconds']} whole seconds of live feed)")
    if b["lost_after"] is not None:
        print(f"   the page left the live state {fmt_s(b['lost_after'])} after connect: '{b['lost_text']}'")
    if b["died_after"] is not None:
        print(f"   the simulator ended by itself (exit status {b['exit_code']}) about {fmt_s(b['died_after'])} after "
              f"connect; its last log line: {' '.join(b['sim_tail'])}")
        print(f"   records sent: unknown (the simulator reports them when a connection closes); page's last "
              f"update_count {b['page_last']}, footer '{b['footer']}'")
    else:
        print(f"   simulator's depth records sent: {b['sent']} (asked {b['records']}); page's last update_count "
              f"{b['page_last']}, footer '{b['footer']}'; last depth-update {fmt_s(b['last_event_after'])} after "
              f"connect (fed for {b['seconds']} s)")


def events_cell(b):
    return "-" if b["events_mean"] is None else f"mean {b['events_mean']:.1f}, min {b['events_min']} " \
                                                f"({b['counted_seconds']} s)"


def count_cells(b):
    if b["sent"] is None:
        return f"unknown vs {b['footer_count']}", "simulator died"
    return f"{b['sent']} vs {b['footer_count']}", \
        "equal" if b["sent"] == b["footer_count"] else f"differ by {b['sent'] - b['footer_count']}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--viewer", required=True, help="the automation build of quillmark")
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--sink", required=True)
    parser.add_argument("--build", default="?", help="which build, for the printout")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--stall-after", type=int, default=200)
    parser.add_argument("--ramp", default="1000,2000,5000,10000,20000,50000",
                        help="rates tried to find the back end's apply rate")
    parser.add_argument("--ramp-seconds", type=int, default=5)
    parser.add_argument("--backlog-seconds", type=int, default=20)
    parser.add_argument("--grace", type=int, default=240, help="seconds allowed for the backlog to drain")
    parser.add_argument("--short-seconds", type=int, default=5,
                        help="when the simulator dies during the backlog run, a run this long to compare the counts "
                             "(0: none)")
    args = parser.parse_args()

    load_start = load_average()
    print(f"build: {args.build}  ({args.viewer})")
    print(f"machine: {os.cpu_count()} cores, load average at start {load_start}")
    print()
    try:
        # 1.
        stale = measure_stale(args.viewer, args.simulator, args.stall_after, args.repeats)
        print()
        # 2 and 3.
        kills, returns = measure_kill_and_return(args.viewer, args.simulator, args.repeats, live_for=3)
        print()
        # 4.
        print("4. Backlog")
        alone = simulator_alone(args.simulator, args.sink, 200000, 5)
        print(f"   simulator alone, asked for 200000/s, read by quillmark-relay-sink for 5 s: {alone}")
        capacity = 0.0
        for rate in (int(r) for r in args.ramp.split(",")):
            grew, cpu_backend, cpu_sim = apply_rate(args.viewer, args.simulator, rate, args.ramp_seconds)
            capacity = max(capacity, grew)
            print(f"   fed at {rate:>6}/s: the page's update_count grew {grew:>8.0f}/s "
                  f"(CPU: back end {cpu_backend:.0f}%, simulator {cpu_sim:.0f}% of one core; "
                  f"load average {load_average()})", flush=True)
            if grew < 0.8 * rate:
                break
        doubled = int(round(2 * capacity, -2))
        print(f"   apply rate: about {capacity:.0f} records/s; backlog run at {doubled}/s for {args.backlog_seconds} s")
        b = backlog_run(args.viewer, args.simulator, doubled, args.backlog_seconds, args.grace)
        print_backlog(b)
        retry = None
        if b["sent"] is None and args.short_seconds:
            print(f"   again for {args.short_seconds} s at {doubled}/s, to compare the counts:")
            retry = backlog_run(args.viewer, args.simulator, doubled, args.short_seconds, args.grace)
            print_backlog(retry)
    except SetupError as failure:
        print(f"measure-health: setup failed: {failure}")
        print(f"load average at end {load_average()}")
        return 2

    print()
    sim = os.path.basename(args.simulator)
    rows = [
        ("stale after a stall (sim stall line -> 'Stale')", "<= 11 s",
         ", ".join(fmt_s(r["from_silence"]) for r in stale), fmt_s(median([r["from_silence"] for r in stale])),
         f"{sim} --stall-after {args.stall_after}"),
        ("  same, from the page's last depth-update", "",
         ", ".join(fmt_s(r["from_last_depth"]) for r in stale),
         fmt_s(median([r["from_last_depth"] for r in stale])), ""),
        ("kill -> 'Reconnecting'", "< 1 s", ", ".join(fmt_s(k) for k in kills), fmt_s(median(kills)),
         f"kill -KILL <{sim}>"),
        ("restart -> symbol + green dot", "~5 s", ", ".join(fmt_s(r["from_start"]) for r in returns),
         fmt_s(median([r["from_start"] for r in returns])), f"{sim} --port <same>"),
        ("  same, from the kill", "", ", ".join(fmt_s(r["from_kill"]) for r in returns),
         fmt_s(median([r["from_kill"] for r in returns])), ""),
        ("apply rate (update_count growth)", "", f"{capacity:.0f}/s", "", f"{sim} --rate <ramp> --depth-limit"),
        (f"depth-update events/s at {doubled}/s, {args.backlog_seconds} s", ">= 9/s", events_cell(b), "",
         f"{sim} --rate {doubled} --depth-limit {b['records']}"),
        ("records sent vs page's 'Updates: N'", "equal", *count_cells(b), ""),
    ]
    if retry is not None:
        rows += [
            (f"depth-update events/s at {doubled}/s, {args.short_seconds} s", ">= 9/s", events_cell(retry), "",
             f"{sim} --rate {doubled} --depth-limit {retry['records']}"),
            ("records sent vs page's 'Updates: N'", "equal", *count_cells(retry), ""),
        ]
    widths = [max(len(str(r[i])) for r in rows + [("figure", "goal", "runs", "median", "command")]) for i in range(5)]
    line = lambda r: "  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip()  # noqa: E731
    print(line(("figure", "goal", "runs", "median", "command")))
    for r in rows:
        print(line(r))
    print()
    print(f"simulator: {args.simulator} --port 0 --seed 7 plus the options above (restarts: --port <the same port>)")
    print(f"viewer:    HOME=<empty temp dir> {args.viewer} --automation {SYMBOL} "
          f"--remote ws://127.0.0.1:<port>/api/ws/l2 --luld-ws-url ws://127.0.0.1:<port>/api/ws/luld,")
    print(f"           under Xvfb through WebKitWebDriver (backlog runs: without {SYMBOL}, then connect from the page with depth 15)")
    print(f"load average at start {load_start}, at end {load_average()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
