"""Finds and inspects top-level X windows and asks them to close, as a window manager would."""

import ctypes
import ctypes.util
import re
import subprocess
import time

_xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
_xlib.XOpenDisplay.restype = ctypes.c_void_p
_xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
_xlib.XInternAtom.restype = ctypes.c_ulong
_xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_xlib.XFlush.argtypes = [ctypes.c_void_p]
_xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


def find(title, pid=None, timeout=30.0):
    """The id of a mapped window whose title matches the regular expression `title` (of process `pid`)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        args = ["xdotool", "search", "--all", "--onlyvisible", "--name", title]
        if pid is not None:
            args[3:3] = ["--pid", str(pid)]
        found = subprocess.run(args, capture_output=True, text=True).stdout.split()
        if found:
            return int(found[0])
        time.sleep(0.05)
    raise TimeoutError(f"no window titled {title!r} within {timeout} s")


def title(window):
    out = subprocess.run(["xprop", "-id", str(window), "_NET_WM_NAME"], capture_output=True, text=True).stdout
    match = re.search(r'= "(.*)"', out)
    return match.group(1) if match else None


def size(window):
    """(width, height) of the window's inner area."""
    out = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True, check=True).stdout
    return (int(re.search(r"Width: (\d+)", out).group(1)), int(re.search(r"Height: (\d+)", out).group(1)))


def property_text(window, name):
    return subprocess.run(["xprop", "-id", str(window), name], capture_output=True, text=True).stdout


def minimum_size(window):
    """The minimum size the window asks the window manager to keep, or None."""
    match = re.search(r"program specified minimum size: (\d+) by (\d+)", property_text(window, "WM_NORMAL_HINTS"))
    return (int(match.group(1)), int(match.group(2))) if match else None


def request_close(window):
    """Sends WM_DELETE_WINDOW, which is what a window manager does when the user clicks the close button."""
    display = _xlib.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the display")
    try:
        event = _Event()
        event.client.type = 33  # ClientMessage
        event.client.window = window
        event.client.message_type = _xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = _xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        _xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        _xlib.XFlush(display)
    finally:
        _xlib.XCloseDisplay(display)


def colour_count(window):
    """How many distinct colours the window shows now: 1 while it is blank, many once a page has painted."""
    out = subprocess.run(["import", "-window", str(window), "-format", "%k", "info:"], capture_output=True, text=True)
    return int(out.stdout) if out.returncode == 0 and out.stdout.strip().isdigit() else 0


def pixels(window):
    """The window's picture now as ((width, height), bytes of red, green, blue per pixel), or None."""
    width, height = size(window)
    out = subprocess.run(["import", "-window", str(window), "-depth", "8", "rgb:-"], capture_output=True)
    if out.returncode != 0 or len(out.stdout) != width * height * 3:
        return None
    return (width, height), out.stdout


def where_colour(window, rgb):
    """(share of the window's pixels that are exactly `rgb`, their centre (x, y) or None)."""
    picture = pixels(window)
    if picture is None:
        return 0.0, None
    (width, _), data = picture
    wanted = bytes(rgb)
    count = sum_x = sum_y = 0
    for i in range(0, len(data), 3):
        if data[i:i + 3] == wanted:
            count += 1
            sum_x += (i // 3) % width
            sum_y += (i // 3) // width
    if count == 0:
        return 0.0, None
    return count / (len(data) // 3), (sum_x // count, sum_y // count)


def solid_box(window, rgb, min_run=40):
    """The bounding box (left, top, right, bottom) of the runs of at least `min_run` pixels in a row that are
    exactly `rgb`, or None: a filled shape such as a button, and not the odd pixel of that colour in the edges
    of text."""
    picture = pixels(window)
    if picture is None:
        return None
    (width, height), data = picture
    wanted = bytes(rgb) * min_run
    box = None
    for y in range(height):
        row = data[y * width * 3:(y + 1) * width * 3]
        start = row.find(wanted)
        while start != -1 and start % 3 != 0:
            start = row.find(wanted, start + 1)
        if start == -1:
            continue
        end = start
        while end + 3 <= len(row) and row[end:end + 3] == wanted[:3]:
            end += 3
        left, right = start // 3, end // 3 - 1
        box = (left, y, right, y) if box is None else (min(box[0], left), box[1], max(box[2], right), y)
    return box


def move_pointer_away():
    """The pointer to the screen's corner, so that no widget is drawn hovered (a test before may have left it
    anywhere)."""
    subprocess.run(["xdotool", "mousemove", "0", "0"], check=True)


def click(window, x, y):
    """A left click at (x, y) inside the window, through the X server as a user's would come: the pointer moves
    there first and rests a moment, so the widget under it has seen it come in before the button goes down."""
    subprocess.run(["xdotool", "mousemove", "--window", str(window), str(x), str(y)], check=True)
    time.sleep(0.2)
    subprocess.run(["xdotool", "click", "1"], check=True)
