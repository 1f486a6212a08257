/*
 * Runs the bot folder functions against real temporary directories and checks what they leave on
 * disk: file text, permission bits and links, along with the exact error sentences. Each test
 * makes its own root, so none relies on bots made by another. Tests of creation, details and
 * deletion start from create_bot_folder with a small valid form, while tests of lookup and listing
 * write bot.json by hand so they can plant contents and folder names that creation would not
 * produce. For a refused form or policy, the root must also stay empty.
 */
#include "bots/store/bot_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bots/store/bot_delete_impact.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
using test_support::make_temp_dir;
using test_support::read_file;
using test_support::write_file;

// Only the name varies. The fourth value is the model and the last the team, both left unset, so a
// test that uses this form can be refused only for its name, its root or its policy.
NewBot form(std::string name) { return NewBot{std::move(name), "sky", "claude", std::nullopt, "Help me.", std::nullopt}; }

// Uses lstat so that a link would report its own mode and not its target's. The mask drops the
// file type and keeps the permission, set-id and sticky bits. If lstat fails, the test is marked
// failed and the zeroed struct gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Keeps the order of the list, so comparing the result also checks the sorting.
std::vector<std::string> ids_of(const std::vector<BotSummary>& bots) {
  std::vector<std::string> ids;
  for (const BotSummary& bot : bots) ids.push_back(bot.id);
  return ids;
}

TEST(BotFolder, CreatingTheSameNameTakesTheNextFreeFolderAndWritesPrivateFiles) {
  const fs::path root = make_temp_dir() / "home" / "bots";  // missing: the first creation makes it
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    // The spaces around the name must be trimmed before both the stored name and the slug are
    // made, giving "Ana" and "ana".
    auto made = create_bot_folder(root, form("  Ana "));
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->name, "Ana");
    ids.push_back(made->id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"ana", "ana-2", "ana-3"}));
  for (const std::string& id : ids) {
    const fs::path folder = root / id;
    // Compared as a whole string, so key order, indentation, the null for an unset model or team
    // and the lack of a final newline are all pinned. All three bots have the same text because
    // the number goes into the folder name, not the display name.
    EXPECT_EQ(read_file(folder / "bot.json"),
              "{\n  \"name\": \"Ana\",\n  \"color\": \"sky\",\n  \"provider\": \"claude\",\n  \"model\": null,\n"
              "  \"approvalMode\": \"ask\",\n  \"team\": null,\n  \"projects\": [],\n  \"commands\": []\n}");
    EXPECT_EQ(read_file(folder / "INSTRUCTIONS.md"), "Help me.");
    EXPECT_EQ(mode_of(folder / "bot.json"), 0600);
    EXPECT_EQ(mode_of(folder / "INSTRUCTIONS.md"), 0600);
    // The folder itself must be closed to group and others too, not only the two files in it.
    EXPECT_EQ(mode_of(folder), 0700);
  }
}

