/*
 * Tests the dispatcher against two lists: small commands declared here that succeed, refuse, throw
 * or wait on demand, and the program's own list. The fixture's `call` sends an `Invoke` and blocks
 * on a future that the resolver fills, so in-place and pool answers are checked the same way.
 * Tests about timing use `invoke` directly, because `call` would wait for the job they hold back.
 * Command bodies are plain functions, so the waiting ones share file-level globals that a test
 * must set before invoking them. The last tests read the entries' descriptions without running a
 * command.
 */
#include "ipc/dispatcher.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <vector>

#include "core/json_record.hpp"
#include "error/app_error.hpp"
#include "ipc/command.hpp"
#include "app/command_list.hpp"

namespace tarn::ipc {
namespace {

using error::AppError;
using error::IpcError;
using error::IpcErrorKind;

struct NullEvents : EventSink {
  std::expected<void, std::string> emit(std::string_view, std::string) override { return {}; }
};

// Copies the bytes of a send, as the span only views the sender's memory. The lock covers sends
// from several threads; the tests read `sent` without it, after the call has answered.
struct RecordingChannels : ChannelSink {
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, std::string>> sent;
  bool send(std::uint32_t id, std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(mutex);
    sent.emplace_back(id, std::string(bytes.begin(), bytes.end()));
    return true;
  }
};

struct Counter {
  int value = 41;
};

// Commands that exercise each path of the dispatcher.
std::string echo_text(std::string text, std::optional<std::string> suffix) { return text + suffix.value_or(""); }

// The two guarded bodies differ in error type, which decides the form of a refusal: an `IpcError`
// gives an object with `kind` and `message`, a `std::string` gives a bare JSON string.
std::expected<std::string, IpcError> guarded_text(std::string text) { return text; }

std::expected<void, std::string> guarded_plain(std::string) { return {}; }

// Declares an `AppError` result but throws instead, so the answer has to be made by the code that
// runs the job, not by the body's return value.
std::expected<int, AppError> blocking_throws(std::string text) { throw std::runtime_error(text); }

std::expected<int, std::string> blocking_plain_throws() { throw std::runtime_error("lost"); }

std::expected<void, AppError> blocking_refuses() { return std::unexpected(AppError::WorktreeHasChanges{}); }

// Points at a promise on the test's stack. It must be set before `blocking_waits` is invoked,
// since the body does not check for null, and the promise must live until the job has finished.
std::promise<void>* g_release = nullptr;
std::expected<int, AppError> blocking_waits() {
  // `get_future` may be called once per promise, so a second run of this command needs a fresh
  // promise.
  g_release->get_future().wait();
  return 1;
}

// In place up to its wait: records the call in delivery order, then finishes
// on the pool once released.
std::vector<std::string> g_deferred_order;
// A shared future, because two deferred jobs wait for the same release.
std::shared_future<void> g_deferred_release;
// The text picks the path: "throw first" fails in the in-place part, "throw" and "refuse" fail in
// the returned job, and other texts wait for the release. The order is recorded before the first
// throw, so a failing call is logged too.
Deferred<std::expected<std::string, AppError>> deferred_waits(std::string text) {
  g_deferred_order.push_back(text);
  if (text == "throw first") throw std::runtime_error("early");
  // `text` is captured by value because the body has returned, and its parameter is gone, by the
  // time the job runs.
  return {[text] () -> std::expected<std::string, AppError> {
    if (text == "throw") throw std::runtime_error("lost");
    if (text == "refuse") return std::unexpected(AppError::WorktreeHasChanges{});
    g_deferred_release.wait();
    return text + " finished";
  }};
}

std::expected<void, IpcError> stream_bytes(Channel<std::vector<std::uint8_t>> on_output, std::string text) {
  // The span points into `text`, which lives only until the body returns.
  on_output.send(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return {};
}

// Answers 41 + 1 = 42 from the main window and 41 from others, so one number shows that both the
// shared service and the calling window reached the body.
int read_counter(State<Counter> counter, const CallingWindow& window) {
  return counter->value + (window.is_main() ? 1 : 0);
}

constinit const CommandEntry kEcho =
    command<&echo_text>({.name = "echo_text", .args = {"text", "suffix"}, .run = RunMode::InPlace});
constinit const CommandEntry kGuarded = command<&guarded_text>(
    {.name = "guarded_text", .args = {"text"}, .main_window_only = "Open the bot in Tarn to manage its triggers."});
// The names in `args` go with the parameters by position and need not match the C++ names; here
// `bot` names a parameter that has no name at all.
constinit const CommandEntry kGuardedPlain = command<&guarded_plain>(
    {.name = "guarded_plain",
     .args = {"bot"},
     .run = RunMode::InPlace,
     .main_window_only = "Open the bot in Tarn to configure its execution permissions."});
// The JSON key is the camel-case form of the name given here, so `message_text` is read from
// `messageText`.
constinit const CommandEntry kThrows =
    command<&blocking_throws>({.name = "blocking_throws", .args = {"message_text"}, .run = RunMode::Blocking});
// The body throws "lost", but the caller is given `failed_job_text`, without the task number or
// the thrown message.
constinit const CommandEntry kPlainThrows = command<&blocking_plain_throws>(
    {.name = "remote_plain_throws", .run = RunMode::Blocking, .failed_job_text = "The remote operation could not finish"});
constinit const CommandEntry kRefuses =
    command<&blocking_refuses>({.name = "blocking_refuses", .run = RunMode::Blocking});
constinit const CommandEntry kWaits = command<&blocking_waits>({.name = "blocking_waits", .run = RunMode::Blocking});
constinit const CommandEntry kStream =
    command<&stream_bytes>({.name = "stream_bytes", .args = {"on_output", "text"}, .run = RunMode::InPlace});
constinit const CommandEntry kCounter =
    command<&read_counter>({.name = "read_counter", .run = RunMode::InPlace});
constinit const CommandEntry kDeferred =
    command<&deferred_waits>({.name = "deferred_waits", .args = {"text"}, .run = RunMode::InPlace});

// The dispatcher serves names of 8 to 33 bytes, so test names must stay in that range;
// `echo_text`, with 9, is the shortest here.
const CommandEntry* const kTestCommands[] = {&kEcho,    &kGuarded, &kGuardedPlain, &kThrows,  &kPlainThrows,
                                             &kRefuses, &kWaits,   &kStream,       &kCounter, &kDeferred};

// Member order matters: `app` is built from the four services above it, and both dispatchers take
// `app`. GoogleTest makes a new fixture for each test, so a service registered in one test is
// absent from the next.
class DispatcherTest : public ::testing::Test {
 protected:
  StateRegistry state;
  Runtime runtime;
  NullEvents events;
  RecordingChannels channels;
  AppHandle app{state, runtime, events, channels};
  Dispatcher test_commands{app, kTestCommands};
  Dispatcher program{app, command_list()};

  // Calls and waits for the answer; fails the test when none comes.
  InvokeReply call(Dispatcher& dispatcher, std::string command, std::string args, std::string window = "main",
                   ChannelSink* view_channels = nullptr) {
    // The resolver shares ownership of the promise, so an answer that arrives after the wait has
    // timed out and this function has returned still has a live promise to fill.
    auto promise = std::make_shared<std::promise<InvokeReply>>();
    auto future = promise->get_future();
    Resolver resolver = [promise](InvokeReply reply) { promise->set_value(std::move(reply)); };
    bool taken = dispatcher.invoke(Invoke{command, std::move(args), std::move(window), view_channels}, resolver);
    EXPECT_TRUE(taken) << command;
    // An untaken call gets no answer, so `taken` is tested first to avoid waiting the full 20
    // seconds for nothing.
    if (!taken || future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer from " << command;
      return {};
    }
    return future.get();
  }

  InvokeReply call(std::string command, std::string args, std::string window = "main") {
    return call(test_commands, std::move(command), std::move(args), std::move(window));
  }
};

std::string as_json(std::string_view text) { return json_string(text); }

TEST_F(DispatcherTest, UnknownNamesAreLeftToTheShellUnanswered) {
  // These names miss at different points. "app_inf" has 7 bytes and the empty name has none, so
  // the length test stops them. "APP_INFO" has the same 8 bytes as `app_info` and fails only on
  // the exact comparison, while "app_info " has 9 and is compared with names such as `open_link`.
  for (std::string name : {"app_inf", "app_info_but_thirty_four_bytes_xx", "App_info", "app_info ", " app_info",
                           "APP_INFO", "plugin:event|listen", "", "open_links", "twenty_six_bytes_long_name"}) {
    bool answered = false;
    Resolver resolver = [&answered](InvokeReply) { answered = true; };
    EXPECT_FALSE(program.invoke(Invoke{name, "{}", "main"}, resolver)) << name;
    EXPECT_TRUE(static_cast<bool>(resolver)) << "the resolver stays with the shell";
    EXPECT_FALSE(answered);
  }
  EXPECT_NE(program.find("app_info"), nullptr);
  EXPECT_NE(program.find("open_link"), nullptr);
}

TEST_F(DispatcherTest, AppInfoAnswersInPlaceWithNameThenVersion) {
  std::optional<InvokeReply> reply;
  Resolver resolver = [&reply](InvokeReply r) { reply = std::move(r); };
  // There is no wait here: the reply is read as soon as `invoke` returns, which holds only for an
  // in-place command. The window label also shows that this command is open to windows other than
  // the main one.
  ASSERT_TRUE(program.invoke(Invoke{"app_info", "{}", "browser-page-3"}, resolver));
  ASSERT_TRUE(reply.has_value()) << "answered before invoke returned";
  EXPECT_TRUE(reply->ok);
  // The whole text is compared, so key order counts, and the expected string must follow the
  // application's version.
  EXPECT_EQ(reply->json, R"({"name":"tarn-ide","version":"0.9.18"})");
}

TEST_F(DispatcherTest, ArgumentFailuresAnswerTheShellTexts) {
  // The expected wording is taken from the JSON library by making the same mistake directly, so
  // the rows below hold even if the library words its errors differently.
  const std::string wrong_type = tarn_core::json::from_value<std::string>(tarn_core::json::Value(5)).error().message;
  const std::string null_text =
      tarn_core::json::from_value<std::string>(tarn_core::json::Value(nullptr)).error().message;
  struct Row {
    std::string command;
    std::string args;
    std::string failure;
  };
  // Keys are case-sensitive, so `URL` does not supply `url`, and an array has no keys, so the
  // first argument is reported missing. A channel string of the wrong shape gets a message that
  // names no argument, whereas a missing or non-string channel gets the usual "invalid args" text.
  const Row rows[] = {
      {"open_link", "{}", "invalid args `url` for command `open_link`: command open_link missing required key url"},
      {"open_link", R"({"URL":"https://a"})",
       "invalid args `url` for command `open_link`: command open_link missing required key url"},
      {"open_link", R"({"url":5})", "invalid args `url` for command `open_link`: " + wrong_type},
      {"open_link", R"({"url":null})", "invalid args `url` for command `open_link`: " + null_text},
      {"echo_text", R"({"suffix":"x"})",
       "invalid args `text` for command `echo_text`: command echo_text missing required key text"},
      {"echo_text", R"({"text":"a","suffix":5})", "invalid args `suffix` for command `echo_text`: " + wrong_type},
      // The first unreadable argument ends the reading.
      {"echo_text", R"({"text":5,"suffix":5})", "invalid args `text` for command `echo_text`: " + wrong_type},
      {"echo_text", "[1]", "invalid args `text` for command `echo_text`: command echo_text missing required key text"},
          {"blocking_throws", R"({"message_text":"x"})",
       "invalid args `messageText` for command `blocking_throws`: command blocking_throws missing required key messageText"},
      {"blocking_throws", R"({"messageText":5})", "invalid args `messageText` for command `blocking_throws`: " + wrong_type},
      {"stream_bytes", R"({"onOutput":"7","text":"a"})",
       "invalid channel value `7`, expected a string in the `__CHANNEL__:ID` format"},
      {"stream_bytes", R"({"onOutput":"__CHANNEL__:x","text":"a"})",
       "invalid channel value `__CHANNEL__:x`, expected a string in the `__CHANNEL__:ID` format"},
      {"stream_bytes", R"({"onOutput":5,"text":"a"})", "invalid args `onOutput` for command `stream_bytes`: " + wrong_type},
      {"stream_bytes", R"({"text":"a"})",
       "invalid args `onOutput` for command `stream_bytes`: command stream_bytes missing required key onOutput"},
  };
  for (const auto& row : rows) {
    // `open_link` is in the program's list only; the other commands in the rows exist only in the
    // test list.
    Dispatcher& dispatcher = row.command == "open_link" ? program : test_commands;
    auto reply = call(dispatcher, row.command, row.args);
    EXPECT_FALSE(reply.ok) << row.args;
    EXPECT_EQ(reply.json, as_json(row.failure)) << row.args;
  }
}

TEST_F(DispatcherTest, TerminalInputNamesItsOwnFaultsAndKeepsNul) {
  struct Row {
    std::string args;
    std::string found;
  };
  const Row rows[] = {
      // Unreadable text is blamed on the argument that holds it, not the first one read.
      {R"({"id":"t1","data":"\ud800"})", "invalid args `data` for command `write_terminal`: lone leading surrogate"},
      {R"({"id":"t\u0000","data":"x"})",
       "invalid args `id` for command `write_terminal`: text must not contain NUL characters"},
      // Terminal input is bytes: a NUL (Ctrl-@) passes the reader and reaches the manager.
      {R"({"id":"t1","data":"\u0000"})", "needs the service"},
  };
  for (const auto& row : rows) {
    auto reply = call(program, "write_terminal", row.args);
    EXPECT_FALSE(reply.ok);
    // Only a fragment is looked for, so the rows need not spell out the rest of the answer.
    EXPECT_NE(reply.json.find(row.found), std::string::npos) << row.args << " -> " << reply.json;
  }
  // Inside a record too: a shell path with a NUL would start another program.
  for (const std::string args : {R"({"config":{"terminal":{"shell":"/bin/zsh\u0000x"}}})",
                                 R"({"config":{"usage":{"providers":["codex\u0000"]}}})"}) {
    auto reply = call(program, "update_config", args);
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.json.find("invalid args `config` for command `update_config`: text must not contain NUL"),
              std::string::npos)
        << reply.json;
  }
}

TEST_F(DispatcherTest, ExtraKeysAreIgnoredAndNullOptionalsAreAbsent) {
  auto extra = call("echo_text", R"({"text":"a","unused":[1,2],"suffix":"b"})");
  EXPECT_TRUE(extra.ok);
  EXPECT_EQ(extra.json, R"("ab")");
  // A missing key and an explicit null both give an empty optional, so `value_or` adds nothing and
  // "a" comes back unchanged.
  auto absent = call("echo_text", R"({"text":"a"})");
  auto null = call("echo_text", R"({"text":"a","suffix":null})");
  EXPECT_EQ(absent.json, R"("a")");
  EXPECT_EQ(null.json, absent.json);
}

TEST_F(DispatcherTest, MainWindowOnlyCommandsRefuseOtherWindowsInTheirFailureForm) {
  auto refused = call("guarded_text", R"({"text":"a"})", "browser-page-3");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"({"kind":"changeRefused","message":"Open the bot in Tarn to manage its triggers."})");
  auto served = call("guarded_text", R"({"text":"a"})", "main");
  EXPECT_TRUE(served.ok);
  EXPECT_EQ(served.json, R"("a")");

