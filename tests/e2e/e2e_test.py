"""End to end: the automation build of the program, its real page and back end, driven by WebKitWebDriver."""

import argparse
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "gui"))

import xwindow  # noqa: E402
from webdriver import Driver  # noqa: E402

BINARY = None


class PageTest(unittest.TestCase):
    """One program for the whole class; the tests run in name order and build on each other."""

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.TemporaryDirectory()
        settings_dir = os.path.join(cls.home.name, ".config", "corvane")
        os.makedirs(settings_dir)
        with socket.socket() as probe:  # a loopback port nobody listens on: the relay stays unreachable
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        with open(os.path.join(settings_dir, "quillmark-gui.json"), "w") as f:
            json.dump({"remote": f"ws://127.0.0.1:{port}/api/ws/l2", "api_key": None,
                       "luld_ws_url": f"ws://127.0.0.1:{port}/api/ws/luld"}, f)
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
        # The page shows the start-up depth once its get_state has come back, unclamped.
        d.wait_for("return document.getElementById('depth-value').textContent === '5';")
        text = d.run_async("const done = arguments[0];"
                           "window.quillmark.invoke('get_state').then((v) => done(JSON.stringify(v)));")
        self.assertEqual(text, '{"symbol":null,"connected":false,"depth":5,"ibkr_rows":10,"company_info":null,'
                               '"stats_visible":true,"always_on_top":false}')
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
        self.assertEqual(self.driver.invoke("get_state")[1]["depth"], 5, "no rejected call reached its body")

    def test_3_connect_from_the_page_reaches_listeners_and_the_title(self):
        d = self.driver
        # A listener of the test's own beside the page's; it is removed before the disconnect.
        d.run_async("const done = arguments[0]; window.seen = [];"
                    "window.quillmark.listen('connection-status', (e) => window.seen.push(e.payload))"
                    "  .then((unlisten) => { window.unlisten = unlisten; done(); });")
        d.type("#symbol-input", "abat")
        d.click("#connect-btn")
        d.wait_for("return document.getElementById('status-text').textContent === 'ABAT';")
        self.assertEqual(d.run("return document.getElementById('status-dot').className;"), "connected")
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


def window_exists(window):
    return subprocess.run(["xwininfo", "-id", str(window)], capture_output=True).returncode == 0


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    options, rest = parser.parse_known_args()
    BINARY = options.binary
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
