// The bridge in a real WebKit view: commands round-trip, events emitted from several threads at once reach
// every listener of the page, each thread's events in the order they were emitted, and events emitted before
// a page listens (at start, or while a new page loads) reach it in order once it does.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "app/shell/bridge.hpp"
#include "src/log.hpp"

extern "C" void quillmark_register_resource(void);

namespace quillmark::app::shell {
namespace {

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
      std::thread([reply, args] { reply(CommandOutcome::success({{"echo", args["from"]}})); }).detach();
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
      reply(CommandOutcome::success());
      g_main_loop_quit(loop);
    }
  });

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  bridge->install(content);
  auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr)));
  bridge->attach(view);
  webkit_web_view_load_html(view, page, "quillmark://localhost/");

  const guint timeout = g_timeout_add_seconds(60, [](gpointer data) {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  g_source_remove(timeout);
  for (auto& emitter : emitters) emitter.join();

  EXPECT_EQ(report.value("total", 0), threads * events_per_thread) << report.dump();
  EXPECT_EQ(report.value("inOrder", false), true) << report.dump();

  bridge->attach(nullptr);
  g_object_unref(view);
  g_object_unref(content);
  g_main_loop_unref(loop);
}

// Counts the "seq" events that come, notes the first and last number and any gap, and reports on "done". Like
// the real page, whose script is a file of its own, it registers its listeners a while after the page has
// replaced the last one; then it asks for "done", which the test emits at once, after everything held before.
constexpr const char* counting_page = R"(<!doctype html><script>
  let count = 0, first = null, last = null, inOrder = true;
  setTimeout(() => {
    window.quillmark.listen('seq', (e) => {
      if (first === null) first = e.payload.n;
      else if (e.payload.n !== last + 1) inOrder = false;
      last = e.payload.n;
      ++count;
    });
    window.quillmark.listen('done', () => window.quillmark.invoke('report', { count, first, last, inOrder }));
    window.quillmark.invoke('ready', {});
  }, 300);
</script>)";

void emit_seq(Bridge& bridge, int from, int to) {
  for (int n = from; n < to; ++n) bridge.emit("seq", nlohmann::json{{"n", n}}.dump());
}

struct HoldRun {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::shared_ptr<Bridge> bridge;
  std::vector<nlohmann::json> reports;
  int loads = 0;
};

TEST(Bridge, EventsEmittedBeforeThePageListensArriveInOrderOnceItDoes) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  quillmark_register_resource();
  auto warnings = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  auto shell_log = log::module("quillmark_gui::shell");
  shell_log->sinks().push_back(warnings);

  HoldRun run;
  run.bridge = std::make_shared<Bridge>([&run](std::string name, nlohmann::json args, CommandReply reply) {
    if (name == "ready") {
      run.bridge->emit("done", "{}");
    } else {
      run.reports.push_back(args);
      g_main_loop_quit(run.loop);
    }
    reply(CommandOutcome::success());
  });
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  run.bridge->install(content);
  auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr)));
  run.bridge->attach(view);
  const guint timeout = g_timeout_add_seconds(60, [](gpointer data) {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
  }, run.loop);

  // Before any page: more events than the bridge holds. The oldest make way, with one warning: five for these,
  // and one more for "done", which waits with them.
  emit_seq(*run.bridge, 0, static_cast<int>(Bridge::max_held_events) + 5);
  webkit_web_view_load_html(view, counting_page, "quillmark://localhost/");
  g_main_loop_run(run.loop);

  // A new page: events emitted once it has replaced the old one, before its script has run, wait for it.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) emit_seq(*static_cast<HoldRun*>(data)->bridge, 0, 100);
  }), &run);
  webkit_web_view_load_html(view, counting_page, "quillmark://localhost/");
  g_main_loop_run(run.loop);
  g_source_remove(timeout);

  ASSERT_EQ(run.reports.size(), 2u);
  const int held = static_cast<int>(Bridge::max_held_events);
  EXPECT_EQ(run.reports[0], (nlohmann::json{{"count", held - 1}, {"first", 6}, {"last", held + 4}, {"inOrder", true}}));
  EXPECT_EQ(run.reports[1], (nlohmann::json{{"count", 100}, {"first", 0}, {"last", 99}, {"inOrder", true}}));
  const auto lines = warnings->last_formatted();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
              return line.find("not listening yet") != std::string::npos;
            }), 1) << lines.size() << " lines";

  auto& sinks = shell_log->sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), warnings), sinks.end());
  run.bridge->attach(nullptr);
  g_object_unref(view);
  g_object_unref(content);
  g_main_loop_unref(run.loop);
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
    reply(CommandOutcome::success());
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
  const guint timeout = g_timeout_add_seconds(60, [](gpointer data) {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  g_source_remove(timeout);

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
