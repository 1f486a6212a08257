/*
 * Lets the UI list, preview, install, switch and remove the skills of a bot. Most handlers first
 * resolve the id to the bot's folder, which refuses an unknown bot, and then let a store function
 * work on that folder. Paths the person picked are validated against the bots folder before a
 * preview or a plain add reads them. The reviewed install is the exception: it leaves every check
 * to the store.
 */
#include "bots/commands/bot_skill_commands.hpp"

#include <filesystem>
#include <vector>

#include "bots/commands/bot_command_error.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_skills.hpp"
#include "bots/store/bots_root.hpp"
#include "ipc/command.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
using Root = ipc::State<BotsRoot>;

// Shared first step of the handlers that need a bot. It gives the existing folder or the BotError
// that the handler returns unchanged.
std::expected<fs::path, BotError> bot_folder(const BotsRoot& root, std::string_view id) {
  return bot_result(existing_bot_dir(root.path, id));
}

// Once the folder is found this can't answer with an error, as active_skills gives a plain list
// without a failure case. The same holds for the inventory below.
std::expected<std::vector<BotSkill>, BotError> bots_skills(Root root, std::string id) {
  auto bot = bot_folder(*root, id);
  if (!bot) return std::unexpected(std::move(bot.error()));
  return active_skills(*bot);
}

std::expected<std::vector<ManagedBotSkill>, BotError> bots_skills_inventory(Root root, std::string id) {
  auto bot = bot_folder(*root, id);
  if (!bot) return std::unexpected(std::move(bot.error()));
  return skill_inventory(*bot);
}

// The bot's folder is only looked up to refuse an unknown id, and that refusal comes before one
// about the path. The preview itself reads the picked folder and isn't given the bot.
std::expected<BotSkillPreview, BotError> bots_skill_preview(Root root, std::string id, std::string path) {
  if (auto bot = bot_folder(*root, id); !bot) return std::unexpected(std::move(bot.error()));
  auto picked = bot_result(validate_folder_path(root->path, path));
  if (!picked) return std::unexpected(std::move(picked.error()));
  // Uses the path that validation returned, not the caller's string. Passing the raw path here
  // would make the check above pointless.
  return bot_result(preview_skill(*picked));
}

// The counterpart of the preview for a skill the bot already has: it is found by name in the bot's
// folder, so there is no outside path to validate. Both answer with the same type.
std::expected<BotSkillPreview, BotError> bots_skill_inspect(Root root, std::string id, std::string name) {
  auto bot = bot_folder(*root, id);
  if (!bot) return std::unexpected(std::move(bot.error()));
  return bot_result(inspect_skill(*bot, name));
}

// Passes the id and path on as they came, together with the name and digest, so a change to the
// checks for this route belongs in install_reviewed_skill. It answers with the managed list,
// whereas a plain add gives BotSkill entries.
std::expected<std::vector<ManagedBotSkill>, BotError> bots_skill_install_reviewed(Root root, std::string id,
                                                                                  std::string path, std::string name,
                                                                                  std::string digest) {
  return bot_result(install_reviewed_skill(root->path, id, path, name, digest));
}

// Checked like a previewed folder too: a skill is never copied out of Tarn's own home.
std::expected<std::vector<BotSkill>, BotError> bots_skill_add(Root root, std::string id, std::string path) {
  auto bot = bot_folder(*root, id);
  if (!bot) return std::unexpected(std::move(bot.error()));
  auto picked = bot_result(validate_folder_path(root->path, path));
  if (!picked) return std::unexpected(std::move(picked.error()));
  return bot_result(add_skill(*bot, *picked));
}

// The name goes to the store as given; this handler checks only that the bot exists.
std::expected<std::vector<BotSkill>, BotError> bots_skill_remove(Root root, std::string id, std::string name) {
  auto bot = bot_folder(*root, id);
  if (!bot) return std::unexpected(std::move(bot.error()));
  return bot_result(remove_skill(*bot, name));
}

// One command switches a skill both on and off. The answer has the inventory's type, so the caller
// can replace the list it got from bots_skills_inventory.
std::expected<std::vector<ManagedBotSkill>, BotError> bots_skill_set_enabled(Root root, std::string id,
                                                                             std::string name, bool enabled) {
  auto bot = bot_folder(*root, id);
  if (!bot) return std::unexpected(std::move(bot.error()));
  return bot_result(set_skill_enabled(*bot, name, enabled));
}

using ipc::RunMode;

}  // namespace

// The skills a bot has, for the details tab.
constinit const ipc::CommandEntry kBotsSkillsCommand = ipc::command<&bots_skills>(
    {.name = "bots_skills",
     .args = {"id"},
     .run = RunMode::Blocking});
constinit const ipc::CommandEntry kBotsSkillsInventoryCommand = ipc::command<&bots_skills_inventory>(
    {.name = "bots_skills_inventory",
     .args = {"id"},
     .run = RunMode::Blocking,
     .doc = "Lists installed skills and their activation state. The runtime only loads enabled copies."});
constinit const ipc::CommandEntry kBotsSkillPreviewCommand = ipc::command<&bots_skill_preview>(
    {.name = "bots_skill_preview", .args = {"id", "path"}, .run = RunMode::Blocking});
constinit const ipc::CommandEntry kBotsSkillInspectCommand = ipc::command<&bots_skill_inspect>(
    {.name = "bots_skill_inspect", .args = {"id", "name"}, .run = RunMode::Blocking});
// All four values are strings, so the compiler can't notice if this order and the handler's
// parameters drift apart.
constinit const ipc::CommandEntry kBotsSkillInstallReviewedCommand = ipc::command<&bots_skill_install_reviewed>(
    {.name = "bots_skill_install_reviewed", .args = {"id", "path", "name", "digest"}, .run = RunMode::Blocking});
constinit const ipc::CommandEntry kBotsSkillAddCommand = ipc::command<&bots_skill_add>(
    {.name = "bots_skill_add",
     .args = {"id", "path"},
     .run = RunMode::Blocking,
     .doc = "Copies a skill folder the person picked into the bot. Returns the bot's skills after it."});
constinit const ipc::CommandEntry kBotsSkillRemoveCommand = ipc::command<&bots_skill_remove>(
    {.name = "bots_skill_remove",
     .args = {"id", "name"},
     .run = RunMode::Blocking,
     .doc = "Takes a skill out of the bot. Returns the bot's skills after it."});
constinit const ipc::CommandEntry kBotsSkillSetEnabledCommand = ipc::command<&bots_skill_set_enabled>(
    {.name = "bots_skill_set_enabled", .args = {"id", "name", "enabled"}, .run = RunMode::Blocking});

}  // namespace tarn::bots
