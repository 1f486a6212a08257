#include "bots/store/recorded_skill_store.hpp"

#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_skills.hpp"

namespace tarn::bots {

std::expected<std::filesystem::path, std::string> RecordedSkillStore::existing_bot_dir(std::string_view bot) const {
  return bots::existing_bot_dir(bots_root_, bot);
}

// The staged folder is Tarn's own draft, so it is not checked as a picked one.
std::expected<std::vector<browser::BotSkill>, std::string> RecordedSkillStore::add_skill_folder(
    const std::filesystem::path& bot_dir, const std::filesystem::path& skill_dir) const {
  return add_skill(bot_dir, skill_dir);
}

}  // namespace tarn::bots
