"""Alert delivery on a real, private session bus: desktop notifications through a stand-in notification service
(python3-dbusmock), each alert's firing replacing its own earlier notification; the alert sound through libcanberra
into an ALSA file device, one at a time; and a desktop with neither, which says so once each and goes on."""

import argparse
import os
import queue
import re
import select
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import dbusmock

DRIVER = None  # set from the command line
HELD_SERVICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "held_notifications_service.py")

MOCK_INTERFACE = "org.freedesktop.DBus.Mock"
ESCAPES = re.compile(r"\x1b\[[0-9;]*m")
NOTIFICATIONS_UNAVAILABLE = re.compile(r"^\S+Z  INFO quillmark_gui::shell: Desktop notifications unavailable: (.*)$",
                                       re.M)
STALLED = re.compile(r"^\S+Z  WARN quillmark_gui::shell: The notification service has not answered a notification "
                     r"for \d+\.\d s: no more are sent until it answers \(alerts stay in the alert log\)$", re.M)
ANSWERED = re.compile(r"^\S+Z  INFO quillmark_gui::shell: The notification service answered again after \d+\.\d s; "
                      r"(\d+) alert firings were not shown on the desktop meanwhile \(they are in the alert log\)$",
                      re.M)
SOUNDS_UNAVAILABLE = re.compile(r"^\S+Z  INFO quillmark_gui::shell: Alert sounds unavailable: (.*)$", re.M)


def notify_calls(service):
    """The arguments of every Notify call the stand-in service has had, oldest first."""
    return [args for _, args in service.GetMethodCalls("Notify", dbus_interface=MOCK_INTERFACE)]


def wait_for(what, condition, timeout=20, driver=None):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if driver:
            driver.check_running(what)
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.02)


class SoundDevice:
    """An ALSA file device on a FIFO read here: a sound plays until all of it has been read, and the bytes read
    between the device's opening and closing are what played."""

    def __init__(self, folder):
        self.fifo = os.path.join(folder, "sound")
        os.mkfifo(self.fifo)
        self.reader = os.open(self.fifo, os.O_RDONLY | os.O_NONBLOCK)

    @property
    def name(self):
        return f"file:'{self.fifo}',raw"

    def one_playing(self):
        """How many bytes play now, up to the moment the device is closed."""
        got = b""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.reader], [], [], 0.1)
            if not ready:
                continue
            chunk = os.read(self.reader, 65536)
            if chunk:
                got += chunk
            elif got:
                return len(got)
            else:
                time.sleep(0.01)  # not open yet
        raise AssertionError("the sound did not end" if got else "no sound played")

    def rest(self):
        """What was written after the last sound ended (nothing while the device is closed)."""
        return os.read(self.reader, 65536)

    def close(self):
        os.close(self.reader)


