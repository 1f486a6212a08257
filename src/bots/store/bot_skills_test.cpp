/*
 * Runs the skill functions against real temporary folders and checks both their answers and what
 * is left on disk. Each test starts with a bot "ana" that has no skills folder; `picked` makes a
 * source folder outside the home, and previews supply the name and digest that installs need.
 * Refusals are compared with their exact texts, and several tests then check that nothing was
 * installed or left in staging.
 */
#include "bots/store/bot_skills.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bots/store/skill_files.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
using test_support::make_temp_dir;
using test_support::read_file;
using test_support::write_file;

class BotSkills : public ::testing::Test {
 protected:
  void SetUp() override {
    // The extra "home" level matters: validate_folder_path guards the parent of bots_root, which
    // must not also hold the picked folders.
    bots_root = make_temp_dir() / "home" / "bots";
    bot_dir = bots_root / "ana";
    write_file(bot_dir / "bot.json", "{}");
  }

  // A picked folder outside Tarn's home, named `name`, its SKILL.md with `front` fields.
  fs::path picked(const std::string& name, const std::string& front = "description: Logs in\nextra: dropped\n") {
    // Each call gets its own parent folder, so two picked folders may share a name. Without a name
    // field in the header, the skill takes the name of this folder.
    const fs::path folder = make_temp_dir("picked") / name;
    write_file(folder / "SKILL.md", "---\n" + front + "---\nOpen the page.\n");
    write_file(folder / "notes" / "more.md", "more");
    return folder;
  }

  BotSkillPreview preview(const fs::path& folder) {
    auto read = preview_skill(folder);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one. The error is read only when the expectation fails.
    EXPECT_TRUE(read) << read.error();
    return read ? *read : BotSkillPreview{};
  }

  std::vector<std::string> leftovers() {
    std::vector<std::string> found;
    std::error_code ec;
    // Reads the directory itself, because list_skills leaves out what is not a proper skill. When
    // the folder does not exist, the error code overload gives an empty range.
    for (const auto& entry : fs::directory_iterator(bot_dir / ".claude" / "skills", ec)) {
      if (entry.path().filename().string().starts_with(".skill-")) found.push_back(entry.path().string());
    }
    return found;
  }

  fs::path bots_root;
  fs::path bot_dir;
};

TEST_F(BotSkills, PreviewShowsTheNormalisedSkillAndInstallWritesExactlyThat) {
  const fs::path source = picked("web-login");
  const BotSkillPreview shown = preview(source);
  EXPECT_EQ(shown.name, "web-login");
  // The name comes from the folder, the description is quoted and the extra field is gone, while
  // the body stays unchanged.
  EXPECT_EQ(shown.markdown, "---\nname: web-login\ndescription: \"Logs in\"\n---\nOpen the page.\n");
  EXPECT_EQ(shown.files, (std::vector<std::string>{"SKILL.md", "notes/more.md"}));
  EXPECT_EQ(preview(source).digest, shown.digest) << "a preview is repeatable";

  auto installed = install_reviewed_skill(bots_root, "ana", source, shown.name, shown.digest);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, (std::vector<ManagedBotSkill>{{"web-login", "Logs in", true}}));
  EXPECT_EQ(read_file(bot_dir / ".claude" / "skills" / "web-login" / "SKILL.md"), shown.markdown);
  auto inspected = inspect_skill(bot_dir, "web-login");
  ASSERT_TRUE(inspected) << inspected.error();
  // Inspecting stages the installed folder once more, so equality shows that normalising an
  // already normalised skill changes neither its text nor its digest.
  EXPECT_EQ(*inspected, shown);
  EXPECT_TRUE(install_reviewed_skill(bot_dir, source, shown.name, shown.digest)) << "the same skill again changes nothing";
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(BotSkills, AFolderEditedAfterItsPreviewIsNotInstalled) {
  const fs::path source = picked("web-login");
  const BotSkillPreview shown = preview(source);
  write_file(source / "notes" / "more.md", "changed after the review");
  EXPECT_EQ(install_reviewed_skill(bots_root, "ana", source, shown.name, shown.digest).error(),
            "the configuration request is invalid: the skill changed after the request; ask again");
  // The digest is fresh here, so only the differing name can cause the refusal.
  EXPECT_EQ(install_reviewed_skill(bot_dir, source, "other-name", preview(source).digest).error(), kSkillChanged);
  EXPECT_TRUE(skill_inventory(bot_dir).empty());
  EXPECT_TRUE(leftovers().empty());

  ASSERT_TRUE(install_reviewed_skill(bot_dir, source, "web-login", preview(source).digest));
  write_file(source / "SKILL.md", "---\ndescription: Another\n---\nElse.\n");
  // The digest fits the edited source, so the request itself is in order; the refusal comes from
  // the different skill already installed under that name.
  EXPECT_EQ(install_reviewed_skill(bot_dir, source, "web-login", preview(source).digest).error(), kSkillNameTaken);
}

