"""The API key in the desktop keyring: the real program, driven through its page by WebKitWebDriver, on a private
session bus with a real keyring daemon (gnome-keyring) of the test's own, and without one."""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

import dbus
import dbusmock

from webdriver import Driver

BINARY = None  # set from the command line
PING_ONLY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ping_only_secret_service.py")
LOCKED_NOTICE = "The keyring is locked: unlock it, or enter the key in Settings"
LOCKED = re.compile(r"^\S+Z  WARN quillmark_gui::settings: the desktop keyring \(Secret Service\) is locked: the API "
                    r"key it holds cannot be read, so the relay is asked without one\. Unlock the keyring, or enter "
                    r"the key in Settings$", re.M)

REMOTE = "ws://127.0.0.1:9/api/ws/l2"
LULD = "ws://127.0.0.1:9/api/ws/luld"
SECRETS = "org.freedesktop.secrets"
KEPT_IN_FILE = re.compile(r"^\S+Z  INFO quillmark_gui::settings: The API key is kept in the settings file (\S+) "
                          r"\(readable by its owner alone\): (.*)$", re.M)


def wait_for(what, condition, timeout=20):
    deadline = time.monotonic() + timeout
    while not (value := condition()):
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.02)
    return value


class Home:
    """A HOME of the test's own with the settings file in it, and a log file beside it."""

    def __init__(self, case, settings=None):
        self.folder = tempfile.TemporaryDirectory()
        case.addCleanup(self.folder.cleanup)
        self.path = os.path.join(self.folder.name, ".config", "corvane", "quillmark-gui.json")
        self.log = os.path.join(self.folder.name, "quillmark.log")
        self.runtime = os.path.join(self.folder.name, "run")
        os.makedirs(self.runtime, mode=0o700)
        if settings is not None:
            os.makedirs(os.path.dirname(self.path))
            with open(self.path, "w") as f:
                json.dump(settings, f)

    def settings(self):
        with open(self.path) as f:
            return json.load(f)

    def mode(self):
        return os.stat(self.path).st_mode & 0o777

    def log_text(self):
        with open(self.log) as f:
            return f.read()


