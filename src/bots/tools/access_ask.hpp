#pragma once
// The arguments of `bot_request`, read as the executor reads them before the
// request builders run: what is asked for, the items, and why.

#include <expected>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace tarn::bots::tools {

struct AccessAsk {
  enum class Kind { Project, Commands };
  Kind kind = Kind::Project;    // "workers" asks as "project" does
  std::vector<std::string> items;  // trimmed, blank ones and non-strings dropped
  std::string reason;              // trimmed, at most 500 characters
};

/// The ask, or the first refusal text in the order kind, items, reason.
std::expected<AccessAsk, std::string> read_access_ask(const tarn_core::json::Value& arguments);

}  // namespace tarn::bots::tools
