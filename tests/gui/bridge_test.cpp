// The bridge in a real WebKit view: commands round-trip, events emitted from several threads at once reach
// every listener of the page, each thread's events in the order they were emitted, events emitted before a page
// listens (at start, while a new page loads, after its web process ended) reach it in order once it does, older
// pictures of the book left out, and while the back end's beats come, a beat's events reach the page together.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/bridge.hpp"
#include "src/log.hpp"

extern "C" void quillmark_register_resource(void);

namespace quillmark::app::shell {
namespace {

// Runs `loop` until something quits it, or for 60 s at most.
void run_at_most_60_s(GMainLoop* loop) {
  const guint timeout = g_timeout_add_seconds(
      60,
      [](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_source_remove(timeout);
}

constexpr int threads = 4;
constexpr int events_per_thread = 500;

// Counts the events of each thread, notes any that comes out of order, and reports once all have come.
// A second listener throws on every event: the first must not notice.
constexpr const char* page = R"(<!doctype html><script>
  const next = [0, 0, 0, 0];
  let total = 0, inOrder = true;
  window.quillmark.listen('seq', () => { throw new Error('a failing listener'); });
  window.quillmark.listen('seq', (e) => {
    if (e.event !== 'seq' || e.payload.n !== next[e.payload.thread]) inOrder = false;
    next[e.payload.thread] = e.payload.n + 1;
    if (++total === 2000) window.quillmark.invoke('report', { total, inOrder });
  }).then(() => window.quillmark.invoke('ready', { from: 'page' }))
    .then((answer) => { if (answer.echo !== 'page') window.quillmark.invoke('report', { total: -1, inOrder }); })
    .catch((error) => window.quillmark.invoke('report', { total: -2, error: String(error) }));
</script>)";

TEST(Bridge, CommandsRoundTripAndEventsFromManyThreadsArriveInOrder) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  quillmark_register_resource();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  nlohmann::json report;
  std::vector<std::thread> emitters;
  std::shared_ptr<Bridge> bridge;

  bridge = std::make_shared<Bridge>([&](std::string name, nlohmann::json args, CommandReply reply) {
    if (name == "ready") {
      // Answer from another thread, as command bodies do, then start the emitters.
      std::thread([reply, args] { reply(CommandValue(nlohmann::ordered_json{{"echo", args["from"]}})); }).detach();
      for (int t = 0; t < threads; ++t) {
        emitters.emplace_back([&bridge, t] {
          for (int n = 0; n < events_per_thread; ++n) {
            if (t == 0 && n == 250) bridge->emit("seq", "{not json");  // dropped, the rest still arrive
            bridge->emit("seq", nlohmann::json{{"thread", t}, {"n", n}}.dump());
          }
        });
      }
    } else {
      report = args;
      reply(CommandValue{});
      g_main_loop_quit(loop);
    }
  });

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  bridge->install(content);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr)));
  bridge->attach(view);
  webkit_web_view_load_html(view, page, "quillmark://localhost/");

  run_at_most_60_s(loop);
  for (auto& emitter : emitters) emitter.join();

  EXPECT_EQ(report.value("total", 0), threads * events_per_thread) << report.dump();
  EXPECT_EQ(report.value("inOrder", false), true) << report.dump();

  bridge->attach(nullptr);
  g_object_unref(view);
  g_object_unref(content);
  g_main_loop_unref(loop);
}

// Notes every event that comes as "d3" ("depth-update" {"n":3}), "t3" (trade) or "c3" (connection status) and
// reports them on "done". Like the real page, whose script is a file of its own, it registers its listeners a
// while after the page has replaced the last one; then it asks for "done", which the test emits at once, after
// everything held before.
constexpr const char* recording_page = R"(<!doctype html><script>
  const seen = [];
  const letters = { 'depth-update': 'd', 'trade-update': 't', 'connection-status': 'c' };
  setTimeout(() => {
    for (const [event, letter] of Object.entries(letters)) {
      window.quillmark.listen(event, (e) => seen.push(letter + e.payload.n));
    }
    window.quillmark.listen('done', () => window.quillmark.invoke('report', { seen }));
    window.quillmark.invoke('ready', {});
  }, 300);
</script>)";

// When the events are emitted: before the first page, after a new page has replaced a listening one but before
// its script runs, or after the web process of a listening page has ended and before the page is reloaded.
enum class Gap { before_first_page, new_page_loading, web_process_ended };

// "d1 t1" and the like, written out.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// `letter` + from ... `letter` + (to - 1), each followed by `then` + the same number when `then` is given.
std::vector<std::string> run_of(char letter, int from, int to, char then = 0) {
  std::vector<std::string> out;
  for (int n = from; n < to; ++n) {
    out.push_back(letter + std::to_string(n));
    if (then != 0) out.push_back(then + std::to_string(n));
  }
  return out;
}

