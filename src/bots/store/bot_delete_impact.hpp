#pragma once
// What deleting a bot would take with it, for the confirmation. The Team and
// the workers sit above the bot store, so their caller hands in the Team
// snapshot's members and the count of the bot's running workers; nothing is
// read from the bot's folder and nothing changes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bots/model/delete_impact.hpp"

namespace tarn::bots {

/// One Team member of the snapshot, as far as the impact needs it.
struct TeamMemberRef {
  std::string id;
  std::string role;
  std::optional<std::string> bot_id;     // set for a bot member
  std::optional<std::string> parent_id;  // the member it sits under
};

/// The bot's own members in snapshot order, then those under them level by
/// level, each with how many sit directly under it; counts capped at 2^32-1.
DeleteImpact delete_impact(std::string_view bot_id, const std::vector<TeamMemberRef>& snapshot,
                           std::size_t running_workers);

}  // namespace tarn::bots
