// The bots folder watch on a real folder: a bots folder made after the watch
// started, a bot made as `tarn-ide bot create` makes it, its profile written
// again and its removal are each told; a thread written inside a bot is not.

#include "bots/store/bot_list_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;

class BotListWatchTest : public ::testing::Test {
 protected:
  std::vector<std::string> told() {
    std::lock_guard lock(mutex);
    return heard;
  }
  // Waits until `count` bots were told, then answers them all.
  std::vector<std::string> told_once(std::size_t count) {
    EXPECT_TRUE(::test_support::wait_for([&] { return told().size() >= count; }, std::chrono::seconds(30)));
    return told();
  }
  std::string make_bot(const std::string& name) {
    auto made = create_bot_folder(root, NewBot{name, "rose", "claude", std::nullopt, "Answer.", std::nullopt});
    EXPECT_TRUE(made) << (made ? "" : made.error());
    return made ? made->id : std::string();
  }

  fs::path root = ::test_support::make_temp_dir("bot-list-watch") / "bots";
  std::mutex mutex;
  std::vector<std::string> heard;
  std::unique_ptr<BotListWatch> watch;
};

TEST_F(BotListWatchTest, TellsEachBotThatComesChangesItsProfileOrGoesAndNothingElse) {
  auto started = BotListWatch::start(root, [this](const std::string& bot) {
    std::lock_guard lock(mutex);
    heard.push_back(bot);
  });
  ASSERT_TRUE(started) << started.error();
  watch = std::move(*started);

  const std::string ana = make_bot("Ana");
  EXPECT_EQ(told_once(1), std::vector<std::string>{ana}) << "the folder was made after the watch, then the bot in it";

  // A thread and its conversation are not the list's: nothing is told for
  // them, as the next bot's arrival, told alone, shows.
  ::test_support::write_file(root / ana / "threads" / "0123456789abcdef0123456789abcdef" / "thread.json", "{}");
  ::test_support::write_file(root / ana / "MEMORY.md", "notes");
  const std::string bea = make_bot("Bea");
  EXPECT_EQ(told_once(2), (std::vector<std::string>{ana, bea}));

  auto settings = read_bot_json(root / ana);
  ASSERT_TRUE(settings);
  settings->name = "Ana Maria";
  ASSERT_TRUE(write_bot_json(root / ana, *settings));
  EXPECT_EQ(told_once(3), (std::vector<std::string>{ana, bea, ana})) << "a profile written again";

  ASSERT_TRUE(delete_bot_folder(root, bea));
  const std::vector<std::string> all = told_once(4);
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 4), (std::vector<std::string>{ana, bea, ana, bea}))
      << "a bot removed";
}

}  // namespace
}  // namespace tarn::bots
