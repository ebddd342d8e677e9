// The bridge in a real WebKit view: commands round-trip, and events emitted from several threads at once
// reach every listener of the page, each thread's events in the order they were emitted.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/shell/bridge.hpp"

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

}  // namespace
}  // namespace quillmark::app::shell
