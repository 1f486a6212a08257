#include "shell/page_calls.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/display_for_tests.hpp"

namespace tarn::shell {
namespace {

// Arguments in serialised form, as WebKit gets them from a builder once it
// reads them, that say when they are freed.
struct WatchedArguments {
  std::vector<char> bytes;
  bool freed = false;
};

GVariant* watched_arguments(WatchedArguments& watched, const char* title) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "title", g_variant_new_string(title));
  GVariant* built = g_variant_ref_sink(g_variant_builder_end(&builder));
  const auto* data = static_cast<const char*>(g_variant_get_data(built));
  watched.bytes.assign(data, data + g_variant_get_size(built));
  g_variant_unref(built);
  return g_variant_new_from_data(G_VARIANT_TYPE("a{sv}"), watched.bytes.data(), watched.bytes.size(), TRUE,
                                 [](gpointer w) { static_cast<WatchedArguments*>(w)->freed = true; }, &watched);
}

// Runs the main loop until `done`, or for at most thirty seconds.
template <typename F>
bool run_page_loop_until(F done) {
  const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < limit) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

// Three calls into a loaded page: what went wrong, or nothing.
std::string three_page_calls() {
  if (!gtk_init_check(nullptr, nullptr)) return "no display";
  GtkWidget* window = gtk_offscreen_window_new();
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                   }),
                   &loaded);
  webkit_web_view_load_html(view, "<html><body></body></html>", "about:blank");
  if (!run_page_loop_until([&] { return loaded; })) return "the page did not load";
  // Every event and resting channel's answer goes this way: none may stay.
  std::vector<WatchedArguments> calls(3);
  std::string failed;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string title = "call " + std::to_string(i);
    call_page_function(view, "document.title = title;", watched_arguments(calls[i], title.c_str()));
    if (!run_page_loop_until([&] {
          const char* shown = webkit_web_view_get_title(view);
          return shown != nullptr && title == shown;
        })) {
      return title + " did not run in the page";
    }
    if (!calls[i].freed) failed += "the arguments of " + title + " were never freed; ";
  }
  gtk_widget_destroy(window);
  return failed;
}

TEST(PageCallsDeathTest, EachCallRunsInThePageAndLeavesNoneOfItsArgumentsBehind) {
  TARN_NEED_DISPLAY();
  // In a process of its own: after a JavaScript context of another test, a
  // new view's page never starts loading in this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string failed = three_page_calls();
        std::fprintf(stderr, "%s", failed.empty() ? "calls ok" : failed.c_str());
        std::exit(failed.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "calls ok");
}

}  // namespace
}  // namespace tarn::shell
