#pragma once
// Answers one bot turn through the signed-in ChatGPT account and the
// Responses interface: the reply streams to the caller as it arrives, the
// model may call the turn's tools in rounds, and the turn ends with the whole
// reply, a stop, or one sentence that says what went wrong. Nothing is
// written to disk: the caller stores the reply.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bots/model/chatgpt_access.hpp"
#include "core/json.hpp"

namespace tarn::bots::chatgpt_engine {

struct ChatGptTurnRequest {
  std::string instructions;  // the whole system prompt, sent unchanged
  std::string text;          // the turn text
  std::optional<std::string> image_base64_png;
  std::optional<std::string> model;  // the account's first model when absent
  std::shared_ptr<std::atomic<bool>> stop;  // set by whoever stops the turn; only read here
};

/// A tool call's answer: the result text, or the error text the model is shown.
using ToolCallResult = std::expected<std::string, std::string>;

/// The tools a turn may call and the executor every call goes through.
struct ChatGptToolSet {
  std::vector<tarn_core::json::Value> definitions;
  std::function<ToolCallResult(const std::string& name, const tarn_core::json::Value& arguments)> execute;
};

struct ChatGptReply {
  std::string text;
  bool stopped = false;
};

/// The reply, or the sentence shown as the turn's failure.
using ChatGptTurnOutcome = std::expected<ChatGptReply, std::string>;

/// Receives each piece of the reply's text, in order.
using DeltaCallback = std::function<void(std::string_view piece)>;

/// Runs one turn on the caller's thread. Without a tool set the model is
/// offered no tools.
ChatGptTurnOutcome run_chatgpt_turn(ChatGptAccess& access, const ChatGptTurnRequest& request,
                                    const DeltaCallback& on_delta, const ChatGptToolSet* tools);

}  // namespace tarn::bots::chatgpt_engine
