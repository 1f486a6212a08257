#pragma once
// The bots' side of saving a recording as a skill. The bot store sits above
// the browser, so it registers this interface in the state registry at setup;
// until it has, no bot exists for the browser.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"

namespace tarn::browser {

/// One installed skill of a bot.
struct BotSkill {
  std::string name;
  std::string description;
  friend bool operator==(const BotSkill&, const BotSkill&) = default;
};

inline constexpr std::string_view kNoSuchBot = "there is no bot with that id";

class BotSkillStore {
 public:
  virtual ~BotSkillStore() = default;
  /// The bot's folder; kNoSuchBot for an id that is not 1 to 64 of a-z, 0-9
  /// and "-", or whose folder holds no regular file "bot.json".
  virtual std::expected<std::filesystem::path, std::string> existing_bot_dir(std::string_view bot) const = 0;
  /// Installs the skill folder `skill_dir` (its SKILL.md gives the name) among
  /// the bot's active skills, never over a skill of the same name; the bot's
  /// skills in the store's order, or the store's refusal.
  virtual std::expected<std::vector<BotSkill>, std::string> add_skill_folder(
      const std::filesystem::path& bot_dir, const std::filesystem::path& skill_dir) const = 0;
};

}  // namespace tarn::browser

template <>
struct tarn_core::json::Mapping<tarn::browser::BotSkill> {
  using T = tarn::browser::BotSkill;
  static constexpr std::string_view name = "BotSkill";
  static constexpr std::string_view doc = "One installed skill of a bot.";
  static constexpr auto fields = std::tuple{field("name", &T::name), field("description", &T::description)};
};
