#pragma once
// A bot's skills: active ones in `.claude/skills/<name>`, inactive ones in
// `.claude/inactive-skills/<name>`, and `tarn`, the skill Tarn writes for the
// bot's tools, never touched here. A skill is copied in only as the person
// reviewed it: a fresh copy must give the reviewed digest. Every change of
// an installed skill holds one process-wide lock. Errors are the English
// sentences the UI shows.

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bots/model/skill_records.hpp"

namespace tarn::bots {

inline constexpr std::string_view kSkillChanged =
    "the configuration request is invalid: the skill changed after the request; ask again";

/// The lock every install, move, removal and inspection of a skill holds.
std::mutex& skills_lock();

/// Whether `path` lies below `root` with no link on the way from it.
bool skill_path_inside(const std::filesystem::path& root, const std::filesystem::path& path);

/// Makes the folders from `root` down to `target`; kSkillHasLink when one on
/// the way is a link or no folder.
std::expected<void, std::string> ensure_skill_folders(const std::filesystem::path& root,
                                                      const std::filesystem::path& target);

/// The listed skills of one skills folder of the bot, sorted by name; empty
/// when the folder is missing, unreadable or not inside the bot folder.
std::vector<BotSkill> list_skills(const std::filesystem::path& bot_dir, const std::filesystem::path& skills_dir);

/// The bot's active skills, as the engines load them.
std::vector<BotSkill> active_skills(const std::filesystem::path& bot_dir);

/// Whether the bot has any active skill.
bool has_skills(const std::filesystem::path& bot_dir);

/// Active then inactive skills, stably sorted by name.
std::vector<ManagedBotSkill> skill_inventory(const std::filesystem::path& bot_dir);

/// The folder of the installed skill `name`, active first; kNoSuchSkill.
std::expected<std::filesystem::path, std::string> find_skill(const std::filesystem::path& bot_dir,
                                                             std::string_view name);

/// Copies the picked folder `source` into the empty `staging` folder under
/// every check and reads it as install will write it.
std::expected<BotSkillPreview, std::string> stage_skill_folder(const std::filesystem::path& source,
                                                               const std::filesystem::path& staging);

/// A picked folder as install would write it, staged in a temporary folder removed after.
std::expected<BotSkillPreview, std::string> preview_skill(const std::filesystem::path& source);

/// An installed skill read for review, under the skills lock.
std::expected<BotSkillPreview, std::string> inspect_skill(const std::filesystem::path& bot_dir,
                                                          std::string_view name);

/// Installs a fresh copy of `source` as the active skill `name` when it still
/// gives `digest`; kSkillChanged when it does not. The same skill already
/// installed is no change; another of that name is kSkillNameTaken.
std::expected<void, std::string> install_reviewed_skill(const std::filesystem::path& bot_dir,
                                                        const std::filesystem::path& source, std::string_view name,
                                                        std::string_view digest);

/// The bot `bot_id` of `bots_root` installs the reviewed `source` (checked
/// as a picked folder) as `name`; the inventory after it.
std::expected<std::vector<ManagedBotSkill>, std::string> install_reviewed_skill(
    const std::filesystem::path& bots_root, std::string_view bot_id, const std::filesystem::path& source,
    std::string_view name, std::string_view digest);

/// Installs `source` as a new active skill, refusing a name the bot has; the active skills after it.
std::expected<std::vector<BotSkill>, std::string> add_skill(const std::filesystem::path& bot_dir,
                                                            const std::filesystem::path& source);

/// Moves the skill to the active or the inactive folder; the inventory after it.
std::expected<std::vector<ManagedBotSkill>, std::string> set_skill_enabled(const std::filesystem::path& bot_dir,
                                                                           std::string_view name, bool enabled);

/// Removes the skill's folder with all it holds; the active skills after it.
std::expected<std::vector<BotSkill>, std::string> remove_skill(const std::filesystem::path& bot_dir,
                                                               std::string_view name);

/// The picked folder `path` with its links resolved; kNotASkill unless it is
/// an absolute path to a real folder that neither lies in nor holds the
/// folder above `bots_root`.
std::expected<std::filesystem::path, std::string> validate_folder_path(const std::filesystem::path& bots_root,
                                                                       std::string_view path);

}  // namespace tarn::bots
