#pragma once
// Which items of an answer's "output" the next request of the same turn
// repeats, so the model sees what it produced before its tool results.

#include <optional>

#include "core/json.hpp"

namespace tarn::bots::chatgpt_engine {

/// The item without its "created_by" member when it is a "function_call", a
/// "message", or a "reasoning" that carries a string "encrypted_content";
/// none for every other item.
std::optional<tarn_core::json::Value> keep_replayed_output_item(tarn_core::json::Value item);

}  // namespace tarn::bots::chatgpt_engine
