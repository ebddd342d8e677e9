// Runs the shell's alert delivery on its own, for alert_delivery_test.py and for a look at a real desktop.
//
// Each line on standard input is one notice, "<symbol>\t<id>\t<sound 0|1>\t<title>\t<body>", handed over from a
// thread of its own as the back end does; once the main thread has taken notice n the program prints "taken n".
// At the end of the input it waits until nothing is under way any more and exits 0. A line "ping" is answered
// from the main thread, after the notices before it, with "pong state=S held=N ticks=T": S is how the notification
// service is doing ("settled", "awaiting" an answer, "stalled"), N the firings held back from a stalled service, T
// how often a 10 ms timer on the main thread has fired so far.
//
// `--stall-ms M` counts a service as stalled once it leaves a notification unanswered for M ms.
//
// `--measure N` instead shows N notices of alternating alerts on the main thread, once the notification service has
// answered, and prints how long each held the main loop.

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <quillmark/version.hpp>

#include "app/logging.hpp"
#include "app/shell/alert_delivery.hpp"
#include "app/shell/main_thread.hpp"
#include "app/shell/shell.hpp"

namespace {

using namespace quillmark::app;
using shell::AlertDelivery;

bool parse(const std::string& line, AlertNotice& notice) {
  std::istringstream fields(line);
  std::string id, sound;
  if (!std::getline(fields, notice.symbol, '\t') || !std::getline(fields, id, '\t') ||
      !std::getline(fields, sound, '\t') || !std::getline(fields, notice.title, '\t') ||
      !std::getline(fields, notice.body)) {
    return false;
  }
  notice.id = std::stoull(id);
  notice.sound = sound == "1";
  return true;
}

// Quits the main loop once the input has ended and the delivery has nothing under way.
struct Ending {
  AlertDelivery* delivery;
  bool input_ended = false;
  std::uint64_t ticks = 0;  // the timer's firings: the main loop turning
};

gboolean check_end(gpointer data) {
  auto* ending = static_cast<Ending*>(data);
  ++ending->ticks;
  if (!ending->input_ended || !ending->delivery->idle()) return G_SOURCE_CONTINUE;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int run_notices(AlertDelivery& delivery) {
  Ending ending{&delivery};
  std::thread reader([&] {
    std::string line;
    int count = 0;
    while (std::getline(std::cin, line)) {
      if (line == "ping") {
        shell::run_on_main([&] {
          const auto& notifications = delivery.notifications();
          const char* state = notifications.stalled() ? "stalled" : notifications.settled() ? "settled" : "awaiting";
          std::printf("pong state=%s held=%llu ticks=%llu\n", state,
                      static_cast<unsigned long long>(notifications.held_count()),
                      static_cast<unsigned long long>(ending.ticks));
          std::fflush(stdout);
        });
        continue;
      }
      AlertNotice notice;
      if (!parse(line, notice)) {
        std::fprintf(stderr, "not a notice: %s\n", line.c_str());
        continue;
      }
      delivery.deliver(std::move(notice));
      shell::run_on_main([n = ++count] {
        std::printf("taken %d\n", n);
        std::fflush(stdout);
      });
    }
    shell::run_on_main([&ending] { ending.input_ended = true; });
  });
  g_timeout_add(10, check_end, &ending);
  gtk_main();
  reader.join();
  return 0;
}

int run_measure(AlertDelivery& delivery, int count) {
  using Clock = std::chrono::steady_clock;
  const auto notice = [](int i) {
    return AlertNotice{static_cast<std::uint64_t>(i % 2 + 1), "ABAT", "ABAT alert",
                       "ABAT crossed up through 12.34 at 12.35 · 14:03:07", false};
  };
  // The first notice checks for the service; the figures are for the ones after it.
  const auto first = Clock::now();
  delivery.deliver_now(notice(0));
  while (!delivery.idle()) g_main_context_iteration(nullptr, TRUE);
  const auto ready = Clock::now();

  std::vector<double> held;
  for (int i = 1; i <= count; ++i) {
    const auto start = Clock::now();
    delivery.deliver_now(notice(i));
    held.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  std::sort(held.begin(), held.end());
  const auto at = [&](double q) { return held[static_cast<std::size_t>(q * static_cast<double>(held.size() - 1))]; };
  std::printf("first notice shown after %.2f ms (asynchronous check of the service, then its answer)\n",
              std::chrono::duration<double, std::milli>(ready - first).count());
  std::printf("main loop held per notice over %d notices: median %.3f ms, p95 %.3f ms, max %.3f ms\n", count, at(0.5),
              at(0.95), held.back());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!install_logging()) return 1;
  shell::route_glib_logging();
  g_set_prgname(quillmark::build_info::app_id);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("cannot open the display\n", stderr);
    return 2;
  }
  auto stall_after = shell::DesktopNotifications::default_stall_after;
  if (argc == 3 && std::string(argv[1]) == "--stall-ms") stall_after = std::chrono::milliseconds(std::atoi(argv[2]));
  AlertDelivery delivery(shell::NotificationSource{quillmark::build_info::product_name, quillmark::build_info::app_id},
                         stall_after);
  if (argc == 3 && std::string(argv[1]) == "--measure") return run_measure(delivery, std::max(1, std::atoi(argv[2])));
  return run_notices(delivery);
}
