/*
 * Picks a checkout by filtering the registered list on path or main flag and on host key, and
 * refuses unless a single entry is left.
 */
#include "bots/checks/registered_checkout.hpp"

namespace tarn::bots::trigger_checks {

std::string checkout_host_key(const ProjectCheckout& checkout) { return checkout.host_id.value_or("local"); }

std::expected<ProjectCheckout, std::string> resolve_registered_checkout(const std::vector<ProjectCheckout>& checkouts,
                                                                        std::optional<std::string_view> path,
                                                                        std::string_view host_key) {
  const ProjectCheckout* found = nullptr;
  std::size_t matches = 0;
  for (const ProjectCheckout& checkout : checkouts) {
    if (checkout.prunable) continue;
    const bool named = path ? checkout.path == *path : checkout.is_main;
    // The scan goes on after a match so that duplicates are counted. Two live entries with the
    // same path and host give 2 matches and are refused, rather than the first one winning.
    if (!named || checkout_host_key(checkout) != host_key) continue;
    found = &checkout;
    ++matches;
  }
  if (matches != 1) {
    return std::unexpected(std::string(
        "This project/host/worktree does not resolve to exactly one registered checkout. Use bot_list_workspaces and "
        "select an exact worktree key; no fallback was used."));
  }
  return *found;
}

}  // namespace tarn::bots::trigger_checks
