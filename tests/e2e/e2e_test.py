"""End to end: the automation build of the program, its real page and back end, driven by WebKitWebDriver."""

import argparse
import base64
import datetime
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import zoneinfo

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "gui"))

import xwindow  # noqa: E402
from webdriver import Driver  # noqa: E402

BINARY = None
RELAY_SIM = None

# What the page shows of the feeds' health, read in one go.
LOOK = """
const $ = (id) => document.getElementById(id);
const age = $('data-age');
const look = {
  text: $('status-text').textContent,
  dot: $('status-dot').className,
  old: $('main-content').classList.contains('picture-old'),
  opacity: getComputedStyle($('book-container')).opacity,
  age: age.hidden ? null : age.textContent,
  rows: $('book-body').rows.length,
  button: $('connect-btn').textContent,
  luld: $('luld-checkbox').checked,
  luldDot: $('luld-dot').className,
  luldTitle: $('luld-dot').getAttribute('title'),
  band: getComputedStyle($('luld-bar')).display,
};
"""


def write_settings(home, remote, luld, api_key=None, **more):
    settings_dir = os.path.join(home, ".config", "corvane")
    os.makedirs(settings_dir, exist_ok=True)
    with open(os.path.join(settings_dir, "quillmark-gui.json"), "w") as f:
        json.dump({"remote": remote, "api_key": api_key, "luld_ws_url": luld, **more}, f)


class PageTest(unittest.TestCase):
    """One program for the whole class; the tests run in name order and build on each other."""

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.TemporaryDirectory()
        with socket.socket() as probe:  # a loopback port nobody listens on: the relay stays unreachable
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        write_settings(cls.home.name, f"ws://127.0.0.1:{port}/api/ws/l2", f"ws://127.0.0.1:{port}/api/ws/luld")
        env = dict(os.environ, HOME=cls.home.name, NO_COLOR="1")
        cls.driver = Driver(BINARY, ["--automation", "--depth", "5"], env=env)
        cls.pid = cls.driver.browser_pid()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.home.cleanup()

    def test_1_page_reads_the_state_at_start(self):
        d = self.driver
        self.assertEqual(d.command("GET", "/url"), "quillmark://localhost/index.html")
        # The page shows the start-up depth once its get_state has come back, raised to the fewest levels shown.
        d.wait_for("return document.getElementById('depth-value').textContent === '10';")
        text = d.run_async("const done = arguments[0];"
                           "window.quillmark.invoke('get_state').then((v) => done(JSON.stringify(v)));")
        nobody = '"reason":null,"http_status":null,"since_last_message":null,"retry_in":null}'
        self.assertEqual(text, '{"symbol":null,"connected":false,"depth":10,"ibkr_rows":10,"company_info":null,'
                               '"stats_visible":true,"always_on_top":false,"luld_enabled":false,'
                               '"feeds":{"relay":{"feed":"relay","state":"disconnected",' + nobody + ','
                               '"luld":{"feed":"luld","state":"disconnected",' + nobody + '},'
                               '"settings_file":null,"keyring_locked":false,"luld_band":null,"journal":null,"replay":null,"chart_visible":false,"grouping":1,'
                              '"ladder_columns":[],"order_flow":{"window_seconds":5,"min_change":0,"cvd_min_size":null,'
                              '"cvd_max_size":null,"cvd_reset_at_open":false,"cvd":0},"book_width":520}')
        self.assertEqual(d.invoke("get_settings")[1]["api_key"], "")

    def test_2_rejections_come_back_as_strings(self):
        cases = [
            ("set_depth", {"depth": "20"}, "invalid args `depth` for command `set_depth`: type must be number, but is string"),
            ("set_depth", None, "command set_depth missing required key depth"),
            ("save_settings", {"remote": "ws://a", "api_key": "k", "luldWsUrl": "ws://b"},
             "command save_settings missing required key apiKey"),
            ("connect", {"symbol": "  ", "depth": 10}, "Symbol cannot be empty"),
            ("nope", {}, "Command nope not found"),
        ]
        for command, args, error in cases:
            with self.subTest(command=command, args=args):
                self.assertEqual(self.driver.invoke(command, args), ("error", error))
        self.assertEqual(self.driver.invoke("get_state")[1]["depth"], 10, "no rejected call reached its body")

    def test_3_connect_from_the_page_reaches_listeners_and_the_title(self):
        d = self.driver
        # A listener of the test's own beside the page's; it is removed before the disconnect.
        d.run_async("const done = arguments[0]; window.seen = [];"
                    "window.quillmark.listen('connection-status', (e) => window.seen.push(e.payload))"
                    "  .then((unlisten) => { window.unlisten = unlisten; done(); });")
        d.type("#symbol-input", "abat")
        d.click("#connect-btn")
        # Connected, but the relay is unreachable: never green, and the (empty) picture is marked as old.
        look = d.wait_for(LOOK + "return look.text.startsWith('Reconnecting') ? look : null;")
        self.assertRegex(look["text"], r"^Reconnecting (in [1-5]s|\u2026): \S")
        self.assertEqual((look["dot"], look["button"], look["old"], look["age"]), ("pending", "Disconnect", True, "No data yet"))
        self.assertEqual(d.run("return window.seen;"), [{"connected": True, "symbol": "ABAT", "ibkr_rows": 10}])
        window = xwindow.find("^ABAT \u2014 cvL2$", pid=self.pid)
        self.assertEqual(xwindow.title(window), "ABAT \u2014 cvL2")

        d.run("window.unlisten();")
        d.click("#connect-btn")  # now the Disconnect button
        d.wait_for("return document.getElementById('status-text').textContent === 'Disconnected';")
        self.assertEqual(len(d.run("return window.seen;")), 1, "a removed listener hears nothing more")
        xwindow.find("^cvL2$", pid=self.pid)

    def test_4_the_view_stays_on_its_own_origin(self):
        d = self.driver
        # An inline script is refused by the content-security policy.
        blocked = d.run_async(
            "const done = arguments[0]; window.inlineRan = false;"
            "document.addEventListener('securitypolicyviolation', (e) => done([window.inlineRan, e.violatedDirective]),"
            "  { once: true });"
            "const s = document.createElement('script'); s.textContent = 'window.inlineRan = true;';"
            "document.body.appendChild(s);")
        self.assertFalse(blocked[0])
        self.assertIn("script-src", blocked[1])
        # Remote content is refused too.
        fetched = d.run_async("const done = arguments[0];"
                              "fetch('https://example.com/').then(() => done('loaded'), () => done('refused'));")
        self.assertEqual(fetched, "refused")
        # No new windows, and no navigation away from the embedded page.
        self.assertIsNone(d.run("return window.open('https://example.com/');"))
        d.run("window.location.href = 'https://example.com/';")
        d.wait_for("return document.readyState === 'complete';")
        self.assertEqual(d.command("GET", "/url"), "quillmark://localhost/index.html")
        self.assertEqual(d.invoke("get_state")[0], "ok", "the page and its bridge are still there")

    def test_5_close_window_ends_the_program(self):
        window = xwindow.find("^cvL2$", pid=self.pid)
        try:
            self.driver.invoke("close_window")
        except Exception:
            pass  # the session may end before the answer travels back
        deadline = time.monotonic() + 20
        while window_exists(window) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(window_exists(window))


