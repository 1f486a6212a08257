#include "terminal/text_delivery.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "terminal/terminal_test_support.hpp"

namespace tarn::terminal {
namespace {

using namespace testing_support;

TEST(ScreenText, DropsControlSequencesAndTitlesButKeepsLineEnds) {
  EXPECT_EQ(screen_text("a\x1b[31mb\x1b]0;title\x07" "c"), "abc");
  EXPECT_EQ(screen_text("x\x1b]2;t\x1b\\y\r\n\tz\x01\xc2\x9b"), "xy\r\n\tz");
  EXPECT_EQ(screen_text("end\x1b"), "end");
  EXPECT_EQ(screen_text("\x1b" "7é"), "é");
}

TEST(ScreenShowsText, CountsNeedlesWithoutWhiteSpace) {
  EXPECT_FALSE(screen_shows_text("anything", " \n\t", 1));
  EXPECT_TRUE(screen_shows_text("ab ab", "ab", 2));
  EXPECT_FALSE(screen_shows_text("ab ab", "ab", 3));
  EXPECT_TRUE(screen_shows_text("do\n the  work", "do the work", 1));
  // Only the first 200 characters of a long text are looked for.
  const std::string long_text = std::string(200, 'q') + "tail that wrapped away";
  EXPECT_TRUE(screen_shows_text(std::string(200, 'q'), long_text, 1));
}

TEST(TextDelivery, SendLineTypesTheTextThenEnterAndConfirmPressesEnterOnceTheTextShows) {
  test_support::TestApp app;
  auto channels = std::make_shared<OutputChannels>();
  auto manager = make_manager(app, channels, std::nullopt, nullptr);
  EXPECT_EQ(send_line(*manager, "nope", "x").error().message(), "terminal not found: nope");

  const auto worktree = test_support::make_temp_dir("delivery");
  auto info = manager->create_terminal(worktree.string(), std::nullopt, kProgrammaticCols, kProgrammaticRows,
                                       MemberBinding::ephemeral());
  ASSERT_TRUE(info) << info.error().message();
  ASSERT_TRUE(send_line(*manager, info->id, "echo sent-''-line", std::chrono::milliseconds(1)));
  EXPECT_TRUE(eventually([&] { return terminal_screen_text(*manager, info->id).value_or("").find("sent--line") != std::string::npos; }));

  // A text typed without Enter is submitted once the screen shows it.
  ASSERT_TRUE(manager->write_input(info->id, "echo confirmed-''-now"));
  std::thread confirm([&] { confirm_when_shown(*manager, info->id, "echo confirmed-''-now", 1, std::chrono::milliseconds(20), 500); });
  EXPECT_TRUE(eventually([&] { return terminal_screen_text(*manager, info->id).value_or("").find("confirmed--now") != std::string::npos; }));
  confirm.join();
  manager->drain_at_exit();
}

}  // namespace
}  // namespace tarn::terminal
