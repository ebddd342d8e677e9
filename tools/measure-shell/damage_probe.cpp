// Watches the X damage of one top-level window for a while and reports every frame drawn into it: what the
// window's program repainted, as the X server saw it. bench/page/frames_webkit.py uses it to count the viewer's
// frames and the pixels each one repaints.
//
//   quillmark-damage-probe --class TEXT --seconds S
//
// Waits (up to 30 s) for a mapped window whose class (WM_CLASS) contains TEXT, then for S seconds prints one line
// per frame: "frame <ms> <rectangles> <pixels> <x> <y> <width> <height>" (the time from the start of the watch,
// the damaged region's rectangles, its area and its bounding box). A frame is the damage that comes in one burst:
// rectangles less than 4 ms apart. Ends with "window <width> <height>" and "seconds <s>".

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Whether the window's class (WM_CLASS, its instance or class name) contains `text`.
bool class_contains(Display* display, Window window, const std::string& text) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return false;
  const bool found = (hint.res_name != nullptr && std::strstr(hint.res_name, text.c_str()) != nullptr) ||
                     (hint.res_class != nullptr && std::strstr(hint.res_class, text.c_str()) != nullptr);
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return found;
}

// The first mapped window at least 100 px wide under `root` (depth first, children of the root's children
// included: a window manager may reparent) whose class contains `name`; the program's small helper windows are
// not it.
Window find_window(Display* display, Window root, const std::string& name, int depth = 0) {
  Window unused_root = 0, unused_parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &unused_root, &unused_parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
        attributes.width >= 100 && class_contains(display, children[i], name)) {
      found = children[i];
    }
    if (found == 0 && depth < 2) found = find_window(display, children[i], name, depth + 1);
  }
  if (children != nullptr) XFree(children);
  return found;
}

struct Frame {
  double at = 0;
  XserverRegion region = 0;
};

// Prints the frame's region and empties it.
void report(Display* display, Frame& frame) {
  int count = 0;
  XRectangle bounds{};
  XRectangle* rects = XFixesFetchRegionAndBounds(display, frame.region, &count, &bounds);
  long pixels = 0;
  for (int i = 0; i < count; ++i) pixels += static_cast<long>(rects[i].width) * rects[i].height;
  if (rects != nullptr) XFree(rects);
  if (count > 0) {
    std::printf("frame %.1f %d %ld %d %d %d %d\n", frame.at, count, pixels, bounds.x, bounds.y, bounds.width,
                bounds.height);
  }
  XFixesSetRegion(display, frame.region, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string name;
  double seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--class") name = argv[i + 1];
    if (arg == "--seconds") seconds = std::atof(argv[i + 1]);
  }
  if (name.empty() || seconds <= 0) {
    std::fprintf(stderr, "usage: %s --class TEXT --seconds S\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  int damage_event = 0, damage_error = 0, fixes_event = 0, fixes_error = 0;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error) ||
      !XFixesQueryExtension(display, &fixes_event, &fixes_error)) {
    std::fprintf(stderr, "no DAMAGE or XFIXES extension\n");
    return 1;
  }

  Window window = 0;
  for (const double start = now_ms(); window == 0 && now_ms() - start < 30000;) {
    window = find_window(display, DefaultRootWindow(display), name);
    if (window == 0) poll(nullptr, 0, 100);
  }
  if (window == 0) {
    std::fprintf(stderr, "no window of a class like \"%s\"\n", name.c_str());
    return 1;
  }
  XWindowAttributes attributes;
  XGetWindowAttributes(display, window, &attributes);
  // Raw rectangles: one event for every rectangle drawn, so a burst can be told from the next one.
  const Damage damage = XDamageCreate(display, window, XDamageReportRawRectangles);
  Frame frame{0, XFixesCreateRegion(display, nullptr, 0)};
  bool open = false;
  const double start = now_ms();
  double last = 0;
  while (now_ms() - start < seconds * 1000) {
    if (XPending(display) == 0) {
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      const int waited = poll(&fd, 1, open ? 4 : 50);
      if (waited == 0 && open && now_ms() - last >= 4) {
        report(display, frame);
        open = false;
      }
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != damage_event + XDamageNotify) continue;
    const auto& notify = *reinterpret_cast<XDamageNotifyEvent*>(&event);
    const double at = now_ms();
    if (open && at - last >= 4) {
      report(display, frame);
      open = false;
    }
    if (!open) frame.at = at - start;
    open = true;
    last = at;
    XRectangle rect = notify.area;
    const XserverRegion part = XFixesCreateRegion(display, &rect, 1);
    XFixesUnionRegion(display, frame.region, frame.region, part);
    XFixesDestroyRegion(display, part);
  }
  if (open) report(display, frame);
  std::printf("window %d %d\nseconds %.3f\n", attributes.width, attributes.height, (now_ms() - start) / 1000);
  XDamageDestroy(display, damage);
  XFixesDestroyRegion(display, frame.region);
  XCloseDisplay(display);
  return 0;
}
