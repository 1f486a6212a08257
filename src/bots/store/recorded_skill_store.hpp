#pragma once
// The bots' side of saving browser steps as a skill: the browser's
// BotSkillStore over the bot folders and their skills.

#include <filesystem>

#include "browser/bot_skill_store.hpp"

namespace tarn::bots {

class RecordedSkillStore final : public browser::BotSkillStore {
 public:
  /// The store of the bots under `bots_root`.
  explicit RecordedSkillStore(std::filesystem::path bots_root) : bots_root_(std::move(bots_root)) {}
  /// The bot's folder, as every bot command finds it.
  std::expected<std::filesystem::path, std::string> existing_bot_dir(std::string_view bot) const override;
  /// Installs the staged folder as a new active skill; the active skills after it.
  std::expected<std::vector<browser::BotSkill>, std::string> add_skill_folder(
      const std::filesystem::path& bot_dir, const std::filesystem::path& skill_dir) const override;

 private:
  std::filesystem::path bots_root_;
};

}  // namespace tarn::bots
