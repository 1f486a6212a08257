#pragma once
// The ChatGPT tool host: prepares a "chatgpt" bot's turn (its system prompt,
// the tools it is offered, its MCP servers and its registration with the
// approval gate), runs it through the ChatGPT engine with the turn's gate as
// the executor of every function call, and ends what it opened.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bots/approvals/approval_rules_file.hpp"
#include "bots/approvals/mcp_gate.hpp"
#include "bots/chatgpt_host/bridge_executor.hpp"
#include "bots/chatgpt_host/mcp_tool_host.hpp"
#include "bots/chatgpt_host/turn_tool_gate.hpp"
#include "bots/engines/chatgpt/chatgpt_engine.hpp"
#include "bots/engines/claude/chatgpt_hand_over.hpp"
#include "bots/model/chatgpt_access.hpp"
#include "core/json.hpp"

namespace tarn::bots::chatgpt_host {

/// The two skill functions, in their order.
tarn_core::json::Array skill_tool_definitions();

struct ChatGptToolHostOptions {
  // The bot's full tool list, the same for every bot.
  std::function<tarn_core::json::Array()> full_tool_list;
  // The chat interface catalogue guide for direct chats; none: left out.
  std::optional<std::string> catalogue_guide;
};

/// A turn ready for the engine: its request, its tools when it has a
/// bridge, and what must live until the turn ends.
struct PreparedTurn {
  chatgpt_engine::ChatGptTurnRequest request;
  std::optional<chatgpt_engine::ChatGptToolSet> tools;
  std::unique_ptr<McpToolHost> mcp;
  std::unique_ptr<approvals::McpGate::Registration> registration;
  std::shared_ptr<ChatGptAccess> access;
};

class ChatGptToolHost final : public claude::ChatGptTurnHost {
 public:
  explicit ChatGptToolHost(ChatGptToolHostOptions options) : options_(std::move(options)) {}

  /// The signed-in account the engine asks for tokens; without it turns answer kChatGptUnavailable.
  void attach_access(std::shared_ptr<ChatGptAccess> access);
  /// The hub and the approval gate the turns' tools go through, and the
  /// approval rules file; without a bridge turns are offered no tools.
  void attach_bridge(bot_bridge::BotToolBridge bridge, std::shared_ptr<const approvals::ApprovalRules> rules);

  /// Prepares `turn`, or the sentence that ends it.
  std::expected<PreparedTurn, std::string> prepare(const claude::ChatGptTurn& turn) const;

  TurnOutcome run_turn(const claude::ChatGptTurn& turn, DeltaSink& sink) override;
  std::expected<std::string, std::string> run_prompt(const std::filesystem::path& bot_dir,
                                                     const BotSettings& settings, std::string_view system_prompt,
                                                     std::string_view message) override;

 private:
  std::shared_ptr<ChatGptAccess> access() const;

  ChatGptToolHostOptions options_;
  mutable std::mutex mutex_;
  std::shared_ptr<ChatGptAccess> access_;
  std::optional<bot_bridge::BotToolBridge> bridge_;
  std::shared_ptr<const approvals::ApprovalRules> rules_;
};

}  // namespace tarn::bots::chatgpt_host