TEST(BotFolder, NoFreeFolderAfterTheLastNumberAndRefusedFormsMakeNothing) {
  const fs::path root = make_temp_dir();
  fs::create_directory(root / "ana");
  // Together with the plain "ana" this takes all 999 names; numbering starts at 2, so there is no
  // "ana-1". The folders are empty, which shows that a folder without bot.json still blocks its
  // name even though it is not a bot.
  for (int n = 2; n <= 999; ++n) fs::create_directory(root / ("ana-" + std::to_string(n)));
  auto full = create_bot_folder(root, form("Ana"));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "could not read or write the bot's folder: no free folder name for this bot");

  const fs::path empty = make_temp_dir();
  // Lengths sit one past each limit: 41 for the name, 25 for the team, 257 for the model. "?!" is
  // short enough but has no letter or digit to make a slug from. "Claude" shows that providers are
  // matched by case. The form with both a long team and a long model expects the team's sentence,
  // which pins the order of those two checks.
  const struct {
    NewBot bot;
    const char* refusal;
  } cases[] = {
      {form("?!"), "the bot name needs 1 to 40 characters, with letters or digits"},
      {form(std::string(41, 'a')), "the bot name needs 1 to 40 characters, with letters or digits"},
      {{"Ana", "pink", "claude", std::nullopt, "Hi", std::nullopt}, "that colour is not one Tarn offers"},
      {{"Ana", "sky", "Claude", std::nullopt, "Hi", std::nullopt}, "that provider is not one Tarn knows"},
      {{"Ana", "sky", "claude", std::nullopt, "   ", std::nullopt}, "the instructions need 1 to 8000 characters"},
      {{"Ana", "sky", "claude", std::string(257, 'm'), "Hi", std::string(25, 't')},
       "the team name is longer than 24 characters"},
      {{"Ana", "sky", "claude", std::string(257, 'm'), "Hi", std::nullopt},
       "the model name is longer than 256 characters"},
  };
  for (const auto& c : cases) {
    auto made = create_bot_folder(empty, c.bot);
    ASSERT_FALSE(made) << c.refusal;
    EXPECT_EQ(made.error(), c.refusal);
  }
  // A single root serves all the refused forms, so one folder left by any of them fails here.
  EXPECT_TRUE(fs::is_empty(empty));
}

TEST(BotFolder, APolicyThatCannotBeResetLeavesNoFolder) {
  const fs::path root = make_temp_dir();
  std::vector<std::string> reset;
  // Records each id it is asked about before refusing, which shows that the folder name was
  // already chosen when the policy was called. The removal callback is null, so creation must cope
  // without one.
  const NewBotPolicy refusing{[&](std::string_view id) -> std::expected<void, std::string> {
                                reset.emplace_back(id);
                                return std::unexpected("the policy file is too large");
                              },
                              nullptr};
  auto made = create_bot_folder(root, form("Ana"), refusing);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "could not read or write the bot's folder: the policy file is too large");
  EXPECT_EQ(reset, std::vector<std::string>{"ana"});
  // The claimed folder must be gone again. Otherwise the second attempt below would get "ana-2" in
  // place of "ana".
  EXPECT_TRUE(fs::is_empty(root));
  const NewBotPolicy accepting{[&](std::string_view id) -> std::expected<void, std::string> {
                                 reset.emplace_back(id);
                                 return {};
                               },
                               nullptr};
  ASSERT_TRUE(create_bot_folder(root, form("Ana"), accepting));
  EXPECT_EQ(reset, (std::vector<std::string>{"ana", "ana"}));
  EXPECT_TRUE(existing_bot_dir(root, "ana"));
}

TEST(BotFolder, SlugsOfDisplayNames) {
  // Non-ASCII letters count as separators, not as letters to be simplified. In "  Olá, mundo!" the
  // á, the comma and the space form one run and give a single dash, while the outer spaces and the
  // "!" vanish: "ol-mundo". The last name has 43 characters, and the cut at 40 keeps three full
  // groups with their dashes (33) plus "abcdefg" (7).
  const struct {
    const char* name;
    const char* slug;
  } cases[] = {
      {"Minha Bot 2", "minha-bot-2"},
      {"  Olá, mundo!", "ol-mundo"},
      {"Rosa", "rosa"},
      {"Ação", "a-o"},
      {"?!", ""},
      {"abcdefghij abcdefghij abcdefghij abcdefghij", "abcdefghij-abcdefghij-abcdefghij-abcdefg"},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_slug(c.name), c.slug) << c.name;
}

