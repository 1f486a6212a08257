// A "chatgpt" bot through the whole backend the desktop starts: the sign-in
// through its opener (a stand-in browser on PATH that follows the redirect),
// the chat turn machine, the engine service's hand-over to the ChatGPT tool
// host, the bot's tools behind the hub, and sign-out, all against the HTTPS
// fake of the account service and the Responses interface.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_setup.hpp"
#include "app/command_list.hpp"
#include "bots/accounts/chatgpt_records.hpp"
#include "bots/model/bot_events.hpp"
#include "bots/model/bot_records.hpp"
#include "bots/model/thread_records.hpp"
#include "bots/model/turn_records.hpp"
#include "bots/store/bot_activity.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "ipc/dispatcher.hpp"
#include "support/chatgpt_fake.hpp"
#include "support/recording_sinks.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"
#include "terminal/terminal_setup.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using namespace std::chrono_literals;
using bots::chatgpt_login::ChatGptPhase;
using bots::chatgpt_login::ChatGptStatus;

// The desktop's opener, as a headless browser: it opens the authorize address
// and follows the one redirect to Tarn's loopback callback.
constexpr std::string_view kBrowser = R"(#!/bin/sh
next=$(curl -s -o /dev/null -w '%{redirect_url}' --noproxy '*' --cacert "$TARN_TEST_CA_FILE" "$1") || exit 1
[ -n "$next" ] || exit 1
curl -s -o /dev/null --noproxy '*' "$next"
)";

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What this process's log has written: the first log opened in a process
// stays its log, so under a filter of many tests it may be another home's.
std::string process_log() {
  std::string text;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    const fs::path target = fs::read_symlink(entry.path(), ec);
    if (!ec && target.filename() == "tarn.log" && target.parent_path().filename() == "logs") text += read_file(target);
  }
  return text;
}

fs::path browser_folder() {
  const fs::path bin = test_support::make_temp_dir("browser-bin");
  test_support::write_file(bin / "xdg-open", std::string(kBrowser));
  ::chmod((bin / "xdg-open").c_str(), 0755);
  return bin;
}

struct ChatGptFlow {
  ChatGptFlow() {
    test_support::write_file(home / "config.json",
                             R"({"terminal":{"ptyDaemon":false},"bots":{"chatgpt":{"enabled":true}}})");
    set_up = app_setup(app.handle, events::build_event_set(events::kEventNames)).has_value();
  }
  ~ChatGptFlow() { terminal::shutdown_terminal_sessions(app.handle); }

  /// One call as the window makes it; every answer is kept.
  ipc::InvokeReply call(const std::string& command, const std::string& args = "{}") {
    auto promise = std::make_shared<std::promise<ipc::InvokeReply>>();
    auto future = promise->get_future();
    ipc::Resolver resolver = [promise](ipc::InvokeReply reply) { promise->set_value(std::move(reply)); };
    EXPECT_TRUE(dispatcher.invoke(ipc::Invoke{command, args, "main"}, resolver));
    EXPECT_EQ(future.wait_for(60s), std::future_status::ready) << command;
    auto reply = future.get();
    std::lock_guard lock(mutex);
    answers.push_back(reply.json);
    return reply;
  }
  template <typename T>
  T ok(const std::string& command, const std::string& args = "{}") {
    auto reply = call(command, args);
    EXPECT_TRUE(reply.ok) << command << ": " << reply.json;
    auto value = json::from_json<T>(reply.json);
    EXPECT_TRUE(value) << command << ": " << reply.json;
    return value ? *value : T{};
  }

