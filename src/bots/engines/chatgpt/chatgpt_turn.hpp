#pragma once
// The Responses exchange of one turn once its model is known: rounds of one
// request each, each with a token asked for it, the reply gathered from the
// streamed deltas and the completed response, and the tool rounds between them.

#include <chrono>
#include <cstddef>
#include <string>

#include "bots/engines/chatgpt/chatgpt_engine.hpp"
#include "bots/engines/chatgpt/response_stream.hpp"

namespace tarn::bots::chatgpt_engine {

/// The most bytes of a turn's reply text.
inline constexpr std::size_t kMaxReplyBytes = 262144;
/// How many requests may end with function calls, and how many calls a turn may make.
inline constexpr int kMaxToolRounds = 8;
inline constexpr std::size_t kMaxToolCalls = 16;

struct TurnLimits {
  std::chrono::milliseconds turn{180000};  // from the first request to the end
  StreamLimits stream;
};

/// Runs the turn's rounds with `model`, each request with a token of
/// `access`: the reply (stopped when the stop flag ended it), or the sentence
/// that ends the turn, the account's own when it gives no token.
ChatGptTurnOutcome chatgpt_turn(ChatGptAccess& access, const std::string& model, const ChatGptTurnRequest& request,
                                const DeltaCallback& on_delta, const ChatGptToolSet* tools,
                                const TurnLimits& limits = {});

}  // namespace tarn::bots::chatgpt_engine