class Driver:
    """One run of the delivery driver; notices go in on its standard input, from the driver's own thread."""

    def __init__(self, bus_address, sound_device="quillmark-test-no-such-device", env=None, args=()):
        # libcanberra keeps what it found in the sound theme, and what it did not, in a cache of its own: each run
        # gets an empty one, so no run depends on another's theme, and the user's cache is left alone.
        self.cache = tempfile.TemporaryDirectory()
        # libcanberra's ALSA driver on a named device, so no test ever reaches a real sound server or speaker.
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus_address, NO_COLOR="1", CANBERRA_DRIVER="alsa",
                   CANBERRA_DEVICE=sound_device, XDG_CACHE_HOME=self.cache.name, **(env or {}))
        self.process = subprocess.Popen([DRIVER, *args], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.out = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.sent = 0

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(ESCAPES.sub("", line))

    def send(self, symbol, alert_id, body, sound=False):
        self.process.stdin.write(f"{symbol}\t{alert_id}\t{int(sound)}\t{symbol} alert\t{body}\n")
        self.process.stdin.flush()
        self.sent += 1

    def ping(self, timeout=60):
        """How the notifications are doing once the main thread has taken everything sent before: the state, the
        firings held back, and how often the main thread's timer has fired."""
        self.process.stdin.write("ping\n")
        self.process.stdin.flush()
        deadline = time.monotonic() + timeout
        while True:
            self.check_running("a pong")
            try:
                line = self.lines.get(timeout=0.1)
            except queue.Empty:
                if time.monotonic() > deadline:
                    raise AssertionError("no pong")
                continue
            self.out.append(line)
            if line.startswith("pong "):
                fields = dict(field.split("=") for field in line.split()[1:])
                return fields["state"], int(fields["held"]), int(fields["ticks"])

    def check_running(self, what):
        if self.process.poll() is not None:
            raise AssertionError(f"the driver ended with status {self.process.returncode} before {what}: "
                                 f"{self.process.stderr.read()}")

    def taken(self, timeout=20):
        """Waits until the main thread has taken every notice sent so far."""
        def took_all():
            while not self.lines.empty():
                self.out.append(self.lines.get())
            return f"taken {self.sent}\n" in self.out
        wait_for(f"notice {self.sent} to be taken", took_all, timeout, driver=self)

    def finish(self, timeout=30):
        """Ends the input; returns the exit status and everything the driver printed."""
        self.process.stdin.close()
        status = self.process.wait(timeout)
        self.reader.join(timeout)
        while not self.lines.empty():
            self.out.append(self.lines.get())
        return status, "".join(self.out)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.reader.join()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            stream.close()
        self.cache.cleanup()


class AlertDeliveryTest(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        # A bus of the test's own, with no service directories: nothing is started on demand.
        cls.start_session_bus()
        cls.bus = cls.get_dbus()

    def setUp(self):
        self.mock = None

    def tearDown(self):
        self.stop_service()

    def start_service(self, capabilities=None):
        parameters = {"capabilities": capabilities} if capabilities else None
        self.mock, obj = self.spawn_server_template("notification_daemon", parameters, stdout=subprocess.DEVNULL)
        return obj

    def stop_service(self):
        if self.mock:
            self.mock.terminate()
            self.mock.wait()
            self.mock = None
            wait_for("the service to leave", lambda: not self.bus.name_has_owner("org.freedesktop.Notifications"))

    def driver(self, bus_address=None, **kwargs):
        driver = Driver(bus_address or os.environ["DBUS_SESSION_BUS_ADDRESS"], **kwargs)
        self.addCleanup(driver.close)
        return driver

    def test_each_alert_replaces_its_own_notification(self):
        service = self.start_service()
        driver = self.driver()
        # Alert ids are unique per symbol: ABAT 3 and XYZ 3 are two alerts.
        firings = [("ABAT", 3, "ABAT crossed up through 12.34 at 12.35 · 14:03:07"),
                   ("ABAT", 3, "ABAT crossed up through 12.34 at 12.36 · 14:03:19"),
                   ("XYZ", 3, "XYZ within 1.00% of the LULD band at 4.12 · 14:03:20"),
                   ("ABAT", 4, "ABAT large print 25,000 at 12.40 · 14:03:25"),
                   ("XYZ", 3, "XYZ within 1.00% of the LULD band at 4.13 · 14:03:31 (2 more)")]
        # The first waits for the service's answer to the driver's check; the others go straight out, in order.
        for count, (symbol, alert_id, body) in enumerate(firings, 1):
            driver.send(symbol, alert_id, body)
            wait_for(f"notification {count}", lambda: len(notify_calls(service)) >= count, driver=driver)
        status, out = driver.finish()
        self.assertEqual(status, 0, out)
        calls = notify_calls(service)
        self.assertEqual(len(calls), 5)

        # The service numbers new notifications 1, 2, 3, …: a firing of an alert already shown carries the number
        # its first notification got, so the service replaces that one; another alert gets a notification of its own.
        self.assertEqual([int(c[1]) for c in calls], [0, 1, 0, 0, 2])
        for call, (symbol, _, body) in zip(calls, firings):
            app_name, _, _, summary, sent_body, _, hints, _ = call
            self.assertEqual((str(app_name), str(summary), str(sent_body)), ("Quillmark", f"{symbol} alert", body))
            self.assertEqual(str(hints["desktop-entry"]), "com.corvane.Quillmark")
            self.assertTrue(hints["suppress-sound"])
        self.assertNotIn("unavailable", out)

    def test_body_markup_is_escaped_only_for_services_that_read_it(self):
        body = "A&B <crossed> up through 1.00 at 1.01 · 14:03:07"
        escaped = "A&amp;B &lt;crossed&gt; up through 1.00 at 1.01 · 14:03:07"
        for capabilities, expected in [("body body-markup", escaped), ("body", body)]:
            with self.subTest(capabilities=capabilities):
                service = self.start_service(capabilities)
                try:
                    driver = self.driver()
                    driver.send("A&B", 1, body)
                    wait_for("the notification", lambda: notify_calls(service), driver=driver)
                    status, out = driver.finish()
                    self.assertEqual(status, 0, out)
                    self.assertEqual([str(call[4]) for call in notify_calls(service)], [expected])
                finally:
                    self.stop_service()

    def test_without_notification_service_or_sound_device_one_line_each(self):
        missing_bus = f"unix:path={tempfile.gettempdir()}/quillmark-no-bus-{os.getpid()}"
        for case, address, why in [
                ("no service on the bus", os.environ["DBUS_SESSION_BUS_ADDRESS"],
                 r"no notification service answers on the session bus \(The name org\.freedesktop\.Notifications "
                 r"was not provided by any \.service files\)"),
                ("no session bus", missing_bus, r"no session bus \(.+\)")]:
            with self.subTest(case):
                driver = self.driver(address)
                for symbol, alert_id in [("ABAT", 3), ("ABAT", 3), ("XYZ", 1)]:
                    driver.send(symbol, alert_id, f"{symbol} crossed up through 12.34 at 12.35", sound=True)
                    driver.taken()
                status, out = driver.finish()
                self.assertEqual(status, 0, out)
                self.assertEqual(len(NOTIFICATIONS_UNAVAILABLE.findall(out)), 1, out)
                self.assertRegex(NOTIFICATIONS_UNAVAILABLE.search(out).group(1), "^" + why + "$")
                self.assertEqual(SOUNDS_UNAVAILABLE.findall(out), [
                    'no sound device, or no "message-new-instant" or "bell" sound in the sound theme '
                    "(File or data not found)"], out)

    def test_a_service_that_never_answers_holds_neither_the_window_nor_the_next_firings(self):
        service = subprocess.Popen([sys.executable, HELD_SERVICE], stdout=subprocess.DEVNULL)

        def stop():
            service.terminate()
            service.wait()
            wait_for("the service to leave", lambda: not self.bus.name_has_owner("org.freedesktop.Notifications"))
        self.addCleanup(stop)
        wait_for("the service", lambda: self.bus.name_has_owner("org.freedesktop.Notifications"))
        control = self.bus.get_object("org.freedesktop.Notifications", "/held")
        held = lambda: int(control.Held(dbus_interface="com.corvane.Test"))
        calls = lambda: [tuple(map(str, call)) for call in control.Calls(dbus_interface="com.corvane.Test")]

        driver = self.driver(args=["--stall-ms", "300"])
        driver.send("ABAT", 3, "ABAT crossed up through 12.34 at 12.35")
        wait_for("the first notification to be held", lambda: held() == 1, driver=driver)
        # The service holds the call, and the main thread goes on: it answers, and its timer keeps firing.
        state, _, ticks_before = driver.ping()
        self.assertIn(state, ["awaiting", "stalled"])
        wait_for("the WARN line", lambda: driver.ping()[0] == "stalled", driver=driver)

        # Firings while it is stalled are counted, not sent: the service still has the first call alone.
        driver.send("ABAT", 3, "ABAT crossed up through 12.34 at 12.36")
        driver.send("XYZ", 1, "XYZ crossed down through 4.00 at 3.99")
        state, held_back, ticks_after = driver.ping()
        self.assertEqual((state, held_back), ("stalled", 2))
        self.assertGreater(ticks_after, ticks_before)
        self.assertEqual(held(), 1)
        self.assertEqual(calls(), [("ABAT alert", "ABAT crossed up through 12.34 at 12.35")])

        # It answers: one INFO line, and the next firing goes out, replacing the alert's notification.
        control.Release(dbus_interface="com.corvane.Test")
        wait_for("the answer", lambda: driver.ping()[0] == "settled", driver=driver)
        driver.send("ABAT", 3, "ABAT crossed up through 12.34 at 12.37")
        wait_for("the next notification", lambda: len(calls()) == 2, driver=driver)
        status, out = driver.finish()
        self.assertEqual(status, 0, out)
        self.assertEqual(calls()[1], ("ABAT alert", "ABAT crossed up through 12.34 at 12.37"))
        self.assertEqual(len(STALLED.findall(out)), 1, out)
        self.assertEqual(ANSWERED.findall(out), ["2"], out)
        self.assertNotIn("unavailable", out)

    def sound_device(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        device = SoundDevice(folder.name)
        self.addCleanup(device.close)
        return device

    def test_a_sound_asked_for_while_one_plays_is_dropped(self):
        device = self.sound_device()
        driver = self.driver(sound_device=device.name)
        # The first sound blocks on the full FIFO, so the second comes while it plays.
        driver.send("ABAT", 3, "ABAT crossed up through 12.34 at 12.35", sound=True)
        driver.send("XYZ", 1, "XYZ crossed down through 4.00 at 3.99", sound=True)
        driver.taken()
        first = device.one_playing()
        # Over: the next alert sounds again.
        driver.send("ABAT", 3, "ABAT crossed up through 12.34 at 12.36", sound=True)
        driver.taken()
        second = device.one_playing()
        # Muted: no sound.
        driver.send("XYZ", 1, "XYZ crossed down through 4.00 at 3.98", sound=False)
        status, out = driver.finish()
        self.assertEqual(status, 0, out)

        # One sound's bytes each time, the same sound both times, and nothing for the muted one.
        self.assertGreater(first, 0)
        self.assertEqual(first, second)
        self.assertEqual(device.rest(), b"")
        self.assertEqual(SOUNDS_UNAVAILABLE.findall(out), [], out)

    def test_a_sound_theme_without_the_alert_sound_rings_its_bell(self):
        # A theme of the test's own that has only the system theme's bell, found first on the data path.
        themes = tempfile.TemporaryDirectory()
        self.addCleanup(themes.cleanup)
        system = "/usr/share/sounds/freedesktop"
        theme = os.path.join(themes.name, "sounds", "freedesktop")
        os.makedirs(os.path.join(theme, "stereo"))
        os.symlink(os.path.join(system, "index.theme"), os.path.join(theme, "index.theme"))
        os.symlink(os.path.join(system, "stereo", "bell.oga"), os.path.join(theme, "stereo", "bell.oga"))
        device = self.sound_device()
        plays = []
        for data_dirs in ["/usr/share", themes.name]:
            driver = self.driver(sound_device=device.name, env={"XDG_DATA_DIRS": data_dirs})
            driver.send("ABAT", 3, "ABAT crossed up through 12.34 at 12.35", sound=True)
            plays.append(device.one_playing())
            status, out = driver.finish()
            self.assertEqual(status, 0, out)
            self.assertEqual(SOUNDS_UNAVAILABLE.findall(out), [], out)
        # The bell is a sound of its own, shorter than the alert sound.
        self.assertLess(0, plays[1])
        self.assertLess(plays[1], plays[0])

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    options, rest = parser.parse_known_args()
    DRIVER = options.driver
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
