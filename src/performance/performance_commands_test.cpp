/*
 * Sends the performance commands through a real dispatcher as JSON and compares the exact replies
 * the UI would get. The fixture registers the bench's capture and settings and a clipboard that
 * only remembers its text, so no worker thread, live server or desktop clipboard is involved. The
 * one test walks a single capture from idle through recording, copying, stopping and discarding to
 * a start refused by the settings; each step builds on the state left by the one before.
 */
#include "performance/performance_commands.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/command_list.hpp"
#include "core/json.hpp"
#include "ipc/dispatcher.hpp"
#include "performance/performance_test_support.hpp"
#include "program/desktop_clipboard.hpp"
#include "support/dispatch_call.hpp"
#include "support/recording_sinks.hpp"

namespace tarn::performance {
namespace {

namespace json = tarn_core::json;

// Runs the work in place, as if on the main thread, and keeps what it was given.
class KeepingClipboard final : public desktop_clipboard::DesktopClipboard {
 public:
  std::optional<std::string> text;
  // A closure that gives nullopt makes the answer false and leaves `text` as it was, which lets
  // the test tell a refused copy from a finished one.
  std::expected<bool, std::string> copy_on_main(std::move_only_function<std::optional<std::string>()> compose) override {
    auto composed = compose();
    if (!composed) return false;
    text = std::move(composed);
    return true;
  }
};

// Members are destroyed in reverse order, so `bench` has to stay declared before `app`, whose
// registry points into it.
struct Commands {
  test::CaptureBench bench;
  test_support::TestApp app;
  std::shared_ptr<KeepingClipboard> clipboard = std::make_shared<KeepingClipboard>();
  std::unique_ptr<ipc::Dispatcher> dispatcher;

  // The capture is registered through a shared_ptr with an empty owner: it points at the bench's
  // member but never deletes it.
  Commands() {
    // The bench's capture lives as long as this fixture; the registry only borrows it.
    app.state.manage(std::shared_ptr<PerformanceCapture>(std::shared_ptr<void>(), &bench.capture));
    app.state.manage(bench.settings);
    // The explicit type files the fake under the interface, which is what the copy command asks
    // the registry for.
    app.state.manage<desktop_clipboard::DesktopClipboard>(clipboard);
    dispatcher = std::make_unique<ipc::Dispatcher>(app.handle, command_list());
  }
  ipc::InvokeReply call(const std::string& command, const std::string& args = "{}") {
    return test_support::dispatch_call(*dispatcher, command, args);
  }
};

TEST(PerformanceCommands, AnswerOnTheWireAsTheUiReadsThem) {
  Commands commands;
  auto status = commands.call("performance_status");
  EXPECT_EQ(status.json, R"({"active":false,"generation":0,"hasData":false})");
  EXPECT_EQ(commands.call("performance_live_connection").json, "null");

  auto started = commands.call("performance_set_active", R"({"active":true})");
  ASSERT_TRUE(started.ok) << started.json;
  EXPECT_EQ(started.json, R"({"active":true,"generation":1,"hasData":false})");
  EXPECT_TRUE(commands.call("performance_ui_delay", R"({"generation":1,"delayMs":120})").ok);
  auto observed = commands.call("performance_ui_observations",
                                R"({"generation":1,"observations":[{"kind":"teamPan","durationMs":0,"ageMs":3}]})");
  EXPECT_TRUE(observed.ok) << observed.json;
  // `hasData` has turned true through the UI figures alone; the bench's thread start is a stub
  // that gathers no samples.
  EXPECT_EQ(commands.call("performance_status").json, R"({"active":true,"generation":1,"hasData":true})");
  // An observation with a member the UI never sends is refused before the body runs.
  EXPECT_FALSE(commands.call("performance_ui_observations",
                             R"({"generation":1,"observations":[{"kind":"teamPan","durationMs":0,"ageMs":3,"x":1}]})")
                   .ok);

  auto credentials = json::parse(commands.call("performance_live_connection").json);
  ASSERT_TRUE(credentials && credentials->as_object());
  EXPECT_TRUE(credentials->as_object()->find("token"));

  // Generation 0 is not the running recording, so the closure finds no credentials and the command
  // succeeds with false.
  EXPECT_EQ(commands.call("performance_copy_live_connection", R"({"generation":0})").json, "false");
  EXPECT_FALSE(commands.clipboard->text);
  EXPECT_EQ(commands.call("performance_copy_live_connection", R"({"generation":1})").json, "true");
  ASSERT_TRUE(commands.clipboard->text);
  // The bench's endpoint uses a token of 64 letters a and a fixed loopback URL, so both ends of
  // the command line are predictable.
  EXPECT_TRUE(commands.clipboard->text->starts_with("printf '%s\\n' 'header = \"Authorization: Bearer aaaa"));
  EXPECT_TRUE(commands.clipboard->text->ends_with(" --show-error \"http://127.0.0.1:1/v1/live\""));

  // A running capture refuses the discard, and the error text reaches the caller as a JSON string.
  auto refused = commands.call("performance_discard", R"({"generation":1})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("Stop recording before discarding, or reload the current capture")");
  EXPECT_EQ(commands.call("performance_set_active", R"({"active":false})").json,
            R"({"active":false,"generation":1,"hasData":true})");
  // Discarding clears the data but keeps the generation at 1.
  EXPECT_EQ(commands.call("performance_discard", R"({"generation":1})").json,
            R"({"active":false,"generation":1,"hasData":false})");

  // With the setting off, a start is refused before any new generation is handed out to the
  // caller.
  commands.bench.switch_to(false);
  auto off = commands.call("performance_set_active", R"({"active":true})");
  EXPECT_FALSE(off.ok);
  EXPECT_EQ(off.json, R"("Enable performance capture in Settings first")");
}

}  // namespace
}  // namespace tarn::performance
