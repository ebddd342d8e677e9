// Starts a program and reports, in milliseconds from its start, when its window was mapped and when each
// distinct picture appeared in it. scripts/measure-shell uses it to time the first paint of the page.
//
//   quillmark-paint-probe [--skip RRGGBB]... [--dump DIR] -- PROGRAM ARGS...
//
// Prints "mapped <ms>", then one line per distinct picture: "frame <ms> <hash> <distinct colours, up to 64>
// <centre colour>". Stops at the first picture whose centre is none of the --skip colours (an unpainted
// window is black, an empty GTK window has the theme's background) and prints it as "paint <ms>"
// (or "timeout" after 30 s). Then it stops the program, unless PROBE_KEEP is set: then it
// prints "pid <pid>" and leaves the program running.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void write_ppm(const std::string& path, XImage* image) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fprintf(file, "P6\n%d %d\n255\n", image->width, image->height);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16), static_cast<unsigned char>(pixel >> 8),
                                    static_cast<unsigned char>(pixel)};
      std::fwrite(rgb, 1, 3, file);
    }
  }
  std::fclose(file);
}

}  // namespace

int main(int argc, char** argv) {
  std::set<unsigned long> skipped;
  std::string dump;
  int first = 1;
  for (; first < argc; ++first) {
    const std::string arg = argv[first];
    if (arg == "--skip" && first + 1 < argc)
      skipped.insert(std::strtoul(argv[++first], nullptr, 16));
    else if (arg == "--dump" && first + 1 < argc)
      dump = argv[++first];
    else if (arg == "--") {
      ++first;
      break;
    }
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: %s [--skip RRGGBB]... [--dump DIR] -- PROGRAM ARGS...\n", argv[0]);
    return 2;
  }

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  int damage_event = 0, damage_error = 0;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
    std::fprintf(stderr, "no DAMAGE extension\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  const double start = now_ms();
  const pid_t child = fork();
  if (child == 0) {
    // The program's own output is not ours to report, and must not hold our output open.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execvp(argv[first], argv + first);
    _exit(127);
  }

  Window window = 0;
  Damage damage = 0;
  std::uint64_t last_hash = 0;
  int frames = 0;
  bool painted = false;
  while (!painted && now_ms() - start < 30000) {
    if (XPending(display) == 0) {
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, 20);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && window == 0) {
      XWindowAttributes attributes;
      XGetWindowAttributes(display, event.xmap.window, &attributes);
      if (attributes.override_redirect || attributes.width < 100) continue;
      window = event.xmap.window;
      damage = XDamageCreate(display, window, XDamageReportNonEmpty);
      std::printf("mapped %.1f\n", now_ms() - start);
    } else if (event.type == damage_event + XDamageNotify) {
      const double at = now_ms() - start;
      XDamageSubtract(display, damage, None, None);
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display, window, &attributes)) break;
      XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
      if (image == nullptr) continue;
      // FNV-1a over the pixels, and a count of distinct colours (capped) to tell a blank picture from content.
      std::uint64_t hash = 1469598103934665603ull;
      std::set<unsigned long> colours;
      for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
          const unsigned long pixel = XGetPixel(image, x, y) & 0xffffff;
          hash = (hash ^ pixel) * 1099511628211ull;
          if (colours.size() < 64) colours.insert(pixel);
        }
      }
      if (hash != last_hash) {
        const unsigned long centre = XGetPixel(image, image->width / 2, image->height / 2) & 0xffffff;
        std::printf("frame %.1f %016llx %zu %06lx\n", at, static_cast<unsigned long long>(hash), colours.size(),
                    centre);
        if (!dump.empty()) write_ppm(dump + "/frame" + std::to_string(frames) + ".ppm", image);
        ++frames;
        last_hash = hash;
        if (!skipped.contains(centre)) {
          std::printf("paint %.1f\n", at);
          painted = true;
        }
      }
      XDestroyImage(image);
    }
    std::fflush(stdout);
  }
  if (!painted) std::printf("timeout\n");
  if (std::getenv("PROBE_KEEP") == nullptr) {
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
  } else {
    std::printf("pid %d\n", static_cast<int>(child));
  }
  std::fflush(stdout);
  XCloseDisplay(display);
  return 0;
}