  auto plain = call("guarded_plain", R"({"bot":"b"})", "browser-page-3");
  EXPECT_FALSE(plain.ok);
  EXPECT_EQ(plain.json, R"("Open the bot in Tarn to configure its execution permissions.")");
  // The arguments are read first: a bad one is reported even from another window.
  auto unread = call("guarded_plain", "{}", "browser-page-3");
  EXPECT_EQ(unread.json,
            as_json("invalid args `bot` for command `guarded_plain`: command guarded_plain missing required key bot"));
}

TEST_F(DispatcherTest, BlockingJobsAnswerTheirOwnErrorOrTheBackgroundFailure) {
  auto thrown = call("blocking_throws", R"({"messageText":"boom"})");
  EXPECT_FALSE(thrown.ok);
  // The task number varies between runs, hence the pattern. The message puts quotes around the
  // thrown text, and they appear in the JSON as a backslash and a quote, which `\\"` matches.
  EXPECT_TRUE(std::regex_match(
      thrown.json, std::regex(R"(\{"kind":"internal","message":"background task failed: task \d+ panicked with message \\"boom\\""\})")))
      << thrown.json;

  auto own = call("blocking_refuses", "{}");
  EXPECT_EQ(own.json, R"({"kind":"worktreeHasChanges","message":"the worktree has uncommitted changes"})");

  auto plain = call("remote_plain_throws", "{}");
  EXPECT_FALSE(plain.ok);
  EXPECT_EQ(plain.json, R"("The remote operation could not finish")");

  // The capitals in the scheme are enough to have the link refused, so the command answers with
  // its own error and not with the background failure text.
  auto link = call(program, "open_link", R"({"url":"HTTPS://example.com"})");
  EXPECT_FALSE(link.ok);
  EXPECT_EQ(link.json, R"({"kind":"invalidLink","message":"only https links can be opened"})");

  // The dispatcher goes on serving calls.
  EXPECT_TRUE(call(program, "app_info", "{}").ok);
}

TEST_F(DispatcherTest, InPlaceCommandsAreServedWhileABlockingJobRuns) {
  std::promise<void> release;
  g_release = &release;
  // Built by hand and not through `call`, which would block on the very job that this test holds
  // back.
  auto promise = std::make_shared<std::promise<InvokeReply>>();
  auto waiting = promise->get_future();
  Resolver resolver = [promise](InvokeReply reply) { promise->set_value(std::move(reply)); };
  ASSERT_TRUE(test_commands.invoke(Invoke{"blocking_waits", "{}", "main"}, resolver));
  EXPECT_TRUE(call(program, "app_info", "{}").ok);
  // A zero wait only polls: a timeout shows that the job was still held after `app_info` had been
  // answered.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // The release must come before `get`, or the test would wait forever. `get` then returns only
  // after the body has stopped using the promise, so clearing the pointer afterwards is in order.
  release.set_value();
  EXPECT_EQ(waiting.get().json, "1");
  g_release = nullptr;
}

TEST_F(DispatcherTest, DeferredInPlaceBodiesRunInCallOrderAndAnswerFromThePool) {
  std::promise<void> release;
  g_deferred_release = release.get_future().share();
  // The list is global and outlives the fixture, so it is emptied before the order is checked.
  g_deferred_order.clear();
  std::vector<std::future<InvokeReply>> answers;
  for (std::string text : {"first", "second"}) {
    auto promise = std::make_shared<std::promise<InvokeReply>>();
    answers.push_back(promise->get_future());
    Resolver resolver = [promise](InvokeReply reply) { promise->set_value(std::move(reply)); };
    // Doubled braces are how fmt writes a literal one, so the first round sends
    // `{"text":"first"}`.
    ASSERT_TRUE(test_commands.invoke(Invoke{"deferred_waits", fmt::format(R"({{"text":"{}"}})", text), "main"}, resolver));
  }
  // Both in-place parts ran before invoke returned, in order; neither answered yet.
  EXPECT_EQ(g_deferred_order, (std::vector<std::string>{"first", "second"}));
  for (auto& answer : answers) EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_TRUE(call(program, "app_info", "{}").ok) << "the delivering thread goes on serving";
  // One release frees both jobs, as they wait on the same shared state.
  release.set_value();
  EXPECT_EQ(answers[0].get().json, as_json("first finished"));
  EXPECT_EQ(answers[1].get().json, as_json("second finished"));

  // Failures answer as a blocking body's do, also a throw before the deferral.
  auto refused = call("deferred_waits", R"({"text":"refuse"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"({"kind":"worktreeHasChanges","message":"the worktree has uncommitted changes"})");
  // "throw" is thrown in the job on the pool and "throw first" while `invoke` is still running,
  // yet both come back through the resolver in the same form and not as an exception to the
  // caller.
  for (const auto& [text, message] : {std::pair{"throw", "lost"}, std::pair{"throw first", "early"}}) {
    auto thrown = call("deferred_waits", fmt::format(R"({{"text":"{}"}})", text));
    EXPECT_FALSE(thrown.ok);
    EXPECT_TRUE(std::regex_search(thrown.json, std::regex(fmt::format(R"(task \d+ panicked with message \\"{}\\")", message))))
        << thrown.json;
  }

  // Described as its finished answer, and still synchronous.
  EXPECT_FALSE(kDeferred.is_async());
  EXPECT_EQ(kDeferred.failure, FailureForm::IpcError);
  using F = TypeDescriptor::Form;
  // The deferral does not show in the description: the type is that of the finished `expected`,
  // with `AppError` described as the `IpcError` that the caller receives.
  EXPECT_EQ(kDeferred.result(), (TypeDescriptor{F::Result, "Result",
                                                {TypeDescriptor{F::Primitive, "string", {}},
                                                 TypeDescriptor{F::Named, "tarn::error::IpcError", {}}}}));
}

TEST_F(DispatcherTest, ChannelsSendThroughTheCallingViewOrTheApplication) {
  auto reply = call("stream_bytes", R"({"onOutput":"__CHANNEL__:7","text":"chunk"})");
  EXPECT_TRUE(reply.ok);
  // A command that succeeds with no value answers the JSON `null`.
  EXPECT_EQ(reply.json, "null");
  RecordingChannels view;
  // 4294967295 is the largest id that fits in 32 bits; the call further down tries the next number
  // and is refused.
  call(test_commands, "stream_bytes", R"({"onOutput":"__CHANNEL__:4294967295","text":"x"})", "main", &view);
  // Two sends were made, but the second was given a view of its own, so the application's sink
  // must still hold just the first.
  ASSERT_EQ(channels.sent.size(), 1u);
  EXPECT_EQ(channels.sent[0], (std::pair<std::uint32_t, std::string>{7, "chunk"}));
  ASSERT_EQ(view.sent.size(), 1u);
  EXPECT_EQ(view.sent[0].first, 4294967295u);
  auto too_big = call("stream_bytes", R"({"onOutput":"__CHANNEL__:4294967296","text":"x"})");
  EXPECT_EQ(too_big.json,
            as_json("invalid channel value `__CHANNEL__:4294967296`, expected a string in the `__CHANNEL__:ID` format"));
}

TEST_F(DispatcherTest, SharedServicesAndTheWindowComeFromTheProgram) {
  // No `Counter` is registered yet, so the call is answered with a failure that names the missing
  // type.
  auto missing = call("read_counter", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.json.find("tarn::ipc::{anonymous}::Counter"), std::string::npos) << missing.json;
  state.manage(std::make_shared<Counter>());
  // The `counter` key in the JSON has no effect, because services come from the registry and never
  // from the caller's arguments.
  EXPECT_EQ(call("read_counter", R"({"counter":"ignored"})", "main").json, "42");
  EXPECT_EQ(call("read_counter", "{}", "browser-page-1").json, "41");
}

TEST(CommandList, EntriesDescribeTheirCommandsForTheCatalogue) {
  std::set<std::string_view> names;
  for (const CommandEntry* entry : command_list()) {
    // `insert` reports false for a name already in the set. The dispatcher keeps only the first of
    // two equal names, so a repeated one would leave a command that cannot be reached.
    EXPECT_TRUE(names.insert(entry->name).second) << "listed twice: " << entry->name;
    EXPECT_NE(entry->handler, nullptr);
  }
  using F = TypeDescriptor::Form;
  // Relies on `app_info` staying first in the command list.
  const CommandEntry& app_info = *command_list()[0];
  EXPECT_EQ(app_info.name, "app_info");
  EXPECT_FALSE(app_info.is_async());
  EXPECT_EQ(app_info.failure, FailureForm::Never);
  EXPECT_EQ(app_info.argument_count, 0u);
  EXPECT_EQ(app_info.result(), (TypeDescriptor{F::Named, "tarn::app_info::AppInfo", {}}));

  // The list holds pointers, so the iterator is dereferenced twice below. Comparing it with
  // `end()` of a second span is valid because both spans view the same array.
  const auto link_entry = std::ranges::find_if(command_list(), [](const CommandEntry* e) { return e->name == "open_link"; });
  ASSERT_NE(link_entry, command_list().end());
  const CommandEntry& open_link = **link_entry;
  EXPECT_EQ(open_link.run, RunMode::Blocking);
  ASSERT_EQ(open_link.argument_count, 1u);
  EXPECT_EQ(open_link.arguments[0].name, "url");
  EXPECT_EQ(open_link.arguments[0].type(), (TypeDescriptor{F::Primitive, "string", {}}));
  EXPECT_EQ(open_link.result(),
            (TypeDescriptor{F::Result, "Result",
                            {TypeDescriptor{F::Nothing, "", {}}, TypeDescriptor{F::Named, "tarn::error::IpcError", {}}}}));
}

TEST(CommandList, OnlyTheShortCommandsRunInPlace) {
  // Everything else is deferred, so a slow body never holds the delivering thread.
  const std::set<std::string_view> in_place = {
      "app_info", "agent_presets", "hub_status", "agent_launch_line", "terminal_attach",
      "bots_execution_set_mode", "bots_execution_host_grant", "bots_chatgpt_sign_in", "bots_chatgpt_status",
      "performance_status", "performance_set_active", "performance_live_connection", "performance_ui_delay",
      "performance_ui_observations", "performance_discard", "remote_terminal_ack", "restart_to_update"};
  for (const CommandEntry* entry : command_list()) {
    // The equality works in both directions: an in-place command absent from the set fails, and so
    // does a command in the set that runs in another mode. A name in the set without an entry is
    // not looked at.
    EXPECT_EQ(entry->run == RunMode::InPlace, in_place.contains(entry->name)) << entry->name;
  }
}

TEST(CommandEntry, DescribesArgumentsAndOutcomes) {
  using F = TypeDescriptor::Form;
  EXPECT_EQ(kEcho.argument_list().size(), 2u);
  EXPECT_EQ(kEcho.arguments[1].name, "suffix");
  EXPECT_EQ(kEcho.arguments[1].type(),
            (TypeDescriptor{F::Optional, "", {TypeDescriptor{F::Primitive, "string", {}}}}));
  EXPECT_EQ(kStream.arguments[0].type().form, F::Channel);
  // The types nest: the channel's parameter is the vector, and the vector's parameter is the byte.
  EXPECT_EQ(kStream.arguments[0].type().parameters[0].parameters[0], (TypeDescriptor{F::Primitive, "u8", {}}));
  EXPECT_EQ(kCounter.argument_count, 0u) << "services and the window are not arguments";
  EXPECT_EQ(kRefuses.result(),
            (TypeDescriptor{F::Result, "Result",
                            {TypeDescriptor{F::Nothing, "", {}}, TypeDescriptor{F::Named, "tarn::error::IpcError", {}}}}));
  EXPECT_EQ(kPlainThrows.result().parameters[1], (TypeDescriptor{F::Primitive, "string", {}}));
  EXPECT_EQ(kPlainThrows.failure, FailureForm::PlainText);
  EXPECT_EQ(kThrows.failure, FailureForm::IpcError);
  EXPECT_EQ(kEcho.failure, FailureForm::Never);
  // `camel_case` yields the JSON keys that callers must send, so a change in its result would
  // change the arguments expected of the UI.
  EXPECT_EQ(camel_case("worktree_path"), "worktreePath");
  EXPECT_EQ(camel_case("delay_ms"), "delayMs");
  EXPECT_EQ(camel_case("a"), "a");
}

}  // namespace
}  // namespace tarn::ipc
