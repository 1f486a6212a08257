// Answers the bridge holds while the page reloads and goes quiet for longer
// than WebKit keeps its script context unused, so that WebKit has made a new
// one by the time they are sent. The case runs in a fresh process, so that
// a desktop taken down by its answers fails the case and not the run.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "ipc/invoke.hpp"
#include "shell/application_context.hpp"
#include "shell/asset_table.hpp"
#include "shell/display_for_tests.hpp"
#include "shell/gtk_shell.hpp"

namespace tarn::shell {
namespace {

// "hold" calls wait for the test; "here" answers at once; the page's own calls are not found.
class HoldingCommands final : public ipc::CommandHandler {
 public:
  bool invoke(ipc::Invoke call, ipc::Resolver& resolver) override {
    if (call.command == "here") {
      resolver({true, "\"here\""});
      return true;
    }
    if (call.command != "hold") return false;
    std::lock_guard hold(lock_);
    held_.push_back(std::move(resolver));
    return true;
  }
  std::size_t held() {
    std::lock_guard hold(lock_);
    return held_.size();
  }
  std::vector<ipc::Resolver> take() {
    std::lock_guard hold(lock_);
    return std::move(held_);
  }

 private:
  std::mutex lock_;
  std::vector<ipc::Resolver> held_;
};

// Every script message the pages send, as WebKit hands it over.
struct Messages {
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  JSCContext* held_in = nullptr;  // the context of the last "hold" call, held
  JSCContext* last_in = nullptr;  // not held: compared only while held_in is
};

Messages g_messages;  // main thread only

gboolean note_message(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  auto* value = static_cast<JSCValue*>(g_value_get_object(&values[1]));
  g_messages.last = std::chrono::steady_clock::now();
  g_messages.last_in = jsc_value_get_context(value);
  JSCValue* command = jsc_value_object_get_property(value, "command");
  char* name = jsc_value_is_string(command) ? jsc_value_to_string(command) : nullptr;
  if (name != nullptr && std::string(name) == "hold") {
    if (g_messages.held_in != nullptr) g_object_unref(g_messages.held_in);
    g_messages.held_in = JSC_CONTEXT(g_object_ref(g_messages.last_in));
  }
  g_free(name);
  g_object_unref(command);
  return TRUE;
}

template <typename F>
bool run_held_loop_until(F done, std::chrono::seconds most) {
  const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto limit = std::chrono::steady_clock::now() + most;
  while (!done() && std::chrono::steady_clock::now() < limit) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

void run_held_script(WebKitWebView* view, const char* script) {
  webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// What `script` gives in the page, as JSON; empty when it fails.
std::string held_page_value(WebKitWebView* view, const char* script) {
  struct Ask {
    bool done = false;
    std::string json;
  } ask;
  webkit_web_view_evaluate_javascript(
      view, script, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* ask = static_cast<Ask*>(data);
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value != nullptr) {
          char* json = jsc_value_to_json(value, 0);
          if (json != nullptr) ask->json = json;
          g_free(json);
          g_object_unref(value);
        }
        ask->done = true;
      },
      &ask);
  if (!run_held_loop_until([&] { return ask.done; }, std::chrono::seconds(30))) {
    std::fprintf(stderr, "the page did not run a script\n");
    std::_Exit(1);  // the script still holds `ask`
  }
  return ask.json;
}

bool held_page_ready(WebKitWebView* view) {
  return !webkit_web_view_is_loading(view) &&
         held_page_value(view, "document.readyState === 'complete' && !!window.webkit") == "true";
}

constexpr const char* kHoldEight =
    "window.answers = [];"
    "for (let i = 0; i < 8; i++) window.webkit.messageHandlers.tarnInvoke.postMessage({command: 'hold', args: {}})"
    "  .then(a => window.answers.push(a), e => window.answers.push(String(e)));";

constexpr const char* kAllAnswered =
    "window.answers.every(a => a.ok === true && a.json === `\"${'a'.repeat(256 * 1024)}\"`)";

// Eight answers held across a reload and eight of the page after it, all sent
// once WebKit has let the calls' context go: what went wrong, or nothing.
std::string hold_across_a_reload_and_answer_late() {
  const AssetTable assets{};
  const ApplicationContext context = generated_context(assets);
  StateRegistry state;
  Runtime runtime{Runtime::Options{1, 1}};
  HoldingCommands commands;
  GApplication* app = g_application_new("dev.tarn.HeldReplyTest", G_APPLICATION_NON_UNIQUE);
  std::string failed;
  {
    Shell shell(app, context, state, runtime, commands, false);
    ShellWindow& win = shell.open_window(context.config.windows.at(0));
    g_signal_add_emission_hook(
        g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER), 0, note_message,
        nullptr, nullptr);
    const auto ready = [&] { return held_page_ready(win.view); };
    if (!run_held_loop_until(ready, std::chrono::seconds(30))) return "the page did not load";
    run_held_script(win.view, kHoldEight);
    if (!run_held_loop_until([&] { return commands.held() == 8; }, std::chrono::seconds(30))) {
      return "the calls did not come";
    }
    webkit_web_view_reload(win.view);
    if (!run_held_loop_until(ready, std::chrono::seconds(30))) return "the page did not reload";
    run_held_script(win.view, kHoldEight);
    if (!run_held_loop_until([&] { return commands.held() == 16; }, std::chrono::seconds(30))) {
      return "the calls after the reload did not come";
    }
    // WebKit lets its context go once it has been unused for 10 s; it has no
    // sign of that but time, so the wait is for a page quiet that long (the
    // last call below then shows that WebKit did make a new one).
    const auto quiet = [] { return std::chrono::steady_clock::now() - g_messages.last > std::chrono::seconds(11); };
    if (!run_held_loop_until(quiet, std::chrono::seconds(90))) return "the page never went quiet";
    // Large answers from a worker, as a long command's result comes.
    const std::string json = "\"" + std::string(256 * 1024, 'a') + "\"";
    std::thread worker([&] {
      for (ipc::Resolver& resolver : commands.take()) resolver({true, json});
    });
    worker.join();
    if (!run_held_loop_until([&] { return held_page_value(win.view, "window.answers.length") == "8"; },
                             std::chrono::seconds(30))) {
      failed += "the answers did not reach the page; ";
    } else if (held_page_value(win.view, kAllAnswered) != "true") {
      failed += "the page got other answers; ";
    }
    // The answers were late by WebKit's measure: a new call comes in another context.
    JSCContext* before = g_messages.held_in;
    run_held_script(win.view, "window.webkit.messageHandlers.tarnInvoke.postMessage({command: 'here', args: {}})");
    const auto asked = std::chrono::steady_clock::now();
    if (!run_held_loop_until([&] { return g_messages.last > asked; }, std::chrono::seconds(30))) {
      failed += "the last call did not come; ";
    } else if (g_messages.last_in == before) {
      failed += "WebKit still used the calls' context, so the answers were not late; ";
    }
    g_object_unref(g_messages.held_in);
    g_messages.held_in = nullptr;
    shell.destroy(win.label);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  g_object_unref(app);
  return failed;
}

TEST(HeldReplyDeathTest, AnswersHeldAcrossAReloadUntilWebKitMadeANewContextReachThePage) {
  TARN_NEED_DISPLAY();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string failed = hold_across_a_reload_and_answer_late();
        if (!failed.empty()) std::fprintf(stderr, "%s\n", failed.c_str());
        std::_Exit(failed.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarn::shell