  ChatGptStatus status() { return ok<ChatGptStatus>("bots_chatgpt_status"); }
  bool sign_in() {
    if (ok<ChatGptStatus>("bots_chatgpt_sign_in").phase != ChatGptPhase::SigningIn) return false;
    return test_support::wait_for([&] { return status().phase != ChatGptPhase::SigningIn; }, 30s) &&
           status().phase == ChatGptPhase::SignedIn;
  }
  /// A "chatgpt" bot with no model chosen, answering without asking first, and a thread of it.
  void make_bot() {
    bot = ok<bots::BotSummary>("bots_create", R"({"bot":{"name":"Ana","color":"sky","provider":"chatgpt",)"
                                              R"("instructions":"Seja breve."}})")
              .id;
    EXPECT_TRUE(call("bots_set_approval_mode", R"({"id":")" + bot + R"(","mode":"autonomous"})").ok);
    thread = ok<bots::ThreadSummary>("bots_thread_create", R"({"id":")" + bot + R"("})").id;
  }
  bots::BotReply chat(const std::string& text) {
    return ok<bots::BotReply>("bots_chat", R"({"id":")" + bot + R"(","thread":")" + thread + R"(","text":)" +
                                               json::to_json(text) + "}");
  }
  std::string conversation() const { return "bot:" + bot + ":" + thread; }
  /// The reply pieces streamed for this thread so far, in order.
  std::vector<std::string> deltas() const {
    std::vector<std::string> pieces;
    for (const auto& event : app.events.events()) {
      if (event.name != bots::BotReplyDelta::kEventName) continue;
      auto delta = json::from_json<bots::BotReplyDelta>(event.payload_json);
      if (delta && delta->thread == conversation()) pieces.push_back(delta->text);
    }
    return pieces;
  }
  std::size_t requests_to(std::string_view path, std::string_view body_part = {}) const {
    std::size_t count = 0;
    for (const auto& entry : fake.requests()) {
      const auto& record = *entry.as_object();
      if (*record.find("path")->as_string() != path) continue;
      count += body_part.empty() || record.find("body")->as_string()->find(body_part) != std::string::npos;
    }
    return count;
  }

  test_support::ChatGptFake fake;
  fs::path home = test_support::make_temp_dir("home");
  fs::path data = test_support::make_temp_dir("data");
  test_support::ScopedEnv tarn_home{"TARN_HOME", home.c_str()};
  test_support::ScopedEnv data_home{"XDG_DATA_HOME", data.c_str()};
  std::string path = browser_folder().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  test_support::ScopedEnv browser_path{"PATH", path.c_str()};
  test_support::TestApp app;
  ipc::Dispatcher dispatcher{app.handle, command_list()};
  bool set_up = false;
  std::mutex mutex;
  std::vector<std::string> answers;
  std::string bot;
  std::string thread;
};

// A function call of the bot's own tools, as the service sends it.
json::Object tool_call(const std::string& id, const std::string& name, const std::string& arguments) {
  return json::Object{{"type", "function_call"}, {"namespace", "tarn"}, {"name", name},
                      {"call_id", id},           {"arguments", arguments}, {"status", "completed"}};
}

TEST(ChatGptFlow, ASignedInChatGptBotStreamsItsReplyCallsItsToolsAndAsksToSignInAgainAfterSignOut) {
  ChatGptFlow flow;
  ASSERT_FALSE(flow.fake.origin().empty());
  ASSERT_TRUE(flow.set_up);
  ASSERT_TRUE(flow.sign_in()) << flow.status().detail.value_or("");
  EXPECT_EQ(flow.status().email, "person@example.com");
  EXPECT_TRUE(flow.app.events.wait_for(bots::chatgpt_login::ChatGptAuthChanged::kEventName, 2, 10s));
  flow.make_bot();

  // "hello": the reply arrives as the service's deltas, with the account's first model.
  ASSERT_TRUE(flow.fake.set(R"({"responses":[{"deltas":["Olá","! Tudo"," bem?"]}]})"));
  EXPECT_EQ(flow.chat("hello"), (bots::BotReply{true, "Olá! Tudo bem?"}));
  EXPECT_EQ(flow.deltas(), (std::vector<std::string>{"Olá", "! Tudo", " bem?"}));
  const auto sent = flow.fake.requests().back();
  const auto body = json::parse(*sent.as_object()->find("body")->as_string());
  ASSERT_TRUE(body && body->is_object());
  EXPECT_EQ(*body->as_object()->find("model")->as_string(), "gpt-test");
  EXPECT_NE(body->as_object()->find("input")->as_array()->front().as_object()->find("content")->as_string()->find(
                "hello"),
            std::string::npos);
  EXPECT_TRUE(body->as_object()->find("tools")) << "a bot turn is offered the bot's tools";

  // Two tool rounds: the bot writes its memory, reads itself, and answers with what it read.
  json::Array script{json::Object{{"output", json::Array{tool_call("call_1", "bot_memory_update",
                                                                  R"({"add":"A pessoa prefere chá."})")}}},
                     json::Object{{"output", json::Array{tool_call("call_2", "bot_read_self", "{}")}}},
                     json::Object{{"say_last_output", true}}};
  ASSERT_TRUE(flow.fake.set(json::write(json::Object{{"responses", std::move(script)}})));
  const auto answered = flow.chat("O que você sabe de si?");
  ASSERT_TRUE(answered.ok) << answered.text;
  EXPECT_NE(answered.text.find("Seja breve."), std::string::npos) << answered.text;
  EXPECT_NE(flow.call("bots_memory", R"({"id":")" + flow.bot + R"("})").json.find("A pessoa prefere ch"),
            std::string::npos);
  EXPECT_EQ(flow.requests_to("/v1/responses"), 4u);

  // The tool steps are in the chat's activity, as a Claude Code turn's are.
  const auto activity = flow.ok<bots::ActivitySnapshot>(
      "bots_activity", R"({"conversation":")" + flow.conversation() + R"(","after":null,"replyIds":[]})");
  ASSERT_EQ(activity.runs.size(), 2u);
  const bots::ActivityRun& tools_run = activity.runs.front();
  EXPECT_EQ(tools_run.state, bots::ActivityOutcome::Finished);
  ASSERT_EQ(tools_run.steps.size(), 2u);
  for (const auto& step : tools_run.steps) {
    EXPECT_EQ(step.kind, bots::bot_activity::step_kind_for_tool("bot_read_self"));
    EXPECT_EQ(step.state, bots::ActivityOutcome::Finished);
  }
  EXPECT_TRUE(activity.runs.back().steps.empty());

  // Sign-out revokes the session at the service; the next turn asks to sign in.
  const auto signed_out = flow.ok<ChatGptStatus>("bots_chatgpt_sign_out");
  EXPECT_EQ(signed_out.phase, ChatGptPhase::SignedOut);
  EXPECT_EQ(flow.requests_to("/api/accounts/oauth/revoke", "fake-refresh-"), 1u);
  EXPECT_EQ(flow.chat("hello again"),
            (bots::BotReply{false, "sign in with ChatGPT in Settings → Bots & accounts to continue"}));
  EXPECT_EQ(flow.requests_to("/v1/responses"), 4u);
}

