/*
 * Settles which model answers a turn, then hands the turn to chatgpt_turn. The request's own model
 * wins, then the first kept one, then the first of a newly requested catalogue.
 */
#include "bots/engines/chatgpt/chatgpt_engine.hpp"

#include <utility>

#include "bots/engines/chatgpt/chatgpt_model_catalog.hpp"
#include "bots/engines/chatgpt/chatgpt_turn.hpp"

namespace tarn::bots::chatgpt_engine {

ChatGptTurnOutcome run_chatgpt_turn(ChatGptAccess& access, const ChatGptTurnRequest& request,
                                    const DeltaCallback& on_delta, const ChatGptToolSet* tools) {
  const auto stopped = [&] { return request.stop && request.stop->load(); };
  // A stop is a successful reply with empty text, not an error. A null stop pointer means the turn
  // cannot be stopped.
  if (stopped()) return ChatGptReply{.text = {}, .stopped = true};
  std::string model;
  {
    // Held only for the catalogue's request: each round asks for its own.
    auto token = access.access_token();
    if (!token) return std::unexpected(std::move(token.error().text));
    if (request.model && !request.model->empty()) {
      model = *request.model;
    } else if (auto kept = access.kept_models(*token); kept && !kept->empty()) {
      model = kept->front().id;
    } else {
      auto models = request_models(*token);
      if (!models) return std::unexpected(std::move(models.error()));
      // An empty list is kept too, but the lookup above skips it, so the next turn asks again.
      access.keep_models(*token, *models);
      if (models->empty()) return std::unexpected(std::string("ChatGPT did not return any models for this account."));
      model = models->front().id;
    }
  }
  // The catalogue request may take a while, so the flag is read again before the turn starts.
  if (stopped()) return ChatGptReply{.text = {}, .stopped = true};
  if (!access.plan_usage_on()) return std::unexpected(std::string("ChatGPT plan usage was turned off."));
  return chatgpt_turn(access, model, request, on_delta, tools);
}

}  // namespace tarn::bots::chatgpt_engine
