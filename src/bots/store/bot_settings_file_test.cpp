/*
 * Drives the bot.json store through real files: merging the older lists, each setter, refusals,
 * the pattern limit and two threads changing one bot. Tests create a bot in a temporary root of
 * their own, change it through the public functions and read it back as a record or as raw text.
 * Records show that the values are right; raw text shows what a record hides, such as absent keys,
 * key order and a file left untouched.
 */
#include "bots/store/bot_settings_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bots/store/bot_folder.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
using test_support::make_temp_dir;
using test_support::read_file;
using test_support::write_file;

// root has its initializer, so it is set before the constructor body creates the bot in it. The
// check is EXPECT because gtest's ASSERT macros contain a return that does not compile in a
// constructor.
struct Bot {
  fs::path root = make_temp_dir();
  std::string id;
  Bot() {
    auto made = create_bot_folder(root, NewBot{"Ana", "sky", "claude", std::nullopt, "Help me.", std::nullopt});
    EXPECT_TRUE(made);
    id = made ? made->id : "";
  }
  fs::path file() const { return root / id / "bot.json"; }
  BotSettings settings() const {
    auto read = read_bot_json(root / id);
    EXPECT_TRUE(read) << (read ? "" : read.error());
    // ASSERT cannot be used in a function that returns a value, so after a failed read the test
    // goes on with a default record instead of dereferencing an error.
    return read ? *read : BotSettings{};
  }
};

TEST(BotSettingsFile, OlderProjectListsMergeIntoProjectsOnlyWithoutAProjectsMember) {
  // The first two cases fix order and duplicates: repos before workers, with the repeated b and A
  // kept once. The last two show that a projects member wins, even an empty one.
  const struct {
    const char* text;
    std::vector<std::string> project_ids;
  } cases[] = {
      {R"({"repos":[{"id":"a","name":"A"},{"id":"b","name":"B"}],"workers":[{"id":"b","name":"B"},{"id":"c","name":"C"}]})",
       {"a", "b", "c"}},
      {R"({"repos":[{"id":"A","name":"A"}],"workers":[{"id":"B","name":"B"},{"id":"A","name":"A2"}]})", {"A", "B"}},
      {R"({"projects":[],"repos":[{"id":"a","name":"A"}]})", {}},
      {R"({"projects":[{"id":"p","name":"P"}],"workers":[{"id":"w","name":"W"}]})", {"p"}},
  };
  for (const auto& c : cases) {
    auto read = parse_bot_json(c.text);
    ASSERT_TRUE(read) << c.text << ": " << (read ? "" : read.error());
    std::vector<std::string> ids;
    for (const Grant& g : read->projects) ids.push_back(g.id);
    EXPECT_EQ(ids, c.project_ids) << c.text;
  }
  // The first write keeps the merged projects and drops the older lists.
  Bot bot;
  // Names neither color nor provider, so "rose" and "claude" in the result are defaults filled in
  // on reading and then written out.
  write_file(bot.file(), R"({"name":"Ops","repos":[{"id":"A","name":"A"}],"workers":[{"id":"B","name":"B"}]})");
  // Any setter would do to migrate the lists, since a change writes the whole record.
  ASSERT_TRUE(set_approval_mode(bot.root, bot.id, ApprovalMode::Autonomous));
  // Comparing the whole text fixes the key order and the missing final newline. An unset model or
  // team is written as null, while title and the default project are left out.
  EXPECT_EQ(read_file(bot.file()),
            "{\n  \"name\": \"Ops\",\n  \"color\": \"rose\",\n  \"provider\": \"claude\",\n  \"model\": null,\n"
            "  \"approvalMode\": \"autonomous\",\n  \"team\": null,\n  \"projects\": [\n    {\n      \"id\": \"A\",\n"
            "      \"name\": \"A\"\n    },\n    {\n      \"id\": \"B\",\n      \"name\": \"B\"\n    }\n  ],\n"
            "  \"commands\": []\n}");
}

