/*
 * Drives the skill commands by name through the BotCommandsTest fixture, with JSON arguments going
 * in and typed answers or refusals coming out. The first test follows one picked folder from
 * preview through install, inspection, switching off, removal and a direct add, and each step
 * relies on the state the step before it left behind. The second checks the refusals: folders
 * inside or above the bots root, and ids that name no bot.
 */
#include "bots/commands/bot_skill_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bots/commands/bot_commands_test_support.hpp"
#include "bots/model/skill_records.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using error::IpcErrorKind;
using testing_support::BotCommandsTest;
using test_support::write_file;

// json::write does the quoting, so paths and digests can be passed as they are.
std::string args(std::initializer_list<std::pair<std::string, json::Value>> members) {
  json::Object object;
  for (const auto& [key, value] : members) object.append(key, value);
  return json::write(object);
}

TEST_F(BotCommandsTest, ASkillIsReviewedInstalledSwitchedAndRemovedThroughItsCommands) {
  ASSERT_EQ(create("Ana"), "ana");
  const fs::path folder = test_support::make_temp_dir("picked") / "greet";
  write_file(folder / "SKILL.md", "---\ndescription: Greets\n---\nSay hello.\n");

  const auto shown = ok<BotSkillPreview>("bots_skill_preview", args({{"id", "ana"}, {"path", folder.string()}}));
  EXPECT_EQ(shown.files, std::vector<std::string>{"SKILL.md"});
  // The digest was taken before this file existed, so an install that carries it no longer matches
  // the folder and must be refused.
  write_file(folder / "late.md", "added after the review");
  const std::string install =
      args({{"id", "ana"}, {"path", folder.string()}, {"name", "greet"}, {"digest", shown.digest}});
  const auto changed = refused("bots_skill_install_reviewed", install);
  EXPECT_EQ(changed.kind, IpcErrorKind::InvalidBot);
  EXPECT_EQ(changed.message, "the configuration request is invalid: the skill changed after the request; ask again");
  // With the extra file gone the folder matches the reviewed digest again, and the very same
  // request goes through.
  fs::remove(folder / "late.md");
  EXPECT_EQ(ok<std::vector<ManagedBotSkill>>("bots_skill_install_reviewed", install),
            (std::vector<ManagedBotSkill>{{"greet", "Greets", true}}));
  EXPECT_EQ(ok<BotSkillPreview>("bots_skill_inspect", args({{"id", "ana"}, {"name", "greet"}})), shown);

  EXPECT_EQ(ok<std::vector<ManagedBotSkill>>("bots_skill_set_enabled",
                                             args({{"id", "ana"}, {"name", "greet"}, {"enabled", false}})),
            (std::vector<ManagedBotSkill>{{"greet", "Greets", false}}));
  // A skill switched off leaves the active list but keeps its place in the inventory, which is why
  // the next line still counts one.
  EXPECT_TRUE(ok<std::vector<BotSkill>>("bots_skills", args({{"id", "ana"}})).empty());
  EXPECT_EQ(ok<std::vector<ManagedBotSkill>>("bots_skills_inventory", args({{"id", "ana"}})).size(), 1U);
  EXPECT_TRUE(ok<std::vector<BotSkill>>("bots_skill_remove", args({{"id", "ana"}, {"name", "greet"}})).empty());
  EXPECT_EQ(refused("bots_skill_remove", args({{"id", "ana"}, {"name", "greet"}})).message,
            "the bot has no skill with that name");

  // The direct add carries no digest. It also shows that the removal left the picked folder alone,
  // since the skill can be taken from there again.
  EXPECT_EQ(ok<std::vector<BotSkill>>("bots_skill_add", args({{"id", "ana"}, {"path", folder.string()}})),
            (std::vector<BotSkill>{{"greet", "Greets"}}));
}

TEST_F(BotCommandsTest, NoSkillIsTakenFromTarnsHomeOrForABotThatIsNot) {
  ASSERT_EQ(create("Ana"), "ana");
  const fs::path inside = root->path / "ana" / "notes";
  // The SKILL.md carries a description, so it is the folder's place under the bots root that gets
  // it refused.
  write_file(inside / "SKILL.md", "---\ndescription: Private notes\n---\n");
  for (const char* command : {"bots_skill_preview", "bots_skill_add"}) {
    for (const fs::path& path : {inside, root->path.parent_path(), fs::path("/")}) {
      EXPECT_EQ(refused(command, args({{"id", "ana"}, {"path", path.string()}})).message,
                "that folder is not a skill: it needs a SKILL.md with a name and a description")
          << command << " " << path;
    }
  }
  const fs::path folder = test_support::make_temp_dir("picked") / "greet";
  write_file(folder / "SKILL.md", "---\ndescription: Greets\n---\n");
  EXPECT_EQ(refused("bots_skill_preview", args({{"id", "nobody"}, {"path", folder.string()}})).message,
            "there is no bot with that id");
  EXPECT_EQ(refused("bots_skills_inventory", args({{"id", "../ana"}})).message, "there is no bot with that id");
}

}  // namespace
}  // namespace tarn::bots
