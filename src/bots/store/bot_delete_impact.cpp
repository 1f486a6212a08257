/*
 * Collects the bot's own members from the snapshot, walks down through `parent_id` to those below
 * them, then counts the direct children of each one collected.
 */
#include "bots/store/bot_delete_impact.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_set>

namespace tarn::bots {
namespace {

std::uint32_t capped(std::size_t n) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

DeleteImpact delete_impact(std::string_view bot_id, const std::vector<TeamMemberRef>& snapshot,
                           std::size_t running_workers) {
  std::vector<const TeamMemberRef*> taken;
  // Lets each id in once, so a member that is both the bot's own and under another is listed once,
  // and a loop of parents still ends. The views point into `snapshot`, which outlives the set.
  std::unordered_set<std::string_view> taken_ids;
  for (const TeamMemberRef& member : snapshot) {
    if (member.bot_id == bot_id && taken_ids.insert(member.id).second) taken.push_back(&member);
  }
  // The list grows while it is walked: each entry adds the members under it.
  for (std::size_t at = 0; at < taken.size(); ++at) {
    // Refers to the string in `snapshot`, not to the list's storage, so it stays valid when
    // `push_back` reallocates.
    const std::string& parent = taken[at]->id;
    for (const TeamMemberRef& member : snapshot) {
      if (member.parent_id == parent && taken_ids.insert(member.id).second) taken.push_back(&member);
    }
  }
  DeleteImpact impact;
  impact.running_workers = capped(running_workers);
  for (const TeamMemberRef* member : taken) {
    const auto under = std::count_if(snapshot.begin(), snapshot.end(),
                                     [&](const TeamMemberRef& m) { return m.parent_id == member->id; });
    impact.members.push_back(ImpactMember{member->role, capped(static_cast<std::size_t>(under))});
  }
  return impact;
}

}  // namespace tarn::bots
