#pragma once
// A bot's skills as the UI sees them: the active list, the inventory with
// each skill's state, and a skill folder read for review.

#include <string>
#include <vector>

#include "browser/bot_skill_store.hpp"
#include "core/json_record.hpp"

namespace tarn::bots {

// One record for a listed skill, shared with the browser's recording save.
using BotSkill = browser::BotSkill;

/// An installed skill and whether the runtime loads it.
struct ManagedBotSkill {
  std::string name;
  std::string description;
  bool enabled = false;
  friend bool operator==(const ManagedBotSkill&, const ManagedBotSkill&) = default;
};

/// A skill folder as install will write it, for review.
struct BotSkillPreview {
  std::string name;
  std::string markdown;
  std::vector<std::string> files;
  std::string digest;
  friend bool operator==(const BotSkillPreview&, const BotSkillPreview&) = default;
};

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::ManagedBotSkill> {
  using T = tarn::bots::ManagedBotSkill;
  static constexpr std::string_view name = "ManagedBotSkill";
  static constexpr std::string_view doc = "An installed skill and whether the runtime loads it.";
  static constexpr auto fields = std::tuple{field("name", &T::name), field("description", &T::description),
                                            field("enabled", &T::enabled)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::BotSkillPreview> {
  using T = tarn::bots::BotSkillPreview;
  static constexpr std::string_view name = "BotSkillPreview";
  static constexpr std::string_view doc = "A skill folder as install will write it, for review.";
  static constexpr auto fields = std::tuple{
      field("name", &T::name), field("markdown", &T::markdown),
      field("files", &T::files).doc("The skill's files, relative to its folder, in path order."),
      field("digest", &T::digest).doc("Pins the reviewed contents to what install will write.")};
};