TEST(BotSettingsFile, EachOperationChangesOnlyItsKeys) {
  Bot bot;
  // p1 is not granted yet, and the default is accepted all the same.
  ASSERT_TRUE(set_default_project(bot.root, bot.id, "p1"));
  ASSERT_TRUE(add_bot_project(bot.root, bot.id, Grant{"p1", "One"}));
  // Same id with another name: the call succeeds without effect, which is why "One" is expected
  // below.
  ASSERT_TRUE(add_bot_project(bot.root, bot.id, Grant{"p1", "Again"}));
  ASSERT_TRUE(add_bot_project(bot.root, bot.id, Grant{"p2", "Two"}));
  // Blanks around the model go, and a team of nothing but blanks counts as none.
  auto setup = update_bot_setup(bot.root, bot.id, BotSetup{"chatgpt", "  gpt-x  ", "   "});
  ASSERT_TRUE(setup) << setup.error();
  EXPECT_EQ(setup->provider, "chatgpt");
  EXPECT_EQ(setup->model, "gpt-x");
  EXPECT_EQ(setup->team, std::nullopt);
  auto profile = update_bot_profile(bot.root, bot.id, BotProfile{" Bia ", " Keeps notes "});
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(profile->name, "Bia");
  EXPECT_EQ(profile->title, "Keeps notes");
  EXPECT_EQ(profile->id, bot.id);  // the folder keeps its first name
  EXPECT_EQ(set_approval_mode(bot.root, bot.id, ApprovalMode::Autonomous), ApprovalMode::Autonomous);

  // Comparing the full record catches a setter that disturbs another's members. "sky" comes from
  // the bot's creation, and no setter called here touches it.
  BotSettings expected = default_bot_config();
  expected.name = "Bia";
  expected.title = "Keeps notes";
  expected.color = "sky";
  expected.provider = "chatgpt";
  expected.model = "gpt-x";
  expected.approval_mode = ApprovalMode::Autonomous;
  expected.default_project_id = "p1";
  expected.projects = {{"p1", "One"}, {"p2", "Two"}};
  EXPECT_EQ(bot.settings(), expected);
  EXPECT_EQ(load_bot(bot.root, bot.id), expected.projects);

  ASSERT_TRUE(remove_bot_project(bot.root, bot.id, "p1"));
  ASSERT_TRUE(set_default_project(bot.root, bot.id, std::nullopt));
  auto cleared = update_bot_profile(bot.root, bot.id, BotProfile{"Bia", std::nullopt});
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->title, std::nullopt);
  const std::string text = read_file(bot.file());
  // Unset, these two vanish as keys, while an unset team stays as null. The search for "title"
  // covers the whole text, so no name stored in this bot may contain that word.
  EXPECT_EQ(text.find("defaultProjectId"), std::string::npos);
  EXPECT_EQ(text.find("title"), std::string::npos);
  EXPECT_NE(text.find("\"team\": null"), std::string::npos);
  EXPECT_EQ(bot.settings().projects, (std::vector<Grant>{{"p2", "Two"}}));
  struct stat info {};
  ASSERT_EQ(::stat(bot.file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
}

TEST(BotSettingsFile, RefusedValuesAndMissingBotsChangeNothing) {
  Bot bot;
  const std::string before = read_file(bot.file());
  // The calls run while the array is built, so all seven refusals have happened by the time the
  // file is compared with before. 257, 25 and 121 are each one over their limit, "Claude" fails on
  // its capital, and the last case shows that the name is checked before the bot is looked up.
  const struct {
    std::expected<BotDetail, std::string> result;
    const char* refusal;
  } cases[] = {
      {update_bot_setup(bot.root, bot.id, BotSetup{"Claude", std::nullopt, std::nullopt}),
       "that provider is not one Tarn knows"},
      {update_bot_setup(bot.root, bot.id, BotSetup{"grok", std::string(257, 'm'), std::nullopt}),
       "the model name is longer than 256 characters"},
      {update_bot_setup(bot.root, bot.id, BotSetup{"grok", std::nullopt, std::string(25, 't')}),
       "the team name is longer than 24 characters"},
      {update_bot_profile(bot.root, bot.id, BotProfile{"  ", std::nullopt}),
       "the bot name needs 1 to 40 characters, with letters or digits"},
      {update_bot_profile(bot.root, bot.id, BotProfile{"Ana", std::string(121, 't')}),
       "the title can be at most 120 characters"},
      {update_bot_profile(bot.root, "missing", BotProfile{"Ana", std::nullopt}), "there is no bot with that id"},
      {update_bot_profile(bot.root, "missing", BotProfile{"", std::nullopt}),
       "the bot name needs 1 to 40 characters, with letters or digits"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.refusal;
    EXPECT_EQ(c.result.error(), c.refusal);
  }
  EXPECT_EQ(read_file(bot.file()), before);
  // Exactly 256 and 24 characters still pass.
  auto limits = update_bot_setup(bot.root, bot.id, BotSetup{"grok", std::string(256, 'm'), std::string(24, 't')});
  EXPECT_TRUE(limits);

  // A change to a file that does not parse must end before the write, or a record of defaults
  // would replace the content.
  write_file(bot.file(), R"({"approvalMode": "Ask"})");
  auto broken = set_approval_mode(bot.root, bot.id, ApprovalMode::Autonomous);
  ASSERT_FALSE(broken);
  // Column 22 is the closing quote of "Ask": the key takes columns 2 to 15 and the value 18 to 22.
  EXPECT_EQ(broken.error(),
            "could not read or write the bot's folder: unknown variant `Ask`, expected `ask` or `autonomous` at line "
            "1 column 22");
  EXPECT_EQ(read_file(bot.file()), R"({"approvalMode": "Ask"})");
}

TEST(BotSettingsFile, CommandPatternsKeepTheFirstFifty) {
  Bot bot;
  std::vector<std::string> first;
  for (int i = 0; i < 49; ++i) first.push_back("tool" + std::to_string(i) + " *");
  EXPECT_EQ(add_command_patterns(bot.root, bot.id, first), false);
  // 49 stored patterns leave room for one. "tool0 *" is a repeat and takes no place, "git *"
  // becomes the 50th, and "npm *" and "make *" are cut, hence true.
  EXPECT_EQ(add_command_patterns(bot.root, bot.id, {"tool0 *", "git *", "npm *", "make *"}), true);
  std::vector<std::string> kept = first;
  kept.push_back("git *");
  EXPECT_EQ(bot.settings().commands, kept);
  ASSERT_TRUE(remove_command_pattern(bot.root, bot.id, "git *"));
  kept.pop_back();
  EXPECT_EQ(bot.settings().commands, kept);
}

TEST(BotSettingsFile, ChangesAtTheSameTimeAllSurvive) {
  Bot bot;
  // Below the limit of 50 patterns, so a missing one means a lost change and not the cut.
  constexpr int kEach = 20;
  // The two threads change different members of the same file. Without the shared lock, one could
  // write back a record it had read before the other's change.
  std::thread projects([&] {
    for (int i = 0; i < kEach; ++i) ASSERT_TRUE(add_bot_project(bot.root, bot.id, Grant{"p" + std::to_string(i), "P"}));
  });
  std::thread commands([&] {
    for (int i = 0; i < kEach; ++i) {
      ASSERT_TRUE(add_command_patterns(bot.root, bot.id, {"c" + std::to_string(i) + " *"}));
      // No other thread sets the mode, and the last round is i = 19, which is odd, so the mode
      // must end as Ask.
      ASSERT_TRUE(set_approval_mode(bot.root, bot.id, i % 2 == 0 ? ApprovalMode::Autonomous : ApprovalMode::Ask));
    }
  });
  projects.join();
  commands.join();
  const BotSettings settings = bot.settings();
  EXPECT_EQ(settings.projects.size(), static_cast<std::size_t>(kEach));
  EXPECT_EQ(settings.commands.size(), static_cast<std::size_t>(kEach));
  EXPECT_EQ(settings.approval_mode, ApprovalMode::Ask);
}

}  // namespace
}  // namespace tarn::bots
