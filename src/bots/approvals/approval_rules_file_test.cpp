/*
 * Exercises the rules file through real files in temporary folders: the exact text that is
 * written, the forms that are read or refused, and what stays untouched when a change fails.
 * Expected texts are compared byte for byte, so a change of spacing, order or wording shows up
 * here. The check of tool names is tested apart from the file, with the full refusal sentences.
 */
#include "bots/approvals/approval_rules_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_env.hpp"

namespace tarn::bots::approvals {
namespace {

namespace fs = std::filesystem;
using test_support::make_temp_dir;
using test_support::read_file;
using test_support::write_file;

StoredRule all() { return StoredRule{.mode = RuleMode::All, .tools = {}}; }
StoredRule tools(std::set<std::string> names) { return StoredRule{.mode = RuleMode::Tools, .tools = std::move(names)}; }

// Makes the distinct valid names t0, t1 and so on, for building lists just at or above the limit
// of 64.
std::vector<std::string> numbered(std::size_t n) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < n; ++i) names.push_back("t" + std::to_string(i));
  return names;
}

TEST(ApprovalRulesFile, WritesCompactAndSortedWhateverTheOrderOfChanges) {
  const fs::path home = make_temp_dir("rules");
  // The folder "nested" is not made here, so the first save has to create it.
  ApprovalRules rules(home / "nested" / std::string(kRulesFileName));
  EXPECT_EQ(rules.rules_of("zed").value(), BotRules{}) << "no file: no rules";
  ASSERT_TRUE(rules.write_rule("zed", "web", all()));
  ASSERT_TRUE(rules.write_rule("ana", "zz", tools({"b", "a"})));
  ASSERT_TRUE(rules.write_rule("ana", "docs", all()));
  // A second rule for the same server replaces the first: the text below shows the list with "run"
  // and no trace of "all".
  ASSERT_TRUE(rules.write_rule("zed", "web", tools({"run"})));
  ASSERT_TRUE(rules.write_rule("old", "x", all()));
  // Removes the last rule of "old", so the bot itself must be gone from the text. The next line
  // removes a rule that was never set, which has to succeed without leaving an entry.
  ASSERT_TRUE(rules.write_rule("old", "x", std::nullopt));
  ASSERT_TRUE(rules.write_rule("ana", "never", std::nullopt));
  EXPECT_EQ(read_file(rules.file()), R"({"ana":{"docs":"all","zz":["a","b"]},"zed":{"web":["run"]}})");
  struct stat info {};
  ASSERT_EQ(::stat(rules.file().c_str(), &info), 0);
  // The file must be readable and writable by its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(rules.rules_of("ana").value(), (BotRules{{"docs", all()}, {"zz", tools({"a", "b"})}}));
}

TEST(ApprovalRulesFile, ReadsEveryRuleFormAndRefusesAnyOtherValue) {
  const fs::path file = make_temp_dir("rules") / std::string(kRulesFileName);
  const std::string names64 = [] {
    std::string list;
    for (const std::string& name : numbered(64)) list += (list.empty() ? "\"" : ",\"") + name + "\"";
    return list;
  }();
  // Covers the three accepted forms, with "z" repeating a name to show that duplicates merge and
  // "w" holding exactly 64 names to sit on the limit.
  write_file(file, R"({"b":{"x":"all","y":[],"z":["q","p","q","q"],"w":[)" + names64 + "]}}");
  auto read = read_rules(file);
  ASSERT_TRUE(read) << read.error();
  const BotRules& bot = read->at("b");
  EXPECT_EQ(bot.at("x"), all());
  EXPECT_FALSE(bot.contains("y")) << "an empty list is no rule";
  EXPECT_EQ(bot.at("z"), tools({"p", "q"}));
  EXPECT_EQ(bot.at("w").tools.size(), 64u);

  // Each text has one thing wrong: an unknown word, a value of the wrong type, a name with a
  // space, a bot or file that is not an object, text cut short, or a 65th name.
  for (const std::string& text :
       {std::string(R"({"b":{"x":"none"}})"), std::string(R"({"b":{"x":true}})"), std::string(R"({"b":{"x":null}})"),
        std::string(R"({"b":{"x":{}}})"), std::string(R"({"b":{"x":[1]}})"), std::string(R"({"b":{"x":["a b"]}})"),
        std::string(R"({"b":"all"})"), std::string("[]"), std::string("{"),
        R"({"b":{"x":[)" + names64 + R"(,"t64"]}})"}) {
    write_file(file, text);
    auto broken = read_rules(file);
    ASSERT_FALSE(broken) << text;
    EXPECT_EQ(broken.error(), kRulesFileBroken) << text;
  }
}