TEST_F(BotSkills, FoldersThatAreNoSkillAreRefusedWithTheirReason) {
  struct Case {
    std::string why;
    fs::path folder;
    std::string error;
  };
  const fs::path linked_markdown = make_temp_dir() / "linked";
  // The link leads to a described skill file, so the refusal can only come from SKILL.md being a
  // link.
  write_file(linked_markdown / "real.md", "---\ndescription: d\n---\n");
  fs::create_symlink("real.md", linked_markdown / "SKILL.md");
  const fs::path crowded = picked("crowded");
  // 199 files plus SKILL.md and notes/more.md make 201 files.
  for (int i = 0; i < 199; ++i) write_file(crowded / "many" / std::to_string(i), "x");
  const fs::path link_inside = picked("link-inside");
  fs::create_symlink("/etc/passwd", link_inside / "notes" / "passwd");
  // The reserved name is tried both ways, from the header and from the folder name, because either
  // can become the skill's name.
  const std::vector<Case> cases = {
      {"relative", "picked/web", std::string(kNotASkill)},
      {"no SKILL.md", make_temp_dir(), std::string(kNotASkill)},
      {"SKILL.md a link", linked_markdown, std::string(kSkillHasLink)},
      {"a link inside", link_inside, std::string(kSkillHasLink)},
      {"201 entries", crowded, std::string(kSkillTooBig)},
      {"no description", picked("plain", "name: plain\n"), std::string(kNotASkill)},
      {"bad name", picked("plain", "name: Plain\ndescription: d\n"), std::string(kNotASkill)},
      {"named tarn", picked("plain", "name: tarn\ndescription: d\n"), std::string(kSkillNameReserved)},
      {"folder tarn", picked("tarn"), std::string(kSkillNameReserved)},
  };
  for (const Case& c : cases) {
    auto read = preview_skill(c.folder);
    // Adding previews first, so it must give the same reason as the preview and leave the bot
    // without a skill.
    auto added = add_skill(bot_dir, c.folder);
    ASSERT_FALSE(read) << c.why;
    ASSERT_FALSE(added) << c.why;
    EXPECT_EQ(read.error(), c.error) << c.why;
    EXPECT_EQ(added.error(), c.error) << c.why;
  }
  EXPECT_TRUE(skill_inventory(bot_dir).empty());
}

