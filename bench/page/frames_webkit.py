#!/usr/bin/env python3
"""Frames and damage of the viewer on a live feed: how often the window is drawn and how much of it each time.

The viewer (the automation build, driven through WebKitWebDriver) connects to quillmark-relay-sim at --rate
depth msgs/s and --trade-rate prints/s. After --warmup s, for --seconds s, it counts:
  - from the page, the frames with changes to the document: a MutationObserver added after the page's own
    listeners notes every change, and the first animation frame after a change counts one frame (changes
    made in several tasks before one frame count once), and the "trade-update" events the page saw;
  - from the X server, every frame drawn into the window (quillmark-damage-probe: the X DAMAGE extension on
    the window, one frame per burst of damage) with the pixels it repainted;
  - the CPU of the back end (the program, which also runs the UI side of WebKit) and of the web process.
Printed per run: frames/s from the page and from the X server, repainted pixels per frame (median, mean,
p90) and per second, the bounding boxes seen most often, and the CPU. Starts its own Xvfb when DISPLAY is
not set. Nothing here passes or fails. By default the first seconds are left out, while the tape fills to its
200 prints (10 s at 20 prints/s); --warmup 0.5 counts from the connect, when the ladder and the tape become
scrollable (where WebKit's overlay scroll bars, shown, would draw frames of their own).

  bench/page/frames_webkit.py --viewer build/release/app/shell/quillmark-automation \\
      --simulator build/release/tools/relay-sim/quillmark-relay-sim \\
      --probe build/release/tools/measure-shell/quillmark-damage-probe [--rate 1000] [--trade-rate 20] \\
      [--seconds 20] [--warmup 13] [--chart hidden|shown|both] [--style CSS]
"""

import argparse
import collections
import os
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "relay-sim"))

from load_run import Viewer, cpu_seconds, start_simulator, stop_simulator  # noqa: E402

# Added after the page's own listeners and modules, so it sees what they do.
COUNTER = """
if (!window.__frames) {
  const m = window.__frames = { frames: 0, changes: 0, prints: 0 };
  let pending = false;
  new MutationObserver((records) => {
    m.changes += records.length;
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => { pending = false; m.frames++; });
  }).observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
  window.quillmark.listen('trade-update', () => { m.prints++; });
}
return true;
"""


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p / 100 * len(ordered)))] if ordered else 0


def virtual_display():
    """Starts Xvfb on a free display when there is none; returns the process or None."""
    if os.environ.get("DISPLAY"):
        return None
    number = 120
    while os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
        number += 1
    xvfb = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.environ["DISPLAY"] = f":{number}"
    for _ in range(100):
        if subprocess.run(["xdpyinfo"], capture_output=True).returncode == 0:
            break
        time.sleep(0.05)
    return xvfb