class KeyringTest(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        # A bus of the test's own, with no service directories: nothing is started on demand.
        cls.start_session_bus()
        cls.bus = cls.get_dbus()

    def start_keyring(self, home, unlock=True):
        """A gnome-keyring daemon (its Secret Service alone) whose login keyring is made and unlocked at its start,
        or, with `unlock` false, left locked as it was kept on disk. Returns what stops it."""
        env = dict(os.environ, HOME=home.folder.name, XDG_DATA_HOME=os.path.join(home.folder.name, "data"),
                   XDG_RUNTIME_DIR=home.runtime)
        daemon = subprocess.Popen(["gnome-keyring-daemon", "--foreground", *(["--unlock"] if unlock else []),
                                   "--components=secrets"], env=env,
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if unlock:
            daemon.stdin.write(b"login-password")
        daemon.stdin.close()

        def stop():
            if daemon.poll() is not None:
                return
            daemon.terminate()
            daemon.wait()
            wait_for("the keyring to leave", lambda: not self.bus.name_has_owner(SECRETS))
        self.addCleanup(stop)
        wait_for("the keyring", lambda: self.bus.name_has_owner(SECRETS))
        return stop

    def start_ping_only_keyring(self):
        """A Secret Service of the test's own that answers a ping and no other call."""
        service = subprocess.Popen([sys.executable, PING_ONLY])

        def stop():
            service.terminate()
            service.wait()
            wait_for("the keyring to leave", lambda: not self.bus.name_has_owner(SECRETS))
        self.addCleanup(stop)
        wait_for("the keyring", lambda: self.bus.name_has_owner(SECRETS))

    def keyring_keys(self):
        """The secrets of every item of the program's schema in the keyring, read through the Secret Service."""
        service = dbus.Interface(self.bus.get_object(SECRETS, "/org/freedesktop/secrets"),
                                 "org.freedesktop.Secret.Service")
        _, session = service.OpenSession("plain", dbus.String("", variant_level=1))
        unlocked, locked = service.SearchItems({"xdg:schema": "com.corvane.Quillmark", "kind": "api-key"})
        self.assertEqual(list(locked), [])
        secrets = service.GetSecrets(unlocked, session)
        return sorted(bytes(secrets[item][2]).decode() for item in unlocked)

    def program(self, home, bus=True):
        env = dict(os.environ, HOME=home.folder.name, XDG_RUNTIME_DIR=home.runtime, NO_COLOR="1")
        if not bus:
            env.pop("DBUS_SESSION_BUS_ADDRESS")
        driver = Driver(BINARY, ["--automation", "--log-file", home.log], env=env)
        self.addCleanup(driver.quit)
        driver.wait_for("return window.quillmark !== undefined;")
        return driver

    def save(self, driver, key):
        self.assertEqual(driver.invoke("save_settings", {"remote": REMOTE, "apiKey": key, "luldWsUrl": LULD}),
                         ("ok", None))

    def key_shown(self, driver):
        """The key the settings dialog shows, and what its show/hide switch makes of the field."""
        driver.run("document.dispatchEvent(new KeyboardEvent('keydown', { key: ',', ctrlKey: true, bubbles: true }));")
        shown = driver.wait_for("const f = document.getElementById('settings-apikey');"
                                "return document.activeElement === f && [f.value, f.type];")
        driver.click("#apikey-toggle")
        revealed = driver.run("return document.getElementById('settings-apikey').type;")
        driver.click("#apikey-toggle")
        hidden = driver.run("return document.getElementById('settings-apikey').type;")
        return shown[0], [shown[1], revealed, hidden]

    def test_a_key_in_the_file_moves_into_the_keyring_and_is_read_back_from_it(self):
        home = Home(self, {"remote": REMOTE, "api_key": "key-from-the-file", "luld_ws_url": LULD})
        self.start_keyring(home)

        # An earlier version's file: its key is used, and stays where it is until a save.
        driver = self.program(home)
        self.assertEqual(driver.invoke("get_settings")[1]["api_key"], "key-from-the-file")
        self.assertEqual(self.keyring_keys(), [])
        self.assertEqual(home.settings()["api_key"], "key-from-the-file")

        # The dialog's save puts the key in the keyring, one item however often it is saved, and takes it out of
        # the file, which keeps its other settings.
        for key in ["key-from-the-file", "a new key 2"]:
            self.save(driver, key)
            self.assertEqual(self.keyring_keys(), [key])
            saved = home.settings()
            self.assertIsNone(saved["api_key"])
            self.assertIn("api_key", saved)
            self.assertEqual((saved["remote"], saved["luld_ws_url"]), (REMOTE, LULD))
        self.assertEqual(driver.invoke("get_settings")[1]["api_key"], "a new key 2")
        driver.quit()

        # The next start reads it from the keyring; the dialog shows it masked and its switch reveals it.
        driver = self.program(home)
        self.assertEqual(driver.invoke("get_settings")[1]["api_key"], "a new key 2")
        self.assertEqual(self.key_shown(driver), ("a new key 2", ["password", "text", "password"]))

        # An empty key removes it from the keyring.
        self.save(driver, "")
        self.assertEqual(self.keyring_keys(), [])
        self.assertIsNone(home.settings()["api_key"])
        self.assertEqual(driver.invoke("get_settings")[1]["api_key"], "")
        driver.quit()

        log = home.log_text()
        self.assertIn("The API key moved from the settings file " + home.path + " into the desktop keyring", log)
        self.assertEqual(log.count("moved from the settings file"), 1, log)
        self.assertEqual(KEPT_IN_FILE.findall(log), [], log)
        for key in ["key-from-the-file", "a new key 2"]:
            self.assertNotIn(key, log)

    def test_without_a_keyring_the_key_stays_in_the_private_file_and_one_line_says_where(self):
        for case, bus, why in [
                ("a bus without a keyring", True,
                 r"no Secret Service answers on the session bus \(The name org\.freedesktop\.secrets was not provided "
                 r"by any \.service files\)"),
                ("no session bus", False,
                 r"no session bus \(DBUS_SESSION_BUS_ADDRESS is not set and there is no \$XDG_RUNTIME_DIR/bus\)")]:
            with self.subTest(case):
                home = Home(self, {"remote": REMOTE, "api_key": "key-from-the-file", "luld_ws_url": LULD})
                driver = self.program(home, bus=bus)
                self.assertEqual(driver.invoke("get_settings")[1]["api_key"], "key-from-the-file")
                for key in ["second key", "third key"]:
                    self.save(driver, key)
                    self.assertEqual(home.settings()["api_key"], key)
                    self.assertEqual(home.mode(), 0o600)
                self.assertEqual(self.key_shown(driver), ("third key", ["password", "text", "password"]))
                driver.quit()
                log = home.log_text()
                self.assertEqual(len(KEPT_IN_FILE.findall(log)), 1, log)
                path, reason = KEPT_IN_FILE.search(log).groups()
                self.assertEqual(path, home.path)
                self.assertRegex(reason, "^" + why + "$")
                for key in ["key-from-the-file", "second key", "third key"]:
                    self.assertNotIn(key, log)

    def notice(self, driver):
        """The settings notice bar's text, or None while it is hidden."""
        return driver.run("const bar = document.getElementById('settings-notice');"
                          "return bar.hidden ? null : document.getElementById('settings-notice-text').textContent;")

    def test_a_keyring_that_answers_only_a_ping_costs_its_bound_and_holds_up_no_other_command(self):
        self.start_ping_only_keyring()
        home = Home(self, {"remote": REMOTE, "api_key": None, "luld_ws_url": LULD})
        driver = self.program(home)
        # The start-up read gives up after the bound, and the key is kept in the file from then on.
        wait_for("the start-up read to give up", lambda: KEPT_IN_FILE.search(home.log_text()))
        self.assertEqual(KEPT_IN_FILE.search(home.log_text()).group(2),
                         "the Secret Service did not answer within 3 s")

        # A save waits on the keyring; the zoom and the display settings answer meanwhile.
        driver.run("window.__saved = null;"
                   "window.quillmark.invoke('save_settings', arguments[0]).then("
                   "  () => { window.__saved = 'ok'; }, (error) => { window.__saved = 'error: ' + error; });",
                   {"remote": REMOTE, "apiKey": "key while it hangs", "luldWsUrl": LULD})
        self.assertEqual(driver.invoke("set_zoom", {"zoomPercent": 110}), ("ok", {"zoom_percent": 110}))
        self.assertEqual(driver.invoke("get_display_settings")[1]["zoom_percent"], 110)
        self.assertIsNone(driver.run("return window.__saved;"), "the save is still waiting on the keyring")
        self.assertEqual(driver.wait_for("return window.__saved;"), "ok")
        saved = home.settings()
        self.assertEqual((saved["api_key"], saved["zoom_percent"]), ("key while it hangs", 110))
        self.assertEqual(driver.invoke("get_settings")[1]["api_key"], "key while it hangs")
        driver.quit()
        log = home.log_text()
        self.assertEqual(len(KEPT_IN_FILE.findall(log)), 1, log)
        self.assertNotIn("key while it hangs", log)

    def test_a_locked_keyring_holding_the_key_is_said_in_the_log_and_the_window(self):
        home = Home(self, {"remote": REMOTE, "api_key": None, "luld_ws_url": LULD})
        stop = self.start_keyring(home)
        driver = self.program(home)
        self.save(driver, "the kept key")
        self.assertEqual(self.keyring_keys(), ["the kept key"])
        driver.quit()
        stop()

        # The next session's keyring is locked: the file has no key, and the keyring cannot give its own.
        self.start_keyring(home, unlock=False)
        driver = self.program(home)
        self.assertEqual(driver.wait_for("const t = document.getElementById('settings-notice-text').textContent;"
                                         "return t !== '' && t;"), LOCKED_NOTICE)
        self.assertEqual(driver.invoke("get_settings")[1]["api_key"], "")
        self.assertEqual(len(LOCKED.findall(home.log_text())), 1, home.log_text())

        # A key entered in Settings is a key in force: the notice goes.
        self.save(driver, "a typed key")
        self.assertIsNone(self.notice(driver))
        self.assertEqual(driver.invoke("get_settings")[1]["api_key"], "a typed key")
        driver.quit()
        log = home.log_text()
        self.assertEqual(len(LOCKED.findall(log)), 1, log)
        for key in ["the kept key", "a typed key"]:
            self.assertNotIn(key, log)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    options, rest = parser.parse_known_args()
    BINARY = options.binary
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
