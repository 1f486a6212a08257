#pragma once
// The models the signed-in ChatGPT account may list, for the bot editor's
// model picker and for a bot with no model chosen. The picker's catalogue is
// fetched anew at each call (its Refresh models); what it or a turn last
// fetched is kept for the session, so turns without a model read it once.

#include <cstddef>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bots/model/chatgpt_access.hpp"
#include "bots/model/model_catalog.hpp"
#include "core/json.hpp"

namespace tarn::bots::chatgpt_engine {

/// The most bytes of a models answer.
inline constexpr std::size_t kMaxCatalogBytes = 4194304;

/// The catalogue and its state: ready with the list, kept in `access` for
/// the turns, or no models with the state and sentence of why (plan usage
/// off, signed out, unavailable).
BotModelCatalog chatgpt_model_catalog(ChatGptAccess& access);

/// The account's listed models in the service's order, or one sentence; the
/// request runs under the token's stop switch.
std::expected<std::vector<ModelOption>, std::string> request_models(const ChatGptToken& token);

/// The option of one "models" entry, or none when it is not listed, has no
/// slug or display name, or repeats a slug kept before (recorded in `seen`).
std::optional<ModelOption> parse_model_option(const tarn_core::json::Value& entry, std::set<std::string>& seen);

}  // namespace tarn::bots::chatgpt_engine