void emit_words(Bridge& bridge, const std::vector<std::string>& events) {
  for (const std::string& word : events) {
    const char* name = word[0] == 'd' ? "depth-update" : word[0] == 't' ? "trade-update" : "connection-status";
    bridge.emit(name, nlohmann::json{{"n", std::stoi(word.substr(1))}}.dump());
  }
}

struct HeldCase {
  std::string name;
  Gap gap;
  std::vector<std::string> emitted;
  std::vector<std::string> delivered;
  std::size_t max_held_bytes = Bridge::default_max_held_bytes;
  int warnings = 0;  // "not listening" lines
};

struct HoldRun {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::shared_ptr<Bridge> bridge;
  const HeldCase* row = nullptr;
  std::vector<nlohmann::json> reports;
};

// Loads the recording page and runs the loop until it has reported.
void load_and_wait(HoldRun& run, WebKitWebView* view) {
  const auto before = run.reports.size();
  webkit_web_view_load_html(view, recording_page, "quillmark://localhost/");
  run_at_most_60_s(run.loop);
  ASSERT_EQ(run.reports.size(), before + 1) << "the page reported within 60 s";
}

TEST(Bridge, EventsHeldUntilThePageListensArriveInOrderWithOnlyOlderBookPicturesLeftOut) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  quillmark_register_resource();

  const std::vector<HeldCase> cases = {
      {"far more events than a page takes to load, all of them", Gap::before_first_page, run_of('t', 0, 20'000),
       run_of('t', 0, 20'000)},
      {"a newer book picture takes the place of the held one", Gap::before_first_page, words("c0 d1 t1 d2 c1 t2 d3 t3"),
       words("c0 t1 c1 t2 d3 t3")},
      {"a flood of trades with a picture after each, while a new page loads", Gap::new_page_loading,
       run_of('t', 0, 5'000, 'd'),
       [] {
         auto out = run_of('t', 0, 5'000);
         out.push_back("d4999");
         return out;
       }()},
      {"after the web process ended, for the reloaded page", Gap::web_process_ended, words("t1 d1 c1 t2 d2 d3"),
       words("t1 c1 t2 d3")},
      // 40 trades of 25 bytes fill 1,000 bytes; "done" (11 bytes), held with them, pushes out one more.
      {"past the bytes bound, the newest, with one warning", Gap::before_first_page, run_of('t', 10, 100),
       run_of('t', 61, 100), 1'000, 1},
  };

  auto shell_log = log::module("quillmark_gui::shell");
  for (const HeldCase& row : cases) {
    SCOPED_TRACE(row.name);
    auto warnings = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    shell_log->sinks().push_back(warnings);
    HoldRun run;
    run.row = &row;
    run.bridge = std::make_shared<Bridge>(
        [&run](std::string name, nlohmann::json args, CommandReply reply) {
          if (name == "ready") {
            run.bridge->emit("done", "{}");
          } else {
            run.reports.push_back(args);
            g_main_loop_quit(run.loop);
          }
          reply(CommandValue{});
        },
        row.max_held_bytes);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    run.bridge->install(content);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr)));
    run.bridge->attach(view);
    switch (row.gap) {
      case Gap::before_first_page:
        emit_words(*run.bridge, row.emitted);
        load_and_wait(run, view);
        break;
      case Gap::new_page_loading:
        load_and_wait(run, view);
        // Once the new page has replaced the old one, before its script has run.
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                           auto* run = static_cast<HoldRun*>(data);
                           if (event == WEBKIT_LOAD_COMMITTED) emit_words(*run->bridge, run->row->emitted);
                         }),
                         &run);
        load_and_wait(run, view);
        break;
      case Gap::web_process_ended:
        load_and_wait(run, view);
        g_signal_connect(view, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                           auto* run = static_cast<HoldRun*>(data);
                           emit_words(*run->bridge, run->row->emitted);
                         }),
                         &run);
        webkit_web_view_terminate_web_process(view);
        load_and_wait(run, view);
        break;
    }
    ASSERT_FALSE(run.reports.empty());
    EXPECT_EQ(run.reports.back()["seen"], nlohmann::json(row.delivered));

    const auto lines = warnings->last_formatted();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("not listening") != std::string::npos; }),
              row.warnings);

    auto& sinks = shell_log->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), warnings), sinks.end());
    run.bridge->attach(nullptr);
    g_object_unref(view);
    g_object_unref(content);
    g_main_loop_unref(run.loop);
  }
}

// Reports every batch of "seq" events the shell hands over together: the events of one delivery are handled in
// one task, and a microtask queued by the first runs after the last.
constexpr const char* batch_page = R"(<!doctype html><script>
  let batch = null;
  window.quillmark.listen('seq', (e) => {
    if (batch === null) {
      batch = [];
      queueMicrotask(() => { window.quillmark.invoke('batch', { ns: batch }); batch = null; });
    }
    batch.push(e.payload.n);
  }).then(() => window.quillmark.invoke('ready', {}));
