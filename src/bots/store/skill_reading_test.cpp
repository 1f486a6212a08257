/*
 * Runs read_skill against a real folder tree holding one skill, "guide", which SetUp writes anew
 * for each test. The tests cover what may be read, which references and names are refused, and how
 * the list is filtered and cut. Refusals are compared by their exact text, since the model sees
 * that text and several causes must look alike.
 */
#include "bots/store/skill_reading.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_env.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using test_support::make_temp_dir;
using test_support::write_file;

json::Value args(std::string_view text) { return json::parse(text).value(); }

class SkillReading : public ::testing::Test {
 protected:
  void SetUp() override {
    bot_dir = make_temp_dir() / "bot";
    skill = bot_dir / ".claude" / "skills" / "guide";
    write_file(skill / "SKILL.md", "---\ndescription: How to\n---\nRead docs/guide.md.\n");
    write_file(skill / "docs" / "guide.md", "the guide");
  }
  std::expected<std::string, std::string> read(std::string_view arguments) {
    return read_skill(bot_dir, kSkillReadFunction, args(arguments));
  }
  fs::path bot_dir;
  fs::path skill;
};

TEST_F(SkillReading, ReadsSkillFilesAndDocsThroughInnerDots) {
  EXPECT_EQ(read(R"({"name":"guide"})").value(), "---\ndescription: How to\n---\nRead docs/guide.md.\n");
  // The number 7 is no string, so the call behaves as if no reference were given and returns
  // SKILL.md.
  EXPECT_EQ(read(R"({"name":"guide","reference":7})").value().substr(0, 3), "---");
  EXPECT_EQ(read(R"({"name":"guide","reference":"docs/./guide.md"})").value(), "the guide");
  EXPECT_EQ(read(R"({"name":7})").error(), "Select a skill by its exact name.");
  EXPECT_EQ(read_skill(bot_dir, "bot_skill_write", args("{}")).error(), "That skill function is not available.");
}

TEST_F(SkillReading, EveryRefusedReferenceGetsTheSameText) {
  write_file(skill / "docs" / "x.json", "{}");
  write_file(skill / "docs" / "Secret-notes.md", "no");
  write_file(skill / "docs" / "credentials.txt", "no");
  write_file(skill / ".hidden" / "x.md", "no");
  write_file(bot_dir / ".claude" / "skills" / "x.md", "outside");
  // The link points to a readable file of the same skill, so only its being a link can cause the
  // refusal.
  fs::create_symlink("guide.md", skill / "docs" / "linked.md");
  // The two sizes sit on either side of the limit: 32768 bytes are returned whole, 32769 are
  // refused.
  write_file(skill / "docs" / "full.md", std::string(32768, 'a'));
  write_file(skill / "docs" / "over.md", std::string(32769, 'a'));
  // The doubled backslashes reach the JSON parser as two characters, which it reads as one
  // backslash in the reference.
  for (const std::string reference : {"../x.md", "/etc/x.md", "./x.md", ".hidden/x.md", "docs/Secret-notes.md",
                                      "docs/credentials.txt", "docs/x.json", "docs\\\\guide.md", "docs:guide.md",
                                      "docs/linked.md", "docs/missing.md", "docs/over.md", ""}) {
    EXPECT_EQ(read(R"({"name":"guide","reference":")" + reference + "\"}").error(), kSkillReferenceRefused)
        << reference;
  }
  EXPECT_EQ(read(R"({"name":"guide","reference":"docs/full.md"})").value().size(), 32768U);
  // Skill names match by exact case.
  EXPECT_EQ(read(R"({"name":"Guide"})").error(), kSkillReferenceRefused);
}

TEST_F(SkillReading, OnlyListedActiveSkillsAreListedAndRead) {
  const fs::path skills = bot_dir / ".claude" / "skills";
  // Makes s100 to s169, which with "guide" gives 71 skills, more than the list may hold.
  for (int i = 0; i < 70; ++i) {
    write_file(skills / ("s" + std::to_string(100 + i)) / "SKILL.md", "---\ndescription: n\n---\n");
  }
  write_file(skills / "tarn" / "SKILL.md", "---\ndescription: tools\n---\n");
  write_file(skills / "bare" / "SKILL.md", "---\nname: bare\n---\n");
  write_file(bot_dir / ".claude" / "inactive-skills" / "off" / "SKILL.md", "---\ndescription: off\n---\n");
  fs::create_symlink(skill, skills / "alias");
  // The list function never looks at its arguments, so an array in place of an object does no
  // harm.
  auto listed = json::parse(read_skill(bot_dir, kSkillListFunction, args("[1]")).value()).value();
  const auto& entries = *listed.as_object()->find("skills")->as_array();
  ASSERT_EQ(entries.size(), 64U);
  EXPECT_EQ(*entries[0].as_object()->find("name")->as_string(), "guide");
  // "guide" takes entry 0 and s100 entry 1, so entry 63 is s162.
  EXPECT_EQ(*entries[63].as_object()->find("name")->as_string(), "s162");
  // Each of these has a folder or link on disk, yet is refused by name just like an unknown skill.
  for (const char* hidden : {"tarn", "bare", "off", "alias"}) {
    EXPECT_EQ(read(std::string(R"({"name":")") + hidden + "\"}").error(), kSkillReferenceRefused) << hidden;
  }
}

}  // namespace
}  // namespace tarn::bots