TEST(BotFolder, OnlyValidIdsWithARegularBotJsonResolve) {
  const fs::path root = make_temp_dir();
  write_file(root / "ana" / "bot.json", "{}");
  fs::create_directories(root / "nojson");
  // Here bot.json exists but is a directory, so a check for mere existence would wrongly accept
  // it.
  fs::create_directories(root / "dirjson" / "bot.json");
  // This folder does hold a regular bot.json, so only the rule on ids can refuse it.
  write_file(root / "Upper" / "bot.json", "{}");
  write_file(root / "elsewhere.json", "{}");
  fs::create_directories(root / "linked");
  fs::create_symlink(root / "elsewhere.json", root / "linked" / "bot.json");
  EXPECT_EQ(existing_bot_dir(root, "ana"), root / "ana");
  EXPECT_EQ(existing_bot_dir(root, "linked"), root / "linked");
  // 65 letters is one over the limit. The empty id, "a/b" and ".." would lead to the root itself,
  // below a bot folder or above the root if they were joined to the path unchecked.
  for (const std::string& id : {std::string(65, 'a'), std::string("Upper"), std::string(), std::string("a/b"),
                               std::string(".."), std::string("nojson"), std::string("dirjson")}) {
    auto found = existing_bot_dir(root, id);
    ASSERT_FALSE(found) << id;
    EXPECT_EQ(found.error(), kNoBotWithThatId) << id;
  }
}

TEST(BotFolder, TheListIsOrderedByNameBytesThenIdAndSkipsWhatIsNoBot) {
  const fs::path root = make_temp_dir();
  EXPECT_EQ(list_bots(root / "missing"), std::vector<BotSummary>{});
  write_file(root / "b1" / "bot.json", R"({"name": "bob"})");
  write_file(root / "a2" / "bot.json", R"({"name": "ana"})");
  write_file(root / "z9" / "bot.json", R"({"name": "Ana"})");
  write_file(root / "a1" / "bot.json", R"({"name": "Ana"})");
  write_file(root / "blank" / "bot.json", R"({"name": "   "})");
  write_file(root / "empty" / "bot.json", "{}");
  write_file(root / "broken" / "bot.json", "{");
  write_file(root / "Caps" / "bot.json", "{}");
  fs::create_directories(root / "half");
  write_file(root / "file", "{}");
  auto bots = list_bots(root);
  ASSERT_TRUE(bots) << bots.error();
  // Uppercase bytes sort before lowercase ones, so the names run Ana, Ana, Lia, ana, blank, bob.
  // The two called Ana are ordered by id, "a1" before "z9". The broken file, the uppercase id, the
  // folder without bot.json and the plain file are left out without failing the whole list.
  EXPECT_EQ(ids_of(*bots), (std::vector<std::string>{"a1", "z9", "empty", "a2", "blank", "b1"}));
  // An empty object is a valid bot: the missing name, colour and provider come from the defaults.
  EXPECT_EQ((*bots)[2], (BotSummary{"empty", "Lia", "rose", "claude", std::nullopt, std::nullopt}));
  EXPECT_EQ((*bots)[4].name, "blank");
  // A bot whose file is broken is hidden from the list but still resolves.
  EXPECT_TRUE(existing_bot_dir(root, "broken"));
  auto broken = read_bot_instructions(root, "broken");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(),
            "could not read or write the bot's folder: EOF while parsing an object at line 1 column 1");
}

