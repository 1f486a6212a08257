/*
 * Saves browser steps through browser::install_recorded_skill with a real RecordedSkillStore over
 * a temporary bots folder, then reads the result back from disk. One bot, ana, is made by writing
 * its bot.json. The first save has to succeed, because the refusals after it count on the skill it
 * leaves behind.
 */
#include "bots/store/recorded_skill_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "browser/recorded_skill.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

TEST(RecordedSkillStore, SavedStepsBecomeAnActiveSkillOfTheBotOnceAndLeaveNoDraft) {
  const fs::path root = test_support::make_temp_dir() / "bots";
  write_file(root / "ana" / "bot.json", "{}");
  const RecordedSkillStore store(root);
  // The steps end without a line feed, so the comparison of the installed file shows that one is
  // added. The description goes in with outer spaces and comes back trimmed, with its quotes
  // escaped only in the file.
  const std::string steps = "# Browser steps\n\n1. Open 127.0.0.1";

  auto saved = browser::install_recorded_skill(&store, "ana", "order-shoes", " Orders \"shoes\" ", steps);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, (std::vector<browser::BotSkill>{{"order-shoes", "Orders \"shoes\""}}));
  EXPECT_EQ(read_file(root / "ana" / ".claude" / "skills" / "order-shoes" / "SKILL.md"),
            "---\nname: order-shoes\ndescription: \"Orders \\\"shoes\\\"\"\n---\n" + steps + "\n")
      << "the installed copy ends its steps with a line feed";

  struct Case {
    std::string bot;
    std::string name;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{{"ana", "order-shoes", "the bot already has a skill with that name"},
                                          {"ana", "tarn", "the name tarn is kept for the skill Tarn writes for the bot's tools"},
                                          {"bob", "order-shoes", "there is no bot with that id"}}) {
    auto refused = browser::install_recorded_skill(&store, c.bot, c.name, "Orders", "other steps");
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().message, c.error);
  }
  EXPECT_EQ(read_file(root / "ana" / ".claude" / "skills" / "order-shoes" / "SKILL.md").substr(0, 3), "---");
  // is_empty throws for a missing path, so the drafts folder itself has to remain, with nothing in
  // it after one save and three refusals.
  EXPECT_TRUE(fs::is_empty(root / "ana" / ".skill-drafts"));
  EXPECT_FALSE(fs::exists(root / "ana" / ".claude" / "skills" / "tarn"));
}

}  // namespace
}  // namespace tarn::bots
