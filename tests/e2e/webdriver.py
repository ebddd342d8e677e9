"""A minimal W3C WebDriver client over HTTP, enough to drive WebKitWebDriver."""

import json
import os
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    pass


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Driver:
    """Starts WebKitWebDriver and one session that launches `binary` with `args`."""

    def __init__(self, binary, args, env=None):
        self.port = free_port()
        self.server = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        deadline = time.monotonic() + 20
        while True:
            try:
                self._request("GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        capabilities = {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}
        self.session = self._request("POST", "/session", {"capabilities": capabilities})["sessionId"]

    def _request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as response:
                return json.loads(response.read())["value"]
        except urllib.error.HTTPError as failure:
            raise WebDriverError(failure.read().decode()) from None

    def command(self, method, path, body=None):
        return self._request(method, f"/session/{self.session}{path}", body)

    def run(self, script, *args):
        """Runs `script` as a function body; its return value comes back."""
        return self.command("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        """Runs `script`; it answers by calling arguments[arguments.length - 1]."""
        return self.command("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, command, args=None):
        """Calls a back-end command through the page interface: ("ok", value) or ("error", text)."""
        return tuple(self.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.quillmark.invoke(arguments[0], arguments[1] ?? undefined)"
            "  .then((value) => done(['ok', value]), (error) => done(['error', error]));", command, args))

    def element(self, css):
        return self.command("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]

    def click(self, css):
        self.command("POST", f"/element/{self.element(css)}/click", {})

    def type(self, css, text):
        self.command("POST", f"/element/{self.element(css)}/value", {"text": text})

    def wait_for(self, script, *args, timeout=20.0):
        """Polls `script` until it returns a truthy value, and returns that value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.run(script, *args)
            if value:
                return value
            if time.monotonic() > deadline:
                raise TimeoutError(f"still false after {timeout} s: {script}")
            time.sleep(0.05)

    def browser_pid(self):
        """The process id of the program the session drives (a child of the driver)."""
        found = subprocess.run(["pgrep", "-P", str(self.server.pid)], capture_output=True, text=True).stdout.split()
        return int(found[0]) if found else None

    def quit(self):
        browser = self.browser_pid()
        try:
            self.command("DELETE", "")
        except Exception:
            pass
        self.server.terminate()
        self.server.wait()
        if browser is not None:  # a session that ended badly can leave the program running
            try:
                os.kill(browser, signal.SIGTERM)
            except ProcessLookupError:
                pass