TEST(ChatGptFlow, NoTokenReachesTheLogAnAnswerAnEventOrAnErrorText) {
  ChatGptFlow flow;
  ASSERT_FALSE(flow.fake.origin().empty());
  ASSERT_TRUE(flow.set_up);
  // Tokens that expire within the minute are refreshed at their first use.
  ASSERT_TRUE(flow.fake.set(R"({"expires_in":30})"));
  ASSERT_TRUE(flow.sign_in()) << flow.status().detail.value_or("");
  ASSERT_TRUE(flow.fake.set(R"({"expires_in":3600})"));
  flow.make_bot();

  EXPECT_EQ(flow.call("bots_models", R"({"provider":"chatgpt"})").json,
            R"({"models":[{"id":"gpt-test","name":"GPT Test","description":null}],"state":"ready","detail":null})");
  EXPECT_EQ(flow.requests_to("/api/accounts/oauth/token", "grant_type=refresh_token"), 1u);
  const std::string stored = read_file(flow.home / "chatgpt.json");
  EXPECT_NE(stored.find("fake-access-"), std::string::npos) << "the tokens the fake issued are these";

  ASSERT_TRUE(flow.fake.set(R"({"responses":[{"deltas":["Oi."]},)"
                            R"({"status":401,"request_id":"req_abc","body":{"error":{"code":"invalid_token"}}}]})"));
  EXPECT_TRUE(flow.chat("hello").ok);
  const auto refused = flow.chat("hello");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.text.find("req_abc"), std::string::npos) << refused.text;
  (void)flow.call("bots_chatgpt_status");
  (void)flow.ok<ChatGptStatus>("bots_chatgpt_sign_out");
  const auto after = flow.chat("hello");
  EXPECT_FALSE(after.ok);

  const std::string log = process_log();
  EXPECT_NE(log.find("ChatGPT"), std::string::npos) << "the sign-in writes to the log";
  std::vector<std::pair<std::string, std::string>> places{{"tarn.log", log}};
  for (const auto& answer : flow.answers) places.emplace_back("an answer", answer);
  for (const auto& event : flow.app.events.events()) places.emplace_back(event.name, event.payload_json);
  // Every token the fake issued carries one of these; an ID token is a JWT.
  for (const auto& [place, text] : places) {
    for (const std::string_view token : {"fake-access-", "fake-refresh-", "fake-code-", "eyJ"}) {
      EXPECT_EQ(text.find(token), std::string::npos) << token << " in " << place << ": " << text;
    }
  }
}

}  // namespace
}  // namespace tarn