def measure(args, chart):
    sim, port = start_simulator(args.simulator, ["--rate", f"{args.rate:g}", "--trade-rate", f"{args.trade_rate:g}"])
    view = None
    try:
        view = Viewer(args.viewer, port, chart)
        driver = view.driver
        driver.run(COUNTER)
        if args.style:
            driver.run("const s = document.createElement('style'); s.textContent = arguments[0];"
                       "document.head.appendChild(s); return true;", args.style)
        outcome = driver.invoke("connect", {"symbol": "ABAT", "depth": 15})
        if outcome[0] != "ok":
            raise RuntimeError(f"connect failed: {outcome[1]}")
        time.sleep(args.warmup)
        before = driver.run("return { ...window.__frames };")
        cpu_start = (cpu_seconds(view.backend), cpu_seconds(view.web))
        started = time.monotonic()

        probe = subprocess.run([args.probe, "--class", "Quillmark", "--seconds", f"{args.seconds:g}"],
                               capture_output=True, text=True, timeout=args.seconds + 60)
        elapsed = time.monotonic() - started
        after = driver.run("return { ...window.__frames };")
        cpu_end = (cpu_seconds(view.backend), cpu_seconds(view.web))
        driver.invoke("disconnect")
    finally:
        if view is not None:
            view.close()
        stop_simulator(sim)
    if probe.returncode != 0:
        raise RuntimeError(f"the damage probe failed: {probe.stderr.strip()}")
    frames, window, seconds = [], None, args.seconds
    for line in probe.stdout.splitlines():
        word, *values = line.split()
        if word == "frame":
            at, rects, pixels, x, y, w, h = (float(values[0]), *map(int, values[1:]))
            frames.append({"at": at, "rects": rects, "pixels": pixels, "box": (x, y, w, h)})
        elif word == "window":
            window = tuple(map(int, values))
        elif word == "seconds":
            seconds = float(values[0])
    return {
        "page_frames": (after["frames"] - before["frames"]) / elapsed,
        "page_changes": (after["changes"] - before["changes"]) / elapsed,
        "prints": (after["prints"] - before["prints"]) / elapsed,
        "frames": frames,
        "seconds": seconds,
        "window": window,
        "cpu_backend": 100 * (cpu_end[0] - cpu_start[0]) / elapsed,
        "cpu_web": 100 * (cpu_end[1] - cpu_start[1]) / elapsed,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--viewer", required=True, help="the automation build of quillmark")
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--probe", required=True, help="quillmark-damage-probe")
    parser.add_argument("--rate", type=float, default=1000, help="depth msgs/s")
    parser.add_argument("--trade-rate", type=float, default=20, help="prints/s")
    parser.add_argument("--seconds", type=float, default=20, help="measured seconds per run")
    parser.add_argument("--warmup", type=float, default=13,
                        help="seconds after connecting left out (while the tape fills to its 200 prints)")
    parser.add_argument("--chart", choices=["hidden", "shown", "both"], default="both")
    parser.add_argument("--style", help="a style sheet added to the page first, to measure a variant of its look")
    args = parser.parse_args()
    xvfb = virtual_display()
    try:
        with open("/proc/loadavg") as f:
            load = " ".join(f.read().split()[:3])
        print(f"Frames and damage at {args.rate:g} depth msgs/s and {args.trade_rate:g} prints/s, {args.seconds:g} s "
              f"measured after {args.warmup:g} s, load average {load}:")
        for chart in {"hidden": [False], "shown": [True], "both": [False, True]}[args.chart]:
            r = measure(args, chart)
            frames = r["frames"]
            pixels = [f["pixels"] for f in frames]
            width, height = r["window"] or (0, 0)
            print(f"chart {'shown' if chart else 'hidden'}, window {width}x{height}:")
            print(f"  frames with changes to the document (page): {r['page_frames']:6.1f}/s "
                  f"({r['page_changes']:.0f} changes/s; {r['prints']:.1f} prints/s seen)")
            print(f"  frames drawn into the window (X damage):    {len(frames) / r['seconds']:6.1f}/s")
            if frames:
                mean = sum(pixels) / len(pixels)
                print(f"  pixels repainted a frame: median {percentile(pixels, 50):,}, mean {mean:,.0f}, "
                      f"p90 {percentile(pixels, 90):,} ({100 * mean / max(1, width * height):.1f} % of the window); "
                      f"{sum(pixels) / r['seconds']:,.0f} a second; rectangles a frame: median "
                      f"{percentile([f['rects'] for f in frames], 50)}")
                boxes = collections.Counter(f["box"] for f in frames)
                common = ", ".join(f"{w}x{h}+{x}+{y} ({n})" for (x, y, w, h), n in boxes.most_common(6))
                print(f"  bounding boxes seen most (w x h + x + y, frames): {common}")
            print(f"  CPU: back end {r['cpu_backend']:.1f} %, web process {r['cpu_web']:.1f} %, together "
                  f"{r['cpu_backend'] + r['cpu_web']:.1f} % of a core", flush=True)
    finally:
        if xvfb is not None:
            xvfb.terminate()
    return 0


if __name__ == "__main__":
    sys.exit(main())
