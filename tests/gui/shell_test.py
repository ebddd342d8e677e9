"""The real `quillmark` program under X: start-up line, window, auto-connect title, a dying page, closing, exit
statuses."""

import argparse
import datetime
import json
import os
import re
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import xwindow

BINARY = None  # set from the command line

TIMESTAMP = r"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z)"
STARTUP_LINE = re.compile(TIMESTAMP + r"  INFO quillmark_gui: Starting Quillmark GUI \(cvL2\)")
ESCAPES = re.compile(r"\x1b\[[0-9;]*m")


def closed_port():
    """A loopback port with nothing listening, so a connect attempt fails at once."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Program:
    """One run of the program with its own HOME and a settings file aimed at a closed loopback port."""

    def __init__(self, *args, env=None, unset=()):
        self.home = tempfile.TemporaryDirectory()
        settings_dir = os.path.join(self.home.name, ".config", "corvane")
        os.makedirs(settings_dir)
        port = closed_port()
        with open(os.path.join(settings_dir, "quillmark-gui.json"), "w") as f:
            json.dump({"remote": f"ws://127.0.0.1:{port}/api/ws/l2", "api_key": None,
                       "luld_ws_url": f"ws://127.0.0.1:{port}/api/ws/luld"}, f)
        environment = dict(os.environ, HOME=self.home.name, NO_COLOR="1")
        environment.update(env or {})
        for name in unset:
            environment.pop(name, None)
        self.out = tempfile.TemporaryFile(mode="w+")
        self.err = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen([BINARY, *args], env=environment, stdout=self.out, stderr=self.err)

    def wait(self, timeout=30):
        try:
            return self.process.wait(timeout)
        finally:
            if self.process.poll() is None:
                self.process.kill()

    def stdout(self):
        self.out.seek(0)
        return self.out.read()

    def stderr(self):
        self.err.seek(0)
        return self.err.read()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.out.close()
        self.err.close()
        self.home.cleanup()


def web_processes(pid):
    """The WebKit web processes started by process `pid`."""
    found = subprocess.run(["pgrep", "-P", str(pid), "WebKitWebProces"], capture_output=True, text=True).stdout
    return [int(p) for p in found.split()]


class ExitStatusTest(unittest.TestCase):
    def run_to_end(self, *args, **kwargs):
        program = Program(*args, **kwargs)
        self.addCleanup(program.close)
        return program.wait(), program

    def test_help_prints_usage_and_exits_zero(self):
        status, program = self.run_to_end("--help")
        self.assertEqual(status, 0)
        self.assertIn("--depth", program.stdout())
        self.assertNotIn("Starting Quillmark GUI", program.stdout())

    def test_option_errors_exit_two_with_a_message(self):
        # The release program has no automation switch.
        for args in (["--foo"], ["--port", "70000"], ["--depth", "x"], ["--luld-enabled=true"], ["--automation"],
                     ["--log-level", "verbose"]):
            with self.subTest(args=args):
                status, program = self.run_to_end(*args)
                self.assertEqual(status, 2)
                self.assertTrue(program.stderr().strip(), "the parse error is explained")
                self.assertNotIn("Starting Quillmark GUI", program.stdout())

    def test_help_and_version_need_no_display(self):
        for args, expected in ((["--help"], "--version"), (["--version"], "Quillmark")):
            with self.subTest(args=args):
                status, program = self.run_to_end(*args, unset=["DISPLAY", "WAYLAND_DISPLAY"])
                self.assertEqual(status, 0)
                self.assertIn(expected, program.stdout())

    def test_the_log_goes_to_a_private_file_from_the_level_asked(self):
        # Without a display the program logs its start-up line, then an ERROR: enough to see the threshold.
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        path = os.path.join(folder.name, "quillmark.log")
        for level, runs in (("warn", 1), ("debug", 2)):
            with self.subTest(level=level):
                status, program = self.run_to_end("--log-level", level, "--log-file", path,
                                                   unset=["DISPLAY", "WAYLAND_DISPLAY"])
                self.assertEqual(status, 101)
                self.assertEqual(program.stdout(), "", "nothing on standard output")
        with open(path) as f:
            lines = f.read().splitlines()
        # The warn run wrote its ERROR only; the debug run appended its start-up line and its ERROR.
        self.assertEqual([re.sub(TIMESTAMP + " ", "", line).split(": ")[0] for line in lines],
                         ["ERROR quillmark_gui::shell", " INFO quillmark_gui", "ERROR quillmark_gui::shell"])
        self.assertFalse(any("\x1b[" in line for line in lines), "no colour escapes in a file")
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)

        # A symbolic link where the log should go is refused, and what it points at stays untouched.
        target = os.path.join(folder.name, "target")
        with open(target, "w") as f:
            f.write("keep")
        link = os.path.join(folder.name, "link.log")
        os.symlink(target, link)
        status, program = self.run_to_end("--log-file", link, unset=["DISPLAY", "WAYLAND_DISPLAY"])
        self.assertEqual(status, 2)
        self.assertIn("symbolic link", program.stderr())
        with open(target) as f:
            self.assertEqual(f.read(), "keep")

    def test_a_log_file_that_is_not_a_regular_file_is_refused_without_waiting(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        fifo = os.path.join(folder.name, "log.fifo")
        os.mkfifo(fifo)  # nobody reads it: an open for writing that waits would wait for ever
        for path, kind in ((fifo, "a FIFO"), ("/dev/full", "a device")):
            with self.subTest(path=path):
                status, program = self.run_to_end("--log-file", path, unset=["DISPLAY", "WAYLAND_DISPLAY"])
                self.assertEqual(status, 2)
                self.assertEqual(program.stderr(), f"quillmark: Cannot write the log to {path}: it is {kind}, "
                                                   "not a regular file\n")
                self.assertEqual(program.stdout(), "")

    def test_a_log_that_cannot_be_written_is_said_once_and_the_program_goes_on(self):
        # A file size limit makes every write past its first bytes fail, as a full disk does.
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        path = os.path.join(folder.name, "quillmark.log")

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a failed write, not the end of the process
            resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))
        home = tempfile.TemporaryDirectory()
        self.addCleanup(home.cleanup)
        env = {name: value for name, value in os.environ.items() if name not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(HOME=home.name, NO_COLOR="1")
        program = subprocess.run([BINARY, "--log-level", "debug", "--log-file", path], env=env, capture_output=True,
                                 text=True, timeout=30, preexec_fn=limit_file_size)
        # Without a display the program ends as ever, after more lines than the limit lets through.
        self.assertEqual(program.returncode, 101, program.stderr)
        said = [line for line in program.stderr.splitlines() if "cannot write the log" in line]
        self.assertEqual(said, [f"quillmark: cannot write the log to {path}: File too large; the viewer goes on, "
                                "and log lines are lost"], program.stderr)
        with open(path) as f:
            self.assertIn("Starting Quillmark GUI", f.read())

    def test_a_lost_display_is_said_with_its_name_before_the_exit(self):
        # An X server of the test's own, which the test ends under the open window.
        read, write = os.pipe()
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                  pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        self.addCleanup(server.wait)
        self.addCleanup(server.kill)
        with os.fdopen(read) as f:
            display = ":" + f.readline().strip()
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        log = os.path.join(folder.name, "quillmark.log")
        program = Program("--log-file", log, env={"DISPLAY": display}, unset=["WAYLAND_DISPLAY"])
        self.addCleanup(program.close)
        previous = os.environ.get("DISPLAY")
        os.environ["DISPLAY"] = display
        try:
            xwindow.find("cvL2", pid=program.process.pid)
        finally:
            if previous is None:
                os.environ.pop("DISPLAY")
            else:
                os.environ["DISPLAY"] = previous
        server.kill()
        self.assertEqual(program.wait(), 1)
        # The program's own lines (the web process, still starting, may add its own about the display).
        own = [line for line in program.stderr().splitlines() if line.startswith("quillmark:")]
        self.assertEqual(own, [f"quillmark: lost the connection to the X display {display}; exiting"], program.stderr())
        with open(log) as f:
            self.assertRegex(f.read(), TIMESTAMP + f" ERROR quillmark_gui::shell: Lost the connection to the X display "
                             f"{display}; exiting\n$")

    def test_startup_line_layout_and_colour(self):
        # Without a display the program logs its start-up line, then fails fatally: quick, and no window needed.
        for no_color, coloured in ((None, True), ("", True), ("1", False)):
            with self.subTest(NO_COLOR=no_color):
                env = {} if no_color is None else {"NO_COLOR": no_color}
                unset = ["DISPLAY", "WAYLAND_DISPLAY"] + (["NO_COLOR"] if no_color is None else [])
                program = Program(env=env, unset=unset)
                self.addCleanup(program.close)
                self.assertEqual(program.wait(), 101)
                lines = program.stdout().splitlines()
                self.assertGreaterEqual(len(lines), 2, program.stdout())
                self.assertEqual(any("\x1b[" in line for line in lines), coloured)
                if coloured:
                    self.assertTrue(lines[0].startswith("\x1b[2m"), repr(lines[0]))
                    self.assertIn("\x1b[32m INFO\x1b[0m", lines[0])
                plain = [ESCAPES.sub("", line) for line in lines]
                match = STARTUP_LINE.fullmatch(plain[0])
                self.assertIsNotNone(match, repr(plain[0]))
                stamp = datetime.datetime.strptime(match.group(1), "%Y-%m-%dT%H:%M:%S.%fZ")
                now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
                self.assertLess(abs((now - stamp).total_seconds()), 60, "the timestamp is UTC")
                self.assertRegex(plain[-1], TIMESTAMP + r" ERROR quillmark_gui::shell: .*display")


class WindowTest(unittest.TestCase):
    def test_window_auto_connect_crash_recovery_and_close(self):
        # A lower-case symbol with blanks connects as ABAT while the relay is unreachable.
        program = Program(" abat ")
        self.addCleanup(program.close)
        window = xwindow.find("cvL2", pid=program.process.pid)
        self.assertEqual(xwindow.size(window), (760, 450))
        self.assertEqual(xwindow.minimum_size(window), (500, 300))
        self.assertIn('"main"', xwindow.property_text(window, "WM_WINDOW_ROLE"))
        self.assertNotIn("_NET_WM_STATE_ABOVE", xwindow.property_text(window, "_NET_WM_STATE"))

        deadline = time.monotonic() + 20
        while xwindow.title(window) != "ABAT \u2014 cvL2" and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(xwindow.title(window), "ABAT \u2014 cvL2")

        # A crashed web process is replaced and the page loaded again. (The page is left to finish painting
        # first: WebKit itself aborts when a web process dies in the middle of its launch.)
        deadline = time.monotonic() + 20
        while xwindow.colour_count(window) < 10 and time.monotonic() < deadline:
            time.sleep(0.1)
        first = web_processes(program.process.pid)
        self.assertEqual(len(first), 1)
        os.kill(first[0], 9)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not (web_processes(program.process.pid) and
                                                   "reloading the page" in program.stdout()):
            time.sleep(0.05)
        self.assertNotIn(first[0], web_processes(program.process.pid))
        self.assertEqual(len(web_processes(program.process.pid)), 1)
        self.assertIn("ERROR quillmark_gui::shell: The page's web process ended (crashed); reloading the page",
                      program.stdout())

        # Closing the window ends the program with status 0, although the connection is still retrying.
        xwindow.request_close(window)
        self.assertEqual(program.wait(20), 0)
        lines = program.stdout().splitlines()
        self.assertIsNotNone(STARTUP_LINE.fullmatch(lines[0]), repr(lines[0]))
        for line in lines:
            self.assertRegex(line, TIMESTAMP + r" ( INFO| WARN|ERROR) [\w:.-]+: ")


PANEL = (0x1E, 0x1E, 0x1E)   # the background of the panel over a dead page
BUTTON = (0x2D, 0x2D, 0x2D)  # its "Reload now" button


class PageRecoveryTest(unittest.TestCase):
    def test_a_dying_page_is_covered_and_reloaded_after_a_growing_pause(self):
        program = Program(" abat ")
        self.addCleanup(program.close)
        pid = program.process.pid
        window = xwindow.find("cvL2", pid=pid)

        def wait_for(what, check, timeout=20):
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                value = check()
                if value:
                    return value
                time.sleep(0.05)
            self.fail(f"no {what} within {timeout} s; log:\n{program.stdout()}")

        def lines(pattern):
            """(time, text) of each log line of the shell whose message matches `pattern`."""
            found = []
            for line in program.stdout().splitlines():
                match = re.fullmatch(TIMESTAMP + r" ( INFO| WARN|ERROR) quillmark_gui::shell: (.*)", line)
                if match and re.fullmatch(pattern, match.group(3)):
                    stamp = datetime.datetime.strptime(match.group(1), "%Y-%m-%dT%H:%M:%S.%fZ")
                    found.append((stamp, match.group(3)))
            return found

        def page_drawn():
            # The page's own colours, and no panel over them. (A web process killed while it starts makes WebKit
            # itself abort, so every kill waits for this.)
            return xwindow.colour_count(window) >= 10 and xwindow.where_colour(window, PANEL)[0] < 0.05

        ends = r"The page's web process ended.*"
        reloads = r"Reloading the page( \(asked for\))?"
        # The web process killed again and again, each time soon after the page is back: reloaded at once, then
        # after 1, 2 and 4 s; the 8 s pause is cut short with "Reload now".
        rows = [(0, r"The page's web process ended \(crashed\); reloading the page", False),
                (1, r"The page's web process ended again \(crashed\), 2 times in a row; reloading the page in 1 s", False),
                (2, r"The page's web process ended again \(crashed\), 3 times in a row; reloading the page in 2 s", False),
                (4, r"The page's web process ended again \(crashed\), 4 times in a row; reloading the page in 4 s", False),
                (8, r"The page's web process ended again \(crashed\), 5 times in a row; reloading the page in 8 s", True)]
        for n, (pause, line, click) in enumerate(rows, start=1):
            with self.subTest(end=n, pause=pause):
                wait_for("page drawn", page_drawn)
                [dead] = web_processes(pid)
                os.kill(dead, 9)
                wait_for("log line for this end", lambda: len(lines(ends)) == n)
                ended_at, text = lines(ends)[-1]
                self.assertRegex(text, "^" + line + "$")

                if pause > 0:
                    # The window covers the dead picture itself: (nearly) all of it is the panel.
                    wait_for("panel over the page", lambda: xwindow.where_colour(window, PANEL)[0] > 0.8, timeout=10)
                if click:
                    xwindow.move_pointer_away()  # a hovered button has another colour
                    # The button's face: a solid box of its colour (the edges of the text around it have pixels of
                    # that colour too), of a button's size and the same in two pictures in a row.
                    def button_box():
                        first, second = xwindow.solid_box(window, BUTTON), xwindow.solid_box(window, BUTTON)
                        if first is None or first != second:
                            return None
                        left, top, right, bottom = first
                        return first if right - left < 250 and bottom - top < 80 else None

                    left, top, right, bottom = wait_for("the Reload now button", button_box,
                                                        timeout=5)
                    xwindow.click(window, (left + right) // 2, (top + bottom) // 2)

                wait_for("reload", lambda: len(lines(reloads)) == n, timeout=pause + 20)
                reloaded_at, text = lines(reloads)[-1]
                if click:
                    self.assertEqual(text, "Reloading the page (asked for)")
                else:
                    self.assertEqual(text, "Reloading the page")
                    self.assertGreaterEqual((reloaded_at - ended_at).total_seconds(), pause - 0.01)
                wait_for("page loaded again", lambda: len(lines(r"The page is loaded again")) == n)
                wait_for("new web process", lambda: web_processes(pid) and dead not in web_processes(pid))

        # Live again: the page drawn without the panel, still connected; the cut-short countdown reloads no more.
        wait_for("page drawn", page_drawn)
        self.assertEqual(xwindow.title(window), "ABAT \u2014 cvL2")
        time.sleep(max(0.0, rows[-1][0] + 1 - (datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None) -
                                 lines(ends)[-1][0]).total_seconds()))
        self.assertEqual(len(lines(reloads)), len(rows))
        self.assertEqual(len(lines(ends)), len(rows))
        self.assertEqual(len(web_processes(pid)), 1)
        self.assertNotIn("not reloading", program.stdout())

        xwindow.request_close(window)
        self.assertEqual(program.wait(20), 0)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    options, rest = parser.parse_known_args()
    BINARY = options.binary
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
