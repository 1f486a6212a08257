/*
 * Runs the channel store against real folders in a temporary home and checks both the answers and
 * the bytes left on disk. The fixture lays down three bots but no channels root, so the first
 * creation has to make it. The tests set channels up through make, and write files by hand where
 * they need damage, extra fields or links. Several refusals are followed by another look at the
 * disk, to show that nothing was changed on the way to the error.
 */
#include "bots/store/channel.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::channel {
namespace {

namespace fs = std::filesystem;
using test_support::make_temp_dir;
using test_support::read_file;
using test_support::write_file;

// Keeps the warnings that reach the process logger; each test case runs in a
// process of its own, so installing it here leaves other tests alone.
class WarningLog : public tarn_core::log::Logger {
 public:
  bool enabled(tarn_core::log::Level level, std::string_view) const override {
    return level <= tarn_core::log::Level::Warn;
  }
  // Target and message are copied into one string, so a kept line does not depend on the record
  // after the call.
  void log(const tarn_core::log::Record& record) override {
    std::lock_guard held(mutex_);
    lines_.push_back(std::string(record.target) + ": " + std::string(record.message));
  }
  void flush() override {}
  // Hands back a copy made under the lock, so the caller can sort it while the logger stays
  // installed.
  std::vector<std::string> lines() {
    std::lock_guard held(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class Channels : public ::testing::Test {
 protected:
  // Member initializers run in declaration order, so home has to stay above bots and root, which
  // are built from it.
  fs::path home = make_temp_dir("home");
  fs::path bots = home / "bots";
  fs::path root = home / "channels";

  void SetUp() override {
    // An empty JSON object is enough: membership asks whether the bot exists, not what its
    // settings say.
    for (const char* id : {"a", "b", "c"}) write_file(bots / id / "bot.json", "{}");
  }

  // Creates a channel that the test expects to succeed. A failure is recorded without ending the
  // test and gives an empty summary, so later comparisons fail instead of reading a value that is
  // not there. gtest evaluates the streamed error() only when the check fails, which is when there
  // is an error to read.
  ChannelSummary make(std::string name, std::vector<std::string> members = {}) {
    auto made = create_channel(root, bots, NewChannel{std::move(name), std::move(members)});
    EXPECT_TRUE(made) << made.error();
    return made.value_or(ChannelSummary{});
  }
};

TEST_F(Channels, CreatingTrimsTheNameSlugsTheIdAndWritesThePrivateFileExactly) {
  const ChannelSummary made = make("  Design  ", {"b", "a", "b"});
  EXPECT_EQ(made.id, "design");
  EXPECT_EQ(made.name, "Design");
  EXPECT_EQ(made.members, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(read_file(root / "design" / "channel.json"),
            "{\n  \"name\": \"Design\",\n  \"members\": [\n    \"b\",\n    \"a\"\n  ]\n}");
  // The word struct is needed because the function stat shares the type's name. The mask 0777
  // below keeps the permission bits and drops the file type that st_mode also carries.
  struct stat info {};
  ASSERT_EQ(::stat((root / "design" / "channel.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const ChannelSummary empty = make("Quiet room");
  EXPECT_EQ(empty.id, "quiet-room");
  EXPECT_EQ(read_file(root / "quiet-room" / "channel.json"), "{\n  \"name\": \"Quiet room\",\n  \"members\": []\n}");
}

// What must be free is the id, not the name: "Design!!" gives design, and "team-a" gives the id
// that "Team A" already holds.
TEST_F(Channels, NamesThatGiveATakenIdOrBreakTheRuleAreRefusedAndMakeNothing) {
  make("Design");
  make("Team A");
  const struct {
    std::string name;
    std::vector<std::string> members;
    std::string_view refusal;
  } cases[] = {
      {"Design!!", {}, kChannelExists},
      {"team-a", {}, kChannelExists},
      {std::string(41, 'x'), {}, kBadChannelName},
      {"   ", {}, kBadChannelName},
      {"?!--.", {}, kBadChannelName},
      // Letters outside ASCII count as letters, but give no id.
      {"Ωμέγα", {}, kBadChannelName},
      {"New one", {"a", "nobody"}, "there is no bot with that id"},
      {"New one", {"Bad/Id"}, "there is no bot with that id"},
  };
  for (const auto& c : cases) {
    auto made = create_channel(root, bots, NewChannel{c.name, c.members});
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(made.error(), c.refusal) << c.name;
  }
  // The id that "New one" would have got: a refusal over its members leaves no folder behind.
  EXPECT_FALSE(fs::exists(root / "new-one"));
  auto listed = list_channels(root);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->size(), 2u);

  // Forty characters, counted as characters rather than bytes, is the longest name.
  const ChannelSummary longest = make("é" + std::string(39, 'z'));
  // The é takes two bytes, so this name has 41 bytes but 40 characters. It counts toward the
  // length yet adds nothing to the id, which is left with the 39 z's.
  EXPECT_EQ(longest.id, std::string(39, 'z'));
}

TEST_F(Channels, ListingSortsByNameAndPassesOverFoldersThatAreNoChannels) {
  auto missing = list_channels(root);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_TRUE(missing->empty());

  auto log = std::make_unique<WarningLog>();
  // Taken before the move, because log is empty afterwards and the test still has to read the
  // lines.
  WarningLog* warnings = log.get();
  ASSERT_TRUE(tarn_core::log::set_logger(std::move(log))) << "another logger is installed: run this test in a process of its own";
  tarn_core::log::set_max_level(tarn_core::log::Level::Warn);

  make("bravo", {"a"});
  make("Zulu");
  make("alpha", {"c", "b"});
  // Four entries that must stay off the list. The folder without channel.json and the plain file
  // are passed over silently; the JSON cut short and the JSON without members give one warning
  // each.
  fs::create_directories(root / "empty-folder");
  write_file(root / "broken" / "channel.json", "{\"name\": \"Broken\"");
  write_file(root / "no-members" / "channel.json", "{\"name\": \"Half\"}");
  write_file(root / "stray-file", "not a channel");

  auto listed = list_channels(root);
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> order;
  for (const ChannelSummary& c : *listed) order.push_back(c.id + "=" + c.name);
  // Byte order: capitals before small letters.
  EXPECT_EQ(order, (std::vector<std::string>{"zulu=Zulu", "alpha=alpha", "bravo=bravo"}));
  // Entry 1 is alpha, whose members keep the order given at creation.
  EXPECT_EQ(listed->at(1).members, (std::vector<std::string>{"c", "b"}));

  std::vector<std::string> lines = warnings->lines();
  // Directory order is not specified, so the lines are sorted before they are matched to folders:
  // broken comes before no-members.
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 2u);
  const std::string prefix = "tarn_ide_lib::bots::channel: channel ";
  const std::string folder = " is left out of the list: could not read or write the bot's folder: ";
  // rfind with position 0 asks whether the line starts with this text. The parse error that
  // follows it is left open.
  EXPECT_EQ(lines[0].rfind(prefix + "broken" + folder, 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind(prefix + "no-members" + folder + "missing field `members`", 0), 0u) << lines[1];
}

TEST_F(Channels, ResolvingChecksTheIdAndTheFileAndReadsBothMembers) {
  make("Design", {"a"});
  write_file(root / "half" / "channel.json", "{\"members\": []}");
  fs::create_directories(root / "bare");
  fs::create_directories(root / "dir-file" / "channel.json");
  // "../channels/design" would reach a real channel if it were joined to the root, so the id has
  // to be refused by its form. "bare" has no channel.json and "dir-file" has a folder of that
  // name; both answer like an id that does not exist.
  for (const char* id : {"", "Design", "../channels/design", "de.sign", "bare", "dir-file", "nowhere"}) {
    auto found = existing_channel_dir(root, id);
    ASSERT_FALSE(found) << id;
    EXPECT_EQ(found.error(), kNoChannelWithThatId) << id;
  }
  auto half = existing_channel_dir(root, "half");
  ASSERT_FALSE(half);
  EXPECT_EQ(half.error().rfind("could not read or write the bot's folder: missing field `name`", 0), 0u)
      << half.error();

  // A channel.json reached through a link counts.
  fs::create_directories(root / "linked");
  fs::create_symlink(root / "design" / "channel.json", root / "linked" / "channel.json");
  auto linked = existing_channel_dir(root, "linked");
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(linked->settings.name, "Design");
  // The folder is the one the id names, not the one the link points into.
  EXPECT_EQ(linked->folder, root / "linked");
}

TEST_F(Channels, UpdatingMembersKeepsTheNameAndWritesOnlyACheckedList) {
  make("Design", {"a"});
  // Adds a field the store does not know. The exact comparison after the update shows that the
  // file is written anew from name and members, so extra is gone.
  write_file(root / "design" / "channel.json", "{\"name\": \"Design\", \"members\": [\"a\"], \"extra\": 1}");

  auto changed = update_members(root, bots, "design", {"c", "b", "c"});
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(changed->id, "design");
  EXPECT_EQ(changed->name, "Design");
  EXPECT_EQ(changed->members, (std::vector<std::string>{"c", "b"}));
  const std::string written = "{\n  \"name\": \"Design\",\n  \"members\": [\n    \"c\",\n    \"b\"\n  ]\n}";
  EXPECT_EQ(read_file(root / "design" / "channel.json"), written);

  // One unknown bot refuses the whole list, although a is valid, and the file keeps its last
  // content.
  auto unknown = update_members(root, bots, "design", {"a", "ghost"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "there is no bot with that id");
  EXPECT_EQ(read_file(root / "design" / "channel.json"), written);

  auto upper = update_members(root, bots, "Design", {"a"});
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error(), kNoChannelWithThatId);

  auto emptied = update_members(root, bots, "design", {});
  ASSERT_TRUE(emptied) << emptied.error();
  EXPECT_TRUE(emptied->members.empty());
  EXPECT_EQ(read_file(root / "design" / "channel.json"), "{\n  \"name\": \"Design\",\n  \"members\": []\n}");
}

TEST_F(Channels, DeletingRemovesTheWholeFolderButNothingALinkInsideLeadsTo) {
  make("Design", {"a"});
  write_file(root / "design" / "conversation.sqlite3", "db");
  const fs::path outside = make_temp_dir("outside");
  write_file(outside / "keep.txt", "keep");
  // Removal has to delete the link itself and not walk through it, or keep.txt outside the channel
  // would go too.
  fs::create_directory_symlink(outside, root / "design" / "link");

  ASSERT_TRUE(delete_channel(root, "design"));
  EXPECT_FALSE(fs::exists(root / "design"));
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
  // A channel refers to its members by id, so deleting it leaves the bot's own folder alone.
  EXPECT_TRUE(fs::exists(bots / "a" / "bot.json"));

  auto again = delete_channel(root, "design");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kNoChannelWithThatId);
  // The id is free again.
  EXPECT_EQ(make("design").id, "design");
}

}  // namespace
}  // namespace tarn::bots::channel
