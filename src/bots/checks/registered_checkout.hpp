#pragma once
// Which registered checkout a bot's choice names: exactly one, never a
// guess. Shared by the trigger checks and a bot's direct chat.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bots/model/registered_repos.hpp"

namespace tarn::bots::trigger_checks {

/// "local" for a checkout on this machine, else its SSH host's id.
std::string checkout_host_key(const ProjectCheckout& checkout);

/// The one checkout that is not prunable, whose path is byte for byte `path`
/// (the main checkout when no path is given) and whose host key is `host_key`;
/// none or several is a refusal.
std::expected<ProjectCheckout, std::string> resolve_registered_checkout(const std::vector<ProjectCheckout>& checkouts,
                                                                        std::optional<std::string_view> path,
                                                                        std::string_view host_key);

}  // namespace tarn::bots::trigger_checks