TEST_F(BotSkills, EnablingMovesTheFolderAndTheInventoryListsBothStates) {
  // Installed as b, then a, so the sorted inventory below cannot pass by mere order of
  // installation.
  ASSERT_TRUE(add_skill(bot_dir, picked("b")));
  ASSERT_TRUE(add_skill(bot_dir, picked("a")));
  auto moved = set_skill_enabled(bot_dir, "a", false);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, (std::vector<ManagedBotSkill>{{"a", "Logs in", false}, {"b", "Logs in", true}}));
  EXPECT_TRUE(fs::is_directory(bot_dir / ".claude" / "inactive-skills" / "a"));
  EXPECT_EQ(active_skills(bot_dir), (std::vector<BotSkill>{{"b", "Logs in"}}));
  EXPECT_EQ(set_skill_enabled(bot_dir, "b", true).value(), *moved) << "already enabled: nothing moves";

  // The source is identical to the disabled skill, and its name is still refused.
  EXPECT_EQ(add_skill(bot_dir, picked("a")).error(), kSkillNameTaken) << "a disabled skill keeps its name";
  EXPECT_EQ(set_skill_enabled(bot_dir, "tarn", false).error(), kNoSuchSkill);
  EXPECT_EQ(set_skill_enabled(bot_dir, "zed", false).error(), kNoSuchSkill);

  auto removed = remove_skill(bot_dir, "a");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, (std::vector<BotSkill>{{"b", "Logs in"}}));
  EXPECT_EQ(skill_inventory(bot_dir).size(), 1U);
  EXPECT_EQ(remove_skill(bot_dir, "a").error(), kNoSuchSkill);
}

TEST_F(BotSkills, LinksInTheBotsSkillFoldersAreNeitherFollowedNorListed) {
  ASSERT_TRUE(add_skill(bot_dir, picked("kept")));
  const fs::path elsewhere = make_temp_dir();
  // Possible only because nothing has been disabled yet: adding a skill does not create the
  // inactive folder.
  fs::create_symlink(elsewhere, bot_dir / ".claude" / "inactive-skills");
  EXPECT_EQ(set_skill_enabled(bot_dir, "kept", false).error(), kSkillHasLink);
  // The move was refused before the rename, so nothing went through the link.
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // Listed: only real folders with a valid name other than tarn and a described SKILL.md.
  const fs::path skills = bot_dir / ".claude" / "skills";
  write_file(skills / "tarn" / "SKILL.md", "---\ndescription: tools\n---\n");
  write_file(skills / "Upper" / "SKILL.md", "---\ndescription: d\n---\n");
  // An empty description keeps a folder off the list just as a missing one does.
  write_file(skills / "bare" / "SKILL.md", "---\ndescription:\n---\n");
  const fs::path outside = picked("outside");
  fs::create_symlink(outside, skills / "linked");
  EXPECT_EQ(active_skills(bot_dir), (std::vector<BotSkill>{{"kept", "Logs in"}}));
  EXPECT_EQ(find_skill(bot_dir, "linked").error(), kNoSuchSkill);
  EXPECT_EQ(remove_skill(bot_dir, "linked").error(), kNoSuchSkill);
  // Removing by the link's name must not reach the folder it points to.
  EXPECT_TRUE(fs::exists(outside / "SKILL.md"));
  EXPECT_TRUE(has_skills(bot_dir));
}

TEST_F(BotSkills, APickedFolderNeverComesFromTarnsHome) {
  const fs::path home = bots_root.parent_path();
  write_file(home / "settings" / "SKILL.md", "---\ndescription: d\n---\n");
  const fs::path source = picked("fine");
  // The link lies outside the home but leads into it.
  fs::create_symlink(home / "settings", source.parent_path() / "via-link");
  // Covers both directions: folders inside the home, the home itself, and folders that hold it, up
  // to the root.
  for (const fs::path& inside : {home / "settings", bot_dir, bots_root, home, home.parent_path(), fs::path("/"),
                                 source.parent_path() / "via-link"}) {
    EXPECT_EQ(validate_folder_path(bots_root, inside.string()).error(), kNotASkill) << inside;
  }
  EXPECT_EQ(validate_folder_path(bots_root, "fine").error(), kNotASkill);
  EXPECT_EQ(validate_folder_path(bots_root, source.string()).value(), fs::canonical(source));
  // The digest "0" is never compared, because the unknown bot ends the call first.
  EXPECT_EQ(install_reviewed_skill(bots_root, "nobody", source, "fine", "0").error(), "there is no bot with that id");
}

}  // namespace
}  // namespace tarn::bots