class RelaySim:
    """One quillmark-relay-sim on a free loopback port, with `args`."""

    def __init__(self, *args):
        self.log = tempfile.NamedTemporaryFile(mode="w+", suffix=".log")
        self.process = subprocess.Popen([RELAY_SIM, "--port", "0", "--seed", "7", *args],
                                        stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        while True:
            self.log.seek(0)
            found = re.search(r"listening on ws://127\.0\.0\.1:(\d+)", self.log.read())
            if found:
                self.port = int(found.group(1))
                break
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the simulator did not start: " + self.log.read())
            time.sleep(0.05)

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


# The page script that is true once the relay is connected.
CONNECTED = "return document.getElementById('status-dot').className === 'connected';"


def simulated_home(test, *sim_args, **settings):
    """A simulator started with `sim_args` and a home of its own whose settings file points at it (with `settings`
    added), both gone when `test` ends: (the simulator, the home's path, the program's environment, in which the
    journal lives under that home)."""
    sim = RelaySim(*sim_args)
    test.addCleanup(sim.close)
    home = tempfile.TemporaryDirectory()
    test.addCleanup(home.cleanup)
    base = f"ws://127.0.0.1:{sim.port}/api/ws"
    write_settings(home.name, base + "/l2", base + "/luld", **settings)
    env = dict(os.environ, HOME=home.name, NO_COLOR="1")
    env.pop("XDG_DATA_HOME", None)
    return sim, home.name, env


class FeedHealthTest(unittest.TestCase):
    """The program started on ABAT against the simulator misbehaving on purpose: what the page shows of it."""

    def start(self, sim_args, app_args=(), api_key=None):
        _, _, env = simulated_home(self, *sim_args, api_key=api_key)
        driver = Driver(BINARY, ["--automation", "ABAT", *app_args], env=env)
        self.addCleanup(driver.quit)
        return driver

    def wait_look(self, driver, condition, timeout=30):
        """The page's look once `condition` (JavaScript over `look`) holds."""
        return driver.wait_for(LOOK + f"return ({condition}) ? look : null;", timeout=timeout)

    def test_a_relay_gone_silent_is_stale_and_the_last_picture_dimmed(self):
        d = self.start(["--stall-after", "60"])
        live = self.wait_look(d, "look.text === 'ABAT' && look.rows > 0")
        self.assertEqual((live["dot"], live["old"], live["opacity"], live["age"]), ("connected", False, "1", None))
        # About ten seconds after the last message.
        stale = self.wait_look(d, "look.text.startsWith('Stale ')")
        self.assertRegex(stale["text"], r"^Stale \d+s$")
        self.assertEqual((stale["dot"], stale["old"], stale["opacity"]), ("pending", True, "0.7"))
        self.assertGreater(stale["rows"], 0, "the last picture stays on screen")
        self.assertRegex(stale["age"], r"^Data \d+s old$")
        seconds = int(re.search(r"\d+", stale["age"]).group())
        # The age counts up by itself.
        self.wait_look(d, f"/^Data \\d+s old$/.test(look.age) && parseInt(look.age.slice(5)) > {seconds}", timeout=10)

    def test_b_a_relay_that_closes_is_reconnecting_then_live_again_and_luld_starts_enabled(self):
        d = self.start(["--close-after", "120"], ["--luld-enabled"])
        # Right after the start: the LULD switch shows the state, and the LULD feed is live with its band.
        first = self.wait_look(d, "look.luld && look.luldDot === 'luld-dot connected'")
        self.assertEqual(first["luldTitle"], "LULD: live")
        self.wait_look(d, "look.band === 'flex'")
        live = self.wait_look(d, "look.text === 'ABAT' && look.rows > 0")
        self.assertEqual((live["dot"], live["old"], live["age"]), ("connected", False, None))

        down = self.wait_look(d, "look.text.startsWith('Reconnecting')")
        self.assertRegex(down["text"], r"^Reconnecting (in [1-5]s|\u2026): \S")
        self.assertEqual((down["dot"], down["old"], down["opacity"]), ("pending", True, "0.7"))
        self.assertRegex(down["age"], r"^Data \d+s old$")
        self.assertGreater(down["rows"], 0)

        # Back after the pause, looking exactly as live did.
        again = self.wait_look(d, "look.text === 'ABAT'", timeout=20)
        self.assertEqual((again["dot"], again["old"], again["opacity"], again["age"]), ("connected", False, "1", None))
        self.assertEqual(d.run("return document.getElementById('main-content').className;"), "")

    def test_c_a_refused_key_is_red_on_both_feeds(self):
        d = self.start(["--api-key", "the-right-key"], ["--luld-enabled"], api_key="a-wrong-key")
        look = self.wait_look(d, "look.text === 'Key refused (401)' && look.luldDot === 'luld-dot failed'")
        self.assertEqual((look["dot"], look["old"], look["age"], look["button"]), ("failed", True, "No data yet", "Disconnect"))
        self.assertEqual((look["luld"], look["luldTitle"]), (True, "LULD: key refused (401)"))


class UnusableSettingsFileTest(unittest.TestCase):
    """A settings file the program cannot use: the window says so, and the zoom key's save moves it aside whole."""

    NOTICE = ("const n = document.getElementById('settings-notice');"
              "return n.hidden ? null : document.getElementById('settings-notice-text').textContent;")

    def test_the_window_says_so_and_a_zoom_moves_the_file_aside_whole(self):
        home = tempfile.TemporaryDirectory()
        self.addCleanup(home.cleanup)
        folder = os.path.join(home.name, ".config", "corvane")
        os.makedirs(folder)
        path = os.path.join(folder, "quillmark-gui.json")
        spoilt = b'{"remote": "ws://127.0.0.1:9/api/ws/l2", "api_key": "kept-key-123", "zoom_percent": 300}'
        with open(path, "wb") as f:
            f.write(spoilt)
        d = Driver(BINARY, ["--automation"], env=dict(os.environ, HOME=home.name, NO_COLOR="1"))
        self.addCleanup(d.quit)

        # At start: the banner names the file and the reason; the file is untouched.
        told = d.wait_for(self.NOTICE)
        for part in (path, "zoom_percent is not a whole number from 70 to 200", "left as it is"):
            self.assertIn(part, told)
        self.assertEqual(os.listdir(folder), ["quillmark-gui.json"])

        # The × hides it (clicked at 100 %: WebDriver misses its target on a zoomed page).
        d.click("#settings-notice-close")
        d.wait_for("return document.getElementById('settings-notice').hidden;")

        # Ctrl+= zooms, which saves: the old bytes go aside whole first, and the bar comes back to say where.
        d.run("document.dispatchEvent(new KeyboardEvent('keydown', { key: '=', ctrlKey: true, bubbles: true }));")
        moved_told = d.wait_for("const t = (() => {" + self.NOTICE + "})(); return t && t.includes('It was moved') && t;")
        names = sorted(os.listdir(folder))
        self.assertEqual(len(names), 2, names)
        self.assertEqual(names[0], "quillmark-gui.json")
        self.assertRegex(names[1], r"^quillmark-gui\.json\.unreadable-\d{8}T\d{6}Z$")
        self.assertIn(os.path.join(folder, names[1]), moved_told)
        with open(os.path.join(folder, names[1]), "rb") as f:
            self.assertEqual(f.read(), spoilt)
        with open(path) as f:
            self.assertEqual(json.load(f)["zoom_percent"], 110)


def rss_mib(pid):
    """Resident memory of process `pid` in MiB."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def children(pid):
    found = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split()
    return [int(child) for child in found]


def hostile_recording(path):
    """A relay recording that sends too much: a 10 MB venue and company name, 10,000 venues at one price,
    20,000 positions, malformed snapshot rows and another symbol's records."""
    huge = "X" * (10 << 20)
    frames = [
        {"type": "snapshot", "bids": [{"position": 0, "price": 4.5, "size": 100, "exchange": "ARCA"}],
         "asks": [{"position": 0, "price": 4.6, "size": 100, "exchange": "NSDQ"}]},
        {"type": "depth", "position": 1, "operation": 0, "side": "bid", "price": 4.49, "size": 5, "exchange": huge},
        {"type": "contract_info", "long_name": huge, "industry": "I" * (1 << 20), "category": "C"},
        {"type": "snapshot", "bids": [{"position": 2 + i, "price": 4.4, "size": 1, "exchange": f"V{i}"}
                                      for i in range(10_000)]},
        {"type": "snapshot", "asks": [{"position": 1 + i, "price": 4.7 + (i % 300) / 100, "size": 1}
                                      for i in range(20_000)]},
        {"type": "snapshot", "bids": [17], "asks": [{"position": "x", "price": "bad"}]},
        {"type": "depth", "symbol": "OTHER", "position": 0, "operation": 1, "side": "bid", "price": 9.0, "size": 1},
    ]
    with open(path, "w") as out:
        for i, frame in enumerate(frames):
            text = json.dumps(frame, separators=(",", ":"))
            out.write(json.dumps({"conn": 1, "path": "/api/ws/l2", "symbol": "ABAT", "t": 0.2 * i, "text": text}))
            out.write("\n")


class HostileRelayTest(unittest.TestCase):
    """A relay that sends far too much: the window keeps answering, memory stays bounded, and the footer says
    what was refused."""

    def test_the_window_answers_and_memory_stays_bounded(self):
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        recording = os.path.join(work.name, "hostile.jsonl")
        hostile_recording(recording)
        sim = RelaySim("--replay", recording)
        self.addCleanup(sim.close)
        base = f"ws://127.0.0.1:{sim.port}/api/ws"
        write_settings(work.name, base + "/l2", base + "/luld")
        driver = Driver(BINARY, ["--automation", "ABAT"], env=dict(os.environ, HOME=work.name, NO_COLOR="1"))
        self.addCleanup(driver.quit)

        # Everything has arrived once the footer counts the last records refused.
        # Beyond 1,000 positions a side: 9,002 bids and 19,001 asks; 2 malformed rows; 1 record for OTHER.
        refused = "Refused: 28006"
        footer = driver.wait_for("const t = document.getElementById('update-count').textContent;"
                                 f"return t.includes('{refused}') ? t : null;", timeout=60)
        self.assertIn(refused, footer)
        # The window answers at once: a script round trip, timed.
        started = time.monotonic()
        look = driver.run("const cells = [...document.querySelectorAll('#book-body td')].map((c) => c.textContent);"
                          "return {rows: document.getElementById('book-body').rows.length,"
                          " longest: Math.max(...cells.map((t) => t.length)),"
                          " company: document.getElementById('company-info').textContent.length};")
        answered = time.monotonic() - started
        print(f"hostile relay: the page answered in {answered * 1000:.0f} ms; {look}", file=sys.stderr)
        self.assertLess(answered, 2.0, "the window is not blocked")
        self.assertLessEqual(look["longest"], 24)
        self.assertLess(look["company"], 400)
        self.assertLess(look["rows"], 15 * 16 * 2)
        # Memory: the back end and its web process stay far below what an unbounded book and page took.
        program = driver.browser_pid()
        resident = {pid: rss_mib(pid) for pid in [program, *children(program)]}
        print(f"hostile relay: resident MiB {resident} (the program first, then its web processes)", file=sys.stderr)
        self.assertLess(resident.pop(program), 400)
        for child, mib in resident.items():
            self.assertLess(mib, 800, f"process {child}")


class ChartTest(unittest.TestCase):
    """`--chart` on the simulator: the panel is shown in a wider window, and a reload draws the same picture from
    the back end's history, on a busy feed and on a quiet one (where the beats that repeat the one before are not
    sent, and the page draws them from the back end's "chart-idle" notices)."""

    # The canvas as an image once nothing has changed on it for a second (the colour scale eases over about one).
    STILL_CANVAS = ("const done = arguments[0]; const canvas = document.getElementById('chart-canvas');"
                    "let last = canvas.toDataURL(); let still = 0;"
                    "const look = () => { const now = canvas.toDataURL();"
                    "  still = now === last ? still + 1 : 0; last = now;"
                    "  if (still >= 4) done(now); else setTimeout(look, 300); };"
                    "setTimeout(look, 300);")

    # One fingerprint per pixel column of the canvas.
    COLUMN_PRINTS = ("const c = document.getElementById('chart-canvas');"
                     "const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
                     "const prints = new Array(c.width).fill(0);"
                     "for (let i = 0; i < px.length; i += 4) { const x = (i >> 2) % c.width;"
                     "  prints[x] = (prints[x] * 31 + px[i] * 65536 + px[i + 1] * 256 + px[i + 2]) % 2147483647; }"
                     "return prints;")

    FEEDS = [
        ("busy", []),
        ("quiet: the snapshot, then pings", ["--rate", "0.01", "--trade-rate", "0"]),
    ]

    def test_the_panel_shows_the_history_and_a_reload_draws_the_same(self):
        for name, sim_args in self.FEEDS:
            with self.subTest(feed=name):
                self.check_feed(sim_args, quiet=bool(sim_args))

    def test_opened_with_the_order_flow_columns_the_window_also_makes_room_for_their_cells(self):
        _, _, env = simulated_home(self, ladder_columns=["traded", "flow", "session"])
        d = Driver(BINARY, ["--automation", "ABAT", "--chart"], env=env)
        self.addCleanup(d.quit)
        look = d.wait_for("const panel = document.getElementById('chart-panel');"
                          "return panel.hidden ? null : {panel: panel.getBoundingClientRect().width,"
                          " window: window.innerWidth};", timeout=30)
        # Two cells of 52 px a column, one on each side of the book.
        self.assertEqual(look["window"], 760 + 480 + 3 * 2 * 52)
        self.assertGreaterEqual(look["panel"], 470)

    def check_feed(self, sim_args, quiet):
        _, _, env = simulated_home(self, *sim_args)
        d = Driver(BINARY, ["--automation", "ABAT", "--chart"], env=env)
        self.addCleanup(d.quit)

        # Shown at start, beside a ladder and tape of their usual widths, in a window widened by the panel.
        d.wait_for(CONNECTED, timeout=30)
        look = d.wait_for("const r = (id) => document.getElementById(id).getBoundingClientRect();"
                          "const panel = document.getElementById('chart-panel');"
                          "return panel.hidden ? null : {panel: r('chart-panel').width, left: r('chart-panel').left,"
                          " book: r('book-side').left, window: window.innerWidth,"
                          " checked: document.getElementById('chart-checkbox').checked};")
        self.assertEqual(look["window"], 760 + 480)
        self.assertGreaterEqual(look["panel"], 420)
        self.assertLess(look["left"], look["book"])
        self.assertTrue(look["checked"])
        self.assertTrue(d.invoke("get_state")[1]["chart_visible"])

        # A few seconds of market, then the feed stops so the history stops growing.
        d.wait_for("return window.quillmark !== undefined;")
        d.run("window.__chartEvents = { column: 0, idle: 0 };"
              "window.quillmark.listen('chart-column', () => window.__chartEvents.column++);"
              "window.quillmark.listen('chart-idle', () => window.__chartEvents.idle++);"
              "return true;")
        time.sleep(6)
        self.assertEqual(d.invoke("disconnect")[0], "ok")
        history = d.invoke("get_chart_history", {"since": None})[1]
        sent = d.run("return window.__chartEvents;")
        print(f"chart, {'quiet' if quiet else 'busy'} feed: events the page heard in 6 s {sent}", file=sys.stderr)
        if quiet:
            # The book stands still after the snapshot: a notice about once a second instead of ten columns.
            self.assertLessEqual(sent["column"], 6, sent)
            self.assertGreaterEqual(sent["idle"], 4, sent)
        else:
            self.assertGreater(sent["column"], 20, sent)
        self.assertGreater(len(history["columns"]), 20)
        self.assertTrue(any(column["bids"] and column["asks"] for column in history["columns"]))
        before = d.run_async(self.STILL_CANVAS)
        before_columns = d.run(self.COLUMN_PRINTS)
        # Resting size is drawn: cells in the bid's green and the ask's red.
        hues = d.run("const c = document.getElementById('chart-canvas');"
                     "const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
                     "let bid = 0, ask = 0;"
                     "for (let i = 0; i < px.length; i += 4) {"
                     "  if (px[i + 1] > px[i] + 60) bid++; else if (px[i] > px[i + 1] + 60) ask++; }"
                     "return {bid, ask};")
        self.assertGreater(hues["bid"], 200, hues)
        self.assertGreater(hues["ask"], 200, hues)

        # The reloaded page asks the back end again and draws the same picture.
        d.run("location.reload();")
        d.wait_for("return document.readyState === 'complete' && !document.getElementById('chart-panel').hidden;")
        after = d.run_async(self.STILL_CANVAS)
        after_columns = d.run(self.COLUMN_PRINTS)
        # The pixel columns where the two pictures differ: none, or at most the oldest one, where the live chart
        # merged its first beats one by one and the reloaded one all at once (means rounded apart).
        differ = [x for x, (a, b) in enumerate(zip(before_columns, after_columns)) if a != b]
        if len(differ) > 1 or len(before_columns) != len(after_columns):
            # Both pictures kept for a look at what differs.
            kept = tempfile.mkdtemp(prefix="quillmark-chart-reload-")
            for name, url in (("before", before), ("after", after)):
                with open(os.path.join(kept, name + ".png"), "wb") as f:
                    f.write(base64.b64decode(url.split(",", 1)[1]))
            self.fail(f"the canvas after the reload differs from the one before it in pixel columns {differ[:20]} "
                      f"(both pictures in {kept})")


class JournalTest(unittest.TestCase):
    """The journal through the real program: fed at 50,000 depth msgs/s and killed with SIGKILL, its journal opens
    and holds the feed up to the last second; started again, the chart and the tape are back before the live feed
    goes on."""

    def test_killed_at_50000_msgs_then_restarted_the_picture_is_back(self):
        _, _, env = simulated_home(self, "--rate", "50000")
        first = Driver(BINARY, ["--automation", "ABAT", "--chart"], env=env)
        try:
            first.wait_for(CONNECTED, timeout=30)
            first.wait_for("return document.getElementById('tas-body').rows.length >= 3;", timeout=30)
            time.sleep(5)
            tape_before = first.run("return [...document.getElementById('tas-body').rows].map((r) => r.textContent);")
            os.kill(first.browser_pid(), signal.SIGKILL)
            killed = time.time()
        finally:
            first.quit()

        # The journal opens and holds the feed up to at most a second before the kill.
        day = datetime.datetime.now(zoneinfo.ZoneInfo("America/New_York")).strftime("%Y-%m-%d")
        export = subprocess.run([BINARY, "--export", "depth", f"ABAT@{day}"], env=env, capture_output=True, text=True,
                                timeout=120)
        self.assertEqual(export.returncode, 0, export.stderr)
        rows = export.stdout.splitlines()
        self.assertEqual(rows[0], "receive_time,side,position,operation,price,size,exchange")
        self.assertGreater(len(rows), 100_000, "five seconds and more at 50,000 msgs/s")
        last = datetime.datetime.fromisoformat(rows[-1].split(",")[0]).timestamp()
        print(f"journal: {len(rows) - 1} depth records, the last {killed - last:.2f} s before the kill", file=sys.stderr)
        self.assertLess(killed - last, 1.0)
        self.assertNotIn("damaged", export.stderr)

        # Started again: before the feed goes on, the chart holds the minutes before the kill and the tape its rows.
        second = Driver(BINARY, ["--automation", "ABAT", "--chart"], env=env)
        self.addCleanup(second.quit)
        second.wait_for(CONNECTED, timeout=30)
        history = second.invoke("get_chart_history", {"since": None})[1]
        oldest = history["columns"][0]["time"] / 1000
        self.assertLess(oldest, killed - 5, "the chart reaches back before the kill")
        self.assertTrue(any(c["bids"] and c["asks"] for c in history["columns"] if c["time"] / 1000 < killed))
        tape_after = second.wait_for(
            "const rows = [...document.getElementById('tas-body').rows].map((r) => r.textContent);"
            "return rows.length > 0 ? rows : null;", timeout=30)
        self.assertTrue(set(tape_before[-20:]) & set(tape_after), "rows from before the kill are back on the tape")


class JournalDiskFullTest(unittest.TestCase):
    """A journal folder on a disk that fills up (a 128 KiB tmpfs, which only root can mount): the page says the
    journal stopped and why, the log has one WARN line, and the live view goes on."""

    def test_the_journal_stops_with_its_notice_and_the_feed_goes_on(self):
        home = tempfile.TemporaryDirectory()
        self.addCleanup(home.cleanup)
        data = os.path.join(home.name, "small")
        os.makedirs(data)
        if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=128k", "tmpfs", data]).returncode:
            self.skipTest("mounting a small tmpfs needs root")
        self.addCleanup(lambda: subprocess.run(["umount", "-l", data]))
        sim = RelaySim("--rate", "5000")
        self.addCleanup(sim.close)
        base = f"ws://127.0.0.1:{sim.port}/api/ws"
        write_settings(home.name, base + "/l2", base + "/luld")
        log = os.path.join(home.name, "quillmark.log")
        env = dict(os.environ, HOME=home.name, XDG_DATA_HOME=data, NO_COLOR="1")
        d = Driver(BINARY, ["--automation", "ABAT", "--log-file", log], env=env)
        self.addCleanup(d.quit)
        notice = d.wait_for("const n = document.getElementById('journal-notice');"
                            "return n.hidden ? null : document.getElementById('journal-notice-text').textContent;",
                            timeout=60)
        self.assertRegex(notice, r"^Journal of ABAT stopped: cannot write .*ABAT/\d{4}-\d\d-\d\d\.qmj: "
                                 r"No space left on device\. The live view goes on")
        # Still live: the status, and updates that keep counting up.
        updates = "parseInt(document.getElementById('update-count').textContent.split(' ')[1], 10)"
        count = d.run(f"return {updates};")
        d.wait_for(f"return document.getElementById('status-dot').className === 'connected' && {updates} > {count + 1000};",
                   timeout=30)
        with open(log) as f:
            warnings = [line for line in f if "Journal of ABAT stopped" in line]
        self.assertEqual(len(warnings), 1, warnings)
        self.assertIn("WARN", warnings[0])


class JournalTwoViewersTest(unittest.TestCase):
    """Two viewers of one symbol at once, as a trader who opens a second window would: the first journals, the
    second says on its page and in one WARN line that it does not and why, both stay live, and the first's journal
    reads whole afterwards."""

    @staticmethod
    def journal_of(driver):
        """get_state's "journal" once the connection's journal has said how it stands."""
        deadline = time.monotonic() + 20
        while True:
            journal = driver.invoke("get_state")[1]["journal"]
            if journal is not None or time.monotonic() > deadline:
                return journal
            time.sleep(0.1)

    def test_the_second_says_why_it_does_not_journal_and_the_first_journals_on(self):
        _, home, env = simulated_home(self, "--rate", "2000")
        first_log = os.path.join(home, "first.log")
        second_log = os.path.join(home, "second.log")
        first = Driver(BINARY, ["--automation", "ABAT", "--log-file", first_log], env=env)
        self.addCleanup(first.quit)
        first.wait_for(CONNECTED, timeout=30)
        self.assertTrue(first.wait_for(
            "return document.getElementById('tas-body').rows.length >= 1;", timeout=30))
        self.assertTrue(self.journal_of(first)["journaling"])

        second = Driver(BINARY, ["--automation", "ABAT", "--log-file", second_log], env=env)
        second.wait_for(CONNECTED, timeout=30)
        notice = second.wait_for("const n = document.getElementById('journal-notice');"
                                 "return n.hidden ? null : document.getElementById('journal-notice-text').textContent;",
                                 timeout=30)
        self.assertRegex(notice, r"^Journal of ABAT stopped: another Quillmark is journaling ABAT into "
                                 r".*/quillmark/journal/ABAT/\d{4}-\d\d-\d\d\.qmj\. The live view goes on")
        self.assertFalse(self.journal_of(second)["journaling"])
        # Both live: the second's updates count up, and the first goes on journaling with no notice.
        updates = "parseInt(document.getElementById('update-count').textContent.split(' ')[1], 10)"
        count = second.run(f"return {updates};")
        second.wait_for(f"return {updates} > {count + 1000};", timeout=30)
        self.assertTrue(self.journal_of(first)["journaling"])
        self.assertTrue(first.run("return document.getElementById('journal-notice').hidden;"))
        second.quit()
        time.sleep(2)
        first.quit()
        quit_at = time.time()
        with open(second_log) as f:
            warnings = [line for line in f if "Journal of ABAT stopped" in line]
        self.assertEqual(len(warnings), 1, warnings)
        self.assertIn("WARN", warnings[0])
        with open(first_log) as f:
            self.assertFalse([line for line in f if "Journal of ABAT stopped" in line])

        # The first's journal: whole, and up to its end (the second wrote nothing into it).
        day = datetime.datetime.now(zoneinfo.ZoneInfo("America/New_York")).strftime("%Y-%m-%d")
        export = subprocess.run([BINARY, "--export", "depth", f"ABAT@{day}"], env=env, capture_output=True, text=True,
                                timeout=120)
        self.assertEqual(export.returncode, 0, export.stderr)
        self.assertNotIn("damaged", export.stderr)
        rows = export.stdout.splitlines()
        self.assertGreater(len(rows), 5_000, "seconds at 2,000 msgs/s")
        times = [datetime.datetime.fromisoformat(r.split(",")[0]).timestamp() for r in rows[1:]]
        self.assertEqual(times, sorted(times), "one writer: receive times in order")
        self.assertLess(quit_at - times[-1], 3.0, "journaled up to the first viewer's end")


class ReplayTest(unittest.TestCase):
    """A simulated session recorded by the real program, then the program started again with --replay: played at
    20x and sought into, the ladder, the chart and the tape are there, the status, the bar and the window title say
    Replay, and nothing is journaled while it plays."""

    def test_a_recorded_session_replays_at_20x_and_seeks(self):
        sim, home, env = simulated_home(self)
        live = Driver(BINARY, ["--automation", "ABAT", "--chart"], env=env)
        try:
            live.wait_for(CONNECTED, timeout=30)
            live.wait_for("return document.getElementById('tas-body').rows.length >= 3;", timeout=30)
            time.sleep(8)
        finally:
            live.quit()
        sim.close()
        day = datetime.datetime.now(zoneinfo.ZoneInfo("America/New_York")).strftime("%Y-%m-%d")
        journal = os.path.join(home, ".local", "share", "quillmark", "journal", "ABAT", day + ".qmj")
        size = os.path.getsize(journal)

        d = Driver(BINARY, ["--automation", "--chart", "--replay", "ABAT"], env=env)
        self.addCleanup(d.quit)
        status = "document.getElementById('status-text').textContent"
        d.wait_for(f"return {status}.startsWith('Replay 1\u00D7') && !document.getElementById('replay-bar').hidden;",
                   timeout=30)
        xwindow.find(f"^Replay ABAT {day} \u2014 cvL2$", pid=d.browser_pid())
        d.run("const s = document.getElementById('replay-speed'); s.value = '20';"
              "s.dispatchEvent(new Event('change'));")
        shown = d.wait_for(f"const t = {status}; return t.startsWith('Replay 20\u00D7') ? t : null;", timeout=30)
        self.assertRegex(shown, r"^Replay 20\u00D7 \u00B7 \d\d:\d\d:\d\d\.\d$")

        # A seek into the middle of the session, through the slider: the ladder, the chart and the tape are there.
        outcome, state = d.invoke("get_state", {})
        self.assertEqual(outcome, "ok", state)
        middle = (state["replay"]["start"] + state["replay"]["end"]) // 2
        # The seek restarts the replay's connection: its notice, then the picture of the moment (the rows before it
        # are the picture from before the seek).
        d.run("window.__sought = false; window.quillmark.listen('connection-status', (e) => {"
              "  if (e.payload.connected) window.__sought = true; });"
              "const s = document.getElementById('replay-slider'); s.value = String(arguments[0]);"
              "s.dispatchEvent(new Event('change'));", middle)
        d.wait_for(f"return window.__sought && {status}.startsWith('Replay 20\u00D7') && "
                   "document.getElementById('book-body').rows.length > 0 && "
                   "document.getElementById('tas-body').rows.length > 0;", timeout=30)
        outcome, state = d.invoke("get_state", {})
        self.assertEqual(outcome, "ok", state)
        self.assertGreaterEqual(state["replay"]["time"], middle - 1000)
        self.assertEqual(state["replay"]["day"], day)
        outcome, history = d.invoke("get_chart_history", {"since": None})
        self.assertEqual(outcome, "ok", history)
        self.assertTrue(any(c["bids"] and c["asks"] for c in history["columns"] if c["time"] < middle),
                        "the chart holds the session before the moment sought")
        # Played on to the end of the journal at 20x; nothing of it was journaled again.
        d.wait_for("return document.getElementById('replay-time').textContent.endsWith('(end)');", timeout=60)
        self.assertEqual(os.path.getsize(journal), size)


def window_exists(window):
    return subprocess.run(["xwininfo", "-id", str(window)], capture_output=True).returncode == 0


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--relay-sim", help="the simulator (default: the one built beside the binary)")
    options, rest = parser.parse_known_args()
    BINARY = options.binary
    RELAY_SIM = options.relay_sim or os.path.join(os.path.dirname(os.path.abspath(BINARY)), "..", "..", "tools",
                                                  "relay-sim", "quillmark-relay-sim")
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
