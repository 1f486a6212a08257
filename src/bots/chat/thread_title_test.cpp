/*
 * Checks the title text on its own with a table of sources, then the storing of it on two real
 * threads in a temporary bot folder.
 */
#include "bots/chat/thread_title.hpp"

#include <gtest/gtest.h>

#include "bots/store/bot_thread.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots {
namespace {

TEST(ThreadTitle, TheFirstLineWithTextFoldedAndCutAtFortyCharacters) {
  // Exactly 40 characters, three groups of ten, three spaces and seven letters, so it stays whole
  // while one more letter brings the cut. The row of accented letters shows that characters count,
  // not bytes.
  const std::string forty = "abcdefghij abcdefghij abcdefghij abcdefg";
  struct Case {
    std::string source;
    std::string title;
  };
  const std::vector<Case> cases{
      {"  \n\t\nPlan   the\ttrip \nsecond line", "Plan the trip"},
      {forty, forty},
      {forty + "h", forty + "…"},
      {"ééééééééééééééééééééééééééééééééééééééééé", "éééééééééééééééééééééééééééééééééééééééé…"},
      {" \n  ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(first_turn_title(c.source), c.title) << c.source;
}

TEST(ThreadTitle, AThreadThatHasATitleKeepsIt) {
  const auto bot_dir = test_support::make_temp_dir("title-bot");
  ASSERT_TRUE(bot_thread::create_thread(bot_dir, "0123456789abcdef0123456789abcdef", "Mine"));
  ASSERT_TRUE(bot_thread::create_thread(bot_dir, "fedcba9876543210fedcba9876543210", ""));
  const auto threads = bot_dir / "threads";
  // Both threads get the same words, so only the title they were created with can explain the
  // different results.
  title_first_turn(threads / "0123456789abcdef0123456789abcdef", "New words");
  title_first_turn(threads / "fedcba9876543210fedcba9876543210", "New words");
  EXPECT_EQ(bot_thread::read_thread_meta(threads / "0123456789abcdef0123456789abcdef")->title, "Mine");
  EXPECT_EQ(bot_thread::read_thread_meta(threads / "fedcba9876543210fedcba9876543210")->title, "New words");
}

}  // namespace
}  // namespace tarn::bots