// The two refusals are checked by what is on disk afterwards, not by the error alone.
TEST(ApprovalRulesFile, NeverOverwritesABrokenFileOrALink) {
  const fs::path home = make_temp_dir("rules");
  ApprovalRules rules(home / std::string(kRulesFileName));
  // The bad value belongs to the same server that is then set, so even a change that would replace
  // it must not repair the file.
  write_file(rules.file(), R"({"b":{"x":"none"}})");
  auto refused = rules.write_rule("b", "x", all());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kRulesFileBroken);
  EXPECT_EQ(read_file(rules.file()), R"({"b":{"x":"none"}})");

  fs::remove(rules.file());
  // The target holds valid rules, so reading through the link would succeed and the error below
  // proves that it was not followed.
  write_file(home / "elsewhere.json", R"({"b":{"x":"all"}})");
  fs::create_symlink(home / "elsewhere.json", rules.file());
  EXPECT_EQ(rules.rules_of("b").error(), kRulesFileBroken) << "a link is not followed";
  EXPECT_EQ(rules.write_rule("b", "y", all()).error(), kRulesFileBroken);
  // The link must still be there and its target unchanged: a save may neither replace the one nor
  // write through to the other.
  EXPECT_TRUE(fs::is_symlink(rules.file()));
  EXPECT_EQ(read_file(home / "elsewhere.json"), R"({"b":{"x":"all"}})");
}

TEST(ApprovalRulesFile, ReportsAFailedSaveWithTheSystemsReason) {
  const fs::path home = make_temp_dir("rules");
  // A plain file stands where the parent folder should be. The read has to treat this as no rules
  // file, so that the failure comes from the save and carries its prefix.
  write_file(home / "plain", "");
  ApprovalRules rules(home / "plain" / std::string(kRulesFileName));
  auto failed = rules.write_rule("b", "x", all());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("could not save the approval rules: ")) << failed.error();
}

TEST(ApprovalRuleTools, ChecksTheNamesOfAToolsRule) {
  struct Case {
    std::vector<std::string> names;
    std::string refusal;
  };
  // The names are quoted back unchanged, including the two-byte letter, the 129-character name and
  // the empty one.
  const std::string bad_tail = " is not a tool name: use letters, digits, dashes, underscores and dots, up to 128 characters";
  const std::vector<Case> cases = {
      {{}, "a tool rule names at least one tool"},
      {{"ok", "a b"}, "\"a b\"" + bad_tail},
      {{"a/b"}, "\"a/b\"" + bad_tail},
      {{"caf\xc3\xa9"}, "\"caf\xc3\xa9\"" + bad_tail},
      {{std::string(129, 'x')}, "\"" + std::string(129, 'x') + "\"" + bad_tail},
      {{""}, "\"\"" + bad_tail},
      {numbered(65), "a tool rule names at most 64 tools"},
  };
  for (const Case& c : cases) {
    auto checked = checked_tool_names(c.names);
    ASSERT_FALSE(checked) << c.refusal;
    EXPECT_EQ(checked.error(), c.refusal);
  }
  EXPECT_EQ(checked_tool_names({"b", "a", "b"}).value(), (std::set<std::string>{"a", "b"}));
  // Starts with 64 names, adds a repeated "t0" and one of 128 characters, and drops "t1": 65
  // entries but 64 distinct names. This passes only if duplicates are merged before counting and
  // 128 characters is still allowed.
  auto at_most = numbered(64);
  at_most.push_back("t0");
  at_most.push_back(std::string(128, 'x'));
  at_most.erase(at_most.begin() + 1);
  EXPECT_EQ(checked_tool_names(at_most).value().size(), 64u);
}

}  // namespace
}  // namespace tarn::bots::approvals
