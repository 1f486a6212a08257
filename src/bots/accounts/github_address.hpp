#pragma once
// The desktop's URL parser as the GitHub connector's: the library reads
// broker and sign-in addresses through it.

#include <optional>
#include <string_view>

#include "github/web_address.hpp"

namespace tarn::bots {

/// `text` read by browser rules, or none when it is no absolute address.
std::optional<tarn_github::WebAddress> parse_github_address(std::string_view text);

}  // namespace tarn::bots