TEST(BotFolder, DeletingRemovesTheFolderButNeverWhatALinkInsideLeadsTo) {
  const fs::path home = make_temp_dir();
  const fs::path root = home / "bots";
  auto made = create_bot_folder(root, form("Ana"));
  ASSERT_TRUE(made) << made.error();
  const fs::path outside = home / "outside";
  write_file(outside / "keep.txt", "mine");
  write_file(home / "note.txt", "also mine");
  write_file(root / "ana" / "threads" / "t1" / "thread.json", "{}");
  // One link leads to a directory and the next to a file, since a recursive removal could go wrong
  // on either kind.
  fs::create_directory_symlink(outside, root / "ana" / "threads" / "t1" / "link");
  fs::create_symlink(home / "note.txt", root / "ana" / "note-link");

  // The confirmation asks first; asking changes nothing on disk.
  const DeleteImpact impact =
      delete_impact("ana", {{"m1", "lead", "ana", std::nullopt}, {"m2", "writer", std::nullopt, "m1"}}, 1);
  EXPECT_EQ(impact, (DeleteImpact{{{"lead", 1}, {"writer", 0}}, 1}));
  EXPECT_TRUE(existing_bot_dir(root, "ana"));

  write_file(root / ".engine-work" / "ana" / "t1" / "note.txt", "engine");
  write_file(root / ".engine-work" / "bea" / "t1" / "note.txt", "another bot's");
  ASSERT_TRUE(delete_bot_folder(root, "ana"));
  // symlink_status looks at the entry itself; a plain exists would follow a link and report a
  // dangling one as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "ana")));
  EXPECT_FALSE(fs::exists(root / ".engine-work" / "ana")) << "its engine's folder goes with it";
  EXPECT_EQ(read_file(root / ".engine-work" / "bea" / "t1" / "note.txt"), "another bot's");
  EXPECT_EQ(read_file(outside / "keep.txt"), "mine");
  EXPECT_EQ(read_file(home / "note.txt"), "also mine");
  auto again = delete_bot_folder(root, "ana");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kNoBotWithThatId);

  // A bot folder that is itself a link loses the link, not its target.
  write_file(home / "real" / "bot.json", "{}");
  // The id resolves because bot.json is found through the link, so deletion gets as far as
  // choosing between unlinking and emptying the target.
  fs::create_directory_symlink(home / "real", root / "linked");
  ASSERT_TRUE(delete_bot_folder(root, "linked"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "linked")));
  EXPECT_EQ(read_file(home / "real" / "bot.json"), "{}");
}

TEST(BotFolder, DetailsAndInstructions) {
  const fs::path root = make_temp_dir();
  auto made = create_bot_folder(root, form("Ana"));
  ASSERT_TRUE(made);
  auto detail = write_instructions(root, "ana", "  Be brief.\n");
  ASSERT_TRUE(detail) << detail.error();
  EXPECT_EQ(*detail, (BotDetail{"ana", "Ana", std::nullopt, "sky", "claude", std::nullopt, "Be brief.",
                                (root / "ana").string(), std::nullopt}));
  // Replacing the file must not loosen the mode it was created with.
  EXPECT_EQ(mode_of(root / "ana" / "INSTRUCTIONS.md"), 0600);
  auto blank = write_instructions(root, "ana", " \n ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "the instructions need 1 to 8000 characters");
  EXPECT_EQ(write_instructions(root, "nobody", "Hi").error(), kNoBotWithThatId);
  // The bot still has its bot.json, so it counts as existing, but the details need both files.
  fs::remove(root / "ana" / "INSTRUCTIONS.md");
  EXPECT_FALSE(read_bot_instructions(root, "ana"));
}

TEST(BotFolder, EnsuringAFolderWritesOnlyWhatIsMissing) {
  const fs::path root = make_temp_dir();
  EXPECT_EQ(ensure_bot_folder(root, "Bad").error(), "invalid bot id");
  auto fresh = ensure_bot_folder(root, "lia");
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(read_file(*fresh / "INSTRUCTIONS.md"), std::string(kDefaultInstructions));
  EXPECT_EQ(read_file(*fresh / "bot.json"), bot_json_text(default_bot_config()));
  // From here one file is present and the other missing, which shows that each is judged alone:
  // the edited bot.json survives while the instructions are written again.
  write_file(*fresh / "bot.json", R"({"name": "Mine"})");
  fs::remove(*fresh / "INSTRUCTIONS.md");
  ASSERT_TRUE(ensure_bot_folder(root, "lia"));
  EXPECT_EQ(read_file(*fresh / "bot.json"), R"({"name": "Mine"})");
  EXPECT_EQ(read_file(*fresh / "INSTRUCTIONS.md"), std::string(kDefaultInstructions));
}

}  // namespace
}  // namespace tarn::bots
