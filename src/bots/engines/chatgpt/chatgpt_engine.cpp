#include "bots/engines/chatgpt/chatgpt_engine.hpp"

namespace tarn::bots::chatgpt_engine {

ChatGptTurnOutcome run_chatgpt_turn(ChatGptAccess&, const ChatGptTurnRequest&, const DeltaCallback&,
                                    const ChatGptToolSet*) {
  return std::unexpected(std::string("ChatGPT is not available in this Tarn session."));
}

}  // namespace tarn::bots::chatgpt_engine