</script>)";

// The shell's side of it, step by step as the page reports each batch: without beats, events go at once; while
// beats come, what is emitted between two of them goes together at the second; when beats stop, what waits for
// one goes together a little later.
TEST(Bridge, WhileBeatsComeEventsBetweenThemReachThePageTogetherAtTheNext) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  quillmark_register_resource();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::vector<std::vector<int>> batches;
  std::shared_ptr<Bridge> bridge;
  const auto emit_run = [&bridge](int from, int to) {
    for (int n = from; n < to; ++n) bridge->emit("seq", nlohmann::json{{"n", n}}.dump());
  };
  std::function<void()> rest_of_beat = [&] {
    emit_run(15, 17);
    bridge->end_beat();
  };
  // What the shell does after each report; the last one ends the run.
  const std::vector<std::function<void()>> steps = {
      [&] { emit_run(100, 102); },  // no beat yet: at once
      [&] {
        bridge->end_beat();
        std::thread([&] { emit_run(0, 10); }).join();
        emit_run(10, 12);
        bridge->end_beat();
      },
      [&] {
        bridge->end_beat();
        emit_run(12, 15);
        // A turn of the main loop later, which would have handed the first three over on their own.
        g_idle_add_full(
            G_PRIORITY_LOW,
            [](gpointer data) {
              (*static_cast<std::function<void()>*>(data))();
              return G_SOURCE_REMOVE;
            },
            &rest_of_beat, nullptr);
      },
      [&] {
        bridge->end_beat();
        emit_run(17, 19);  // and no beat after them: they go once none has come for a while
      },
  };
  std::size_t step = 0;
  bridge = std::make_shared<Bridge>([&](std::string name, nlohmann::json args, CommandReply reply) {
    reply(CommandValue{});
    if (name == "batch") batches.push_back(args["ns"].get<std::vector<int>>());
    if (step == steps.size()) {
      g_main_loop_quit(loop);
      return;
    }
    steps[step++]();
  });
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  bridge->install(content);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr)));
  bridge->attach(view);
  webkit_web_view_load_html(view, batch_page, "quillmark://localhost/");
  run_at_most_60_s(loop);

  const std::vector<std::vector<int>> expected = {
      {100, 101}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {12, 13, 14, 15, 16}, {17, 18}};
  EXPECT_EQ(batches, expected);

  bridge->attach(nullptr);
  g_object_unref(view);
  g_object_unref(content);
  g_main_loop_unref(loop);
}

// Asks for one zoom after another and reports how wide the page is (in CSS pixels) once each has taken effect.
constexpr const char* zoom_page = R"(<!doctype html><body style="margin:0"><script>
  const widthAfter = (before) => new Promise((resolve) => {
    const started = performance.now();
    const check = () => (window.innerWidth !== before || performance.now() - started > 3000)
      ? resolve(window.innerWidth) : setTimeout(check, 20);
    check();
  });
  (async () => {
    const widths = [window.innerWidth];
    for (const zoomPercent of [150, 500, 'x', 70]) {
      await window.quillmark.invoke('set_zoom', { zoomPercent });
      widths.push(zoomPercent === 'x' ? window.innerWidth : await widthAfter(widths[widths.length - 1]));
    }
    window.quillmark.invoke('report', { widths });
  })();
</script>)";

TEST(Bridge, SetZoomSetsTheViewsZoomLevelWithinItsRangeAndGoesOnToTheBackEnd) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  quillmark_register_resource();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  WebKitWebView* view = nullptr;
  std::vector<double> levels;  // the view's zoom level when each set_zoom reached the back end
  nlohmann::json report;
  auto bridge = std::make_shared<Bridge>([&](std::string name, nlohmann::json args, CommandReply reply) {
    if (name == "set_zoom") {
      levels.push_back(webkit_web_view_get_zoom_level(view));
    } else {
      report = args;
      g_main_loop_quit(loop);
    }
    reply(CommandValue{});
  });
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  bridge->install(content);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  bridge->attach(view);
  webkit_web_view_load_html(view, zoom_page, "quillmark://localhost/");
  run_at_most_60_s(loop);

  // 500 % is brought down to 200 %; a zoom that is not a number changes nothing.
  EXPECT_EQ(levels, (std::vector<double>{1.5, 2.0, 2.0, 0.7}));
  // The page is laid out for the zoom: 600 px show 400, 300, 300 and 857 CSS pixels.
  EXPECT_EQ(report["widths"], (nlohmann::json{600, 400, 300, 300, 857})) << report.dump();

  bridge->attach(nullptr);
  gtk_widget_destroy(window);
  g_object_unref(content);
  g_main_loop_unref(loop);
}

}  // namespace
}  // namespace quillmark::app::shell
