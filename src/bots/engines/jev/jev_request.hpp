#pragma once
// The routing question as Jev reads it: one JSON object kept small by fixed
// limits on every name, summary and text, and the choices its answer may make.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "bots/model/channel_routing.hpp"

namespace tarn::bots::jev {

/// The choice that lets every member answer.
inline constexpr std::string_view kEveryone = "__everyone__";

/// `text` split at white space and joined with single spaces; past `limit`
/// characters, its first `limit` - 1 and "…".
std::string shortened(std::string_view text, std::size_t limit);

struct RoutingRequest {
  std::string body;                  // compact JSON
  std::vector<std::string> choices;  // the candidate ids, then kEveryone
};

RoutingRequest routing_request(const RoutingQuestion& question);

}  // namespace tarn::bots::jev
