#pragma once
// What deleting a bot takes with it, shown in the confirmation before it.

#include <cstdint>
#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace tarn::bots {

/// One Team member the deletion removes.
struct ImpactMember {
  std::string role;
  std::uint32_t under = 0;
  friend bool operator==(const ImpactMember&, const ImpactMember&) = default;
};

/// What deleting a bot takes with it.
struct DeleteImpact {
  std::vector<ImpactMember> members;
  std::uint32_t running_workers = 0;
  friend bool operator==(const DeleteImpact&, const DeleteImpact&) = default;
};

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::ImpactMember> {
  using T = tarn::bots::ImpactMember;
  static constexpr std::string_view name = "ImpactMember";
  static constexpr auto fields = std::tuple{
      field("role", &T::role),
      field("under", &T::under).doc("How many members sit directly under this one.")};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::DeleteImpact> {
  using T = tarn::bots::DeleteImpact;
  static constexpr std::string_view name = "DeleteImpact";
  static constexpr std::string_view doc = "What deleting a bot takes with it.";
  static constexpr auto fields = std::tuple{
      field("members", &T::members)
          .doc("The bot's members in every team, then the members under them, as the removal takes them."),
      field("runningWorkers", &T::running_workers)
          .doc("The workers the bot started that still run; deleting the bot stops them.")};
};
