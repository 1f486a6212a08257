#pragma once
// What the tool host's tests share: the signed-in account as the sign-in
// gives it to the engine, a "chatgpt" bot with the fake MCP server, a real
// hub and approval gate, and a tool handler standing in for the tools behind
// the hub that records what reached it.

#include <gtest/gtest.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bots/approvals/approval_rules_file.hpp"
#include "bots/approvals/mcp_gate.hpp"
#include "bots/chatgpt_host/chatgpt_tool_host.hpp"
#include "bots/mcp/mcp_config.hpp"
#include "bots/mcp/mcp_test_support.hpp"
#include "bots/model/bot_session_key.hpp"
#include "bots/model/chatgpt_access.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "bots/tools/tool_list.hpp"
#include "core/agents/hook_hub.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::chatgpt_host::testing {

namespace json = tarn_core::json;

/// The account: a token while signed in, the sign-in's failure otherwise.
class TestAccess final : public ChatGptAccess {
 public:
  std::expected<ChatGptToken, ChatGptAccessFailure> access_token() override {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    return ChatGptToken("access-token-of-the-test");
  }
  bool plan_usage_on() const override { return plan_.load(); }
  void set_plan(bool on) { plan_ = on; }
  void sign_out(ChatGptAccessFailure failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }

 private:
  std::atomic<bool> plan_{true};
  std::mutex mutex_;
  std::optional<ChatGptAccessFailure> failure_;
};

/// Takes no hook events: the session only needs to be known to the hub.
class QuietSink final : public tarn_core::agents::HookSink {
 public:
  bool deliver(tarn_core::agents::HookEvent) override { return true; }
};

/// Answers a tool call with what `answers` holds for its name and records it.
class RecordingTools final : public tarn_core::agents::ToolHandler {
 public:
  struct Call {
    std::string session;
    std::string tool;
    json::Value arguments;
  };
  tarn_core::agents::ToolOutcome call(const std::string& session, const std::string&, const json::Value& arguments,
                                      const std::string& tool) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({session, tool, arguments});
    auto found = answers.find(tool);
    if (found == answers.end()) {
      return json::Object{{"content", json::Array{json::Object{{"type", "text"}, {"text", "feito: " + tool}}}},
                          {"isError", false}};
    }
    return found->second;
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::map<std::string, json::Value> answers;

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

inline constexpr std::string_view kSecret = "segredo-da-api-123";

/// A "chatgpt" bot "ana" whose MCP server "fake" is the standard-stream fake
/// holding a secret in its environment, with a hub, a gate and a host.
struct HostBench {
  HostBench() {
    auto made = create_bot_folder(root, NewBot{"Ana", "rose", "chatgpt", std::nullopt, "Seja breve.", std::nullopt});
    EXPECT_TRUE(made) << made.error();
    bot_dir = root / "ana";
    set_mode(ApprovalMode::Autonomous);
    EXPECT_TRUE(write_mcp_json(bot_dir, json::Object{{"fake", fake_entry()}}));
    hub->register_session(session, sink);
    hub->set_tool_handler(tools);
    host.attach_access(access);
    host.attach_bridge({hub, gate}, rules);
  }
  ~HostBench() { hub->stop(); }

  static json::Value fake_entry(std::string secret = std::string(kSecret)) {
    return mcp::testing_support::stdio_entry({}, json::Object{{"API_KEY", secret}});
  }

  void set_mode(ApprovalMode mode) const {
    EXPECT_TRUE(change_bot_settings(root, "ana", [mode](BotSettings& s) -> std::expected<void, std::string> {
      s.approval_mode = mode;
      return {};
    }));
  }

  claude::ChatGptTurn turn(const std::string& key = "bot:ana:t-1") const {
    auto ref = bot_bridge::parse_bot_session_key(key);
    auto settings = read_bot_json(bot_dir);
    EXPECT_TRUE(ref && settings);
    return claude::ChatGptTurn{.session = key,
                               .ref = *ref,
                               .bot_dir = bot_dir,
                               .settings = *settings,
                               .prompt = "oi",
                               .image = std::nullopt,
                               .stop = stop};
  }

  /// The offered name of the fake's tool `tool`.
  static std::string mcp_name(const std::string& tool) { return offered_tool_name("fake", tool); }

  std::filesystem::path root = test_support::make_temp_dir("bots");
  std::filesystem::path bot_dir;
  std::string session = "bot:ana:t-1";
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<TestAccess> access = std::make_shared<TestAccess>();
  std::shared_ptr<tarn_core::agents::HookHub> hub =
      tarn_core::agents::HookHub::start(test_support::make_temp_dir("hub"));
  std::shared_ptr<QuietSink> sink = std::make_shared<QuietSink>();
  std::shared_ptr<RecordingTools> tools = std::make_shared<RecordingTools>();
  std::shared_ptr<approvals::McpGate> gate = approvals::McpGate::create();
  std::shared_ptr<approvals::ApprovalRules> rules =
      std::make_shared<approvals::ApprovalRules>(test_support::make_temp_dir("home") / "mcp-approvals.json");
  ChatGptToolHost host{ChatGptToolHostOptions{.full_tool_list = [] { return bots::tools::bot_tool_list({}); },
                                              .catalogue_guide = std::nullopt}};
};

}  // namespace tarn::bots::chatgpt_host::testing
