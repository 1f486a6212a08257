/*
 * Tests the settings checks from the single row up to whole documents, then the reading and
 * writing of AppConfig that those checks build on. The early tests feed JSON texts through
 * normalize_value and check_value, the pair that both procedures also use. The middle ones run
 * merge_file_over_defaults and check_changed_record and compare complete issue lists, so order and
 * repeats matter as well as wording. The last ones pin the full JSON form of the defaults and the
 * messages the reader gives for input that does not fit.
 */
#include "config/config_validation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace tarn::config {
namespace {
namespace json = tarn_core::json;

// The result is unwrapped without a test, so the texts given here must be valid JSON; a bad value
// for a setting still has to parse.
json::Value parse(std::string_view text) { return json::parse(text).value(); }

// Finds a row by key, so that the tests do not depend on positions in the table. An unknown key is
// recorded as a failure but does not stop the test, and the first row is returned because a
// reference is needed; mismatches that follow come from that wrong row.
const CheckRow& row(std::string_view key) {
  for (const CheckRow& r : check_rows()) {
    if (r.key == key) return r;
  }
  ADD_FAILURE() << "no row " << key;
  return check_rows()[0];
}

// Pins the first key, the last key and two positions between them. A row added or removed before
// index 15 shifts both middle positions, and one between 16 and 25 shifts only the second.
TEST(ConfigValidation, RowsCoverEveryLeafInTheirOrder) {
  std::vector<std::string_view> keys;
  for (const CheckRow& r : check_rows()) keys.push_back(r.key);
  EXPECT_EQ(keys.front(), "terminal.fontFamily");
  EXPECT_EQ(keys[15], "agents.launchArguments");
  EXPECT_EQ(keys[25], "browser.allowedSites");
  EXPECT_EQ(keys.back(), "orchestration.releaseFinishedWorkers");
  // Every row addresses a member of the full form of the defaults.
  const json::Value defaults = to_full_value(AppConfig{});
  // A default of null, such as terminal.shell, still counts as present, because value_at then
  // returns a pointer to that null. Only a key that the full form lacks fails here.
  for (std::string_view key : keys) EXPECT_NE(value_at(defaults, key), nullptr) << key;
}

struct Case {
  std::string_view key;
  std::string_view value;  // JSON text
  std::string_view message;  // empty: accepted
};

// Each case goes through tidying and then checking, in the order the real callers use. Some
// results depend on that: a shell path with a line end at its end is accepted, and so is " a-b.c "
// as a site.
TEST(ConfigValidation, EachRowAcceptsGoodValuesAndWordsBadOnes) {
  // Several cases sit on or next to a limit: font sizes 8 and 32 pass, scrollback 100000 is the
  // last allowed value and 100001 fails. 14.0 and 1e1 are refused although their values are whole
  // and in range, because the number must be written as an integer. Choices are matched by exact
  // case, so "Visual" fails where "visual" is the name.
  const Case cases[] = {
      {"terminal.fontFamily", R"("Fira Code, monospace")", ""},
      {"terminal.fontFamily", R"("a; b")", "use a comma-separated list of font names, like in CSS"},
      {"terminal.fontFamily", R"("a {")", "use a comma-separated list of font names, like in CSS"},
      {"terminal.fontFamily", "5", "must be text"},
      {"terminal.shell", R"("/usr/bin/my shell")", ""},
      {"terminal.shell", R"("/bin/zsh\n")", ""},
      {"terminal.shell", R"("/bin/\tzsh")", "must be a single program path or name"},
      {"terminal.fontSize", "14", ""},
      {"terminal.fontSize", "8", ""},
      {"terminal.fontSize", "32", ""},
      {"terminal.fontSize", "300", "must be a whole number between 8 and 32"},
      {"terminal.fontSize", "14.0", "must be a whole number between 8 and 32"},
      {"terminal.fontSize", "1e1", "must be a whole number between 8 and 32"},
      {"terminal.fontSize", "-9", "must be a whole number between 8 and 32"},
      {"terminal.fontSize", R"("14")", "must be a whole number between 8 and 32"},
      {"terminal.scrollback", "0", ""},
      {"terminal.scrollback", "100001", "must be a whole number between 0 and 100000"},
      {"terminal.copyOnSelect", "true", ""},
      {"terminal.copyOnSelect", "1", "must be true or false"},
      {"terminal.ptyDaemon", R"("yes")", "must be true or false"},
      {"terminal.bell", R"("none")", ""},
      {"terminal.bell", R"("Visual")", "must be none or visual"},
      {"terminal.macOptionIsMeta", "false", ""},
      {"terminal.closeOnExit", "null", ""},
      {"terminal.confirmClose", "[]", "must be true or false"},
      {"terminal.colorScheme", R"("catppuccinFrappe")", ""},
      {"terminal.colorScheme", R"("SolarizedDark")", "must be one of the colour schemes the settings offer"},
      {"terminal.textColorScheme", R"({"nord": null})", "must be one of the colour schemes the settings offer"},
      {"terminal.sshSpoolMib", "1", ""},
      {"terminal.sshSpoolMib", "0", "must be a whole number between 1 and 16384"},
      {"worktrees.directory", R"("~/worktrees")", ""},
      {"worktrees.directory", R"("~")", ""},
      {"worktrees.directory", R"("/abs/path")", ""},
      {"worktrees.directory", R"("relative/path")", "must be an absolute path, or start with ~"},
      {"agents.launchMode", R"("yolo")", ""},
      {"agents.launchMode", R"("auto")", "must be manual or yolo"},
      {"notifications.onDone", "0", "must be true or false"},
      {"notifications.onNeedsYou", "true", ""},
      {"notifications.onUpdate", R"("false")", "must be true or false"},
      {"updates.checkAutomatically", "false", ""},
      {"bots.chatgpt.enabled", "{}", "must be true or false"},
      {"bots.decider.enabled", "true", ""},
      {"bots.memory.capture", "2", "must be true or false"},
      {"performance.enabled", "true", ""},
      {"browser.agentAccess", R"("readOnly")", ""},
      {"browser.agentAccess", R"("readonly")", "must be off, readOnly or full"},
      {"browser.allowedSites", R"(["example.com", "*.example.org", " a-b.c "])", ""},
      {"browser.allowedSites", R"(["-bad.com"])", "-bad.com is not a site name; use names like example.com"},
      {"browser.allowedSites", R"(["bad.com."])", "bad.com. is not a site name; use names like example.com"},
      {"browser.allowedSites", R"(["a b.com"])", "a b.com is not a site name; use names like example.com"},
      {"browser.allowedSites", R"(["*."])", "*. is not a site name; use names like example.com"},
      {"browser.allowedSites", R"(["ok.com", 5])", "must be a list of site names"},
      {"browser.allowedSites", R"("example.com")", "must be a list of site names"},
      {"browser.memoryLimitMib", "256", ""},
      {"browser.memoryLimitMib", "100", "must be a whole number between 256 and 1048576"},
      {"browser.memoryLimitMib", "\"2048\"", "must be a whole number between 256 and 1048576"},
      {"usage.visible", "true", ""},
      {"usage.providers", "[]", ""},
      {"usage.providers", R"(["codex", "claude", "codex"])", ""},
      {"usage.providers", R"(["opencode"])", "must list plan names such as claude and codex"},
      {"usage.providers", R"(["omp"])", "must list plan names such as claude and codex"},
      {"usage.showNames", "null", ""},
      {"usage.display", R"("remaining")", ""},
      {"usage.display", R"("left")", "must be used or remaining"},
      {"usage.layout", R"("detailed")", ""},
      {"usage.layout", R"("full")", "must be compact or detailed"},
      {"usage.warnAt", "1", ""},
      {"usage.warnAt", "0", "must be a whole number between 1 and 99"},
      {"usage.criticalAt", "100", ""},
      {"usage.criticalAt", "101", "must be a whole number between 2 and 100"},
      {"git.commitMessageAgent", R"("opencode")", ""},
      {"git.commitMessageAgent", R"("omp")", "must be auto, claude, codex or opencode"},
      {"git.commitMessageStyle", R"("custom")", ""},
      {"git.commitMessageStyle", R"("fancy")", "must be conventional, plain or custom"},
      {"git.commitMessageInstructions", R"("line one\nline two")", ""},
      {"git.commitMessageInstructions", R"("tab\there")", "must be plain text; line breaks are allowed"},
      {"git.commitMessageInstructions", R"("cr\rhere")", "must be plain text; line breaks are allowed"},
      {"orchestration.enabled", "true", ""},
      {"orchestration.releaseFinishedWorkers", R"("on")", "must be true or false"},
  };
  for (const Case& c : cases) {
    const CheckRow& r = row(c.key);
    // The home folder matters only to worktrees.directory, where "~" and "~/worktrees" become
    // absolute through it.
    auto message = check_value(r, normalize_value(r, parse(c.value)), "/home/u");
    if (c.message.empty()) {
      EXPECT_FALSE(message.has_value()) << c.key << " " << c.value << ": " << message.value_or("");
    } else {
      EXPECT_EQ(message.value_or("(accepted)"), c.message) << c.key << " " << c.value;
    }
  }
}

// Tests each length limit at its last accepted size and one step beyond. The values go straight to
// the checks without tidying, so what is counted is exactly what is built here.
TEST(ConfigValidation, LengthLimitsCountCharacters) {
  const CheckRow& instructions = row("git.commitMessageInstructions");
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "\xC3\xA9";  // 4000 characters, 8000 bytes
  EXPECT_FALSE(check_value(instructions, json::Value(text), "/h").has_value());
  // One more one-byte letter makes 4001 characters and fails, whereas the 8000 bytes before it
  // passed; a limit counted in bytes would have refused both.
  EXPECT_EQ(check_value(instructions, json::Value(text + "x"), "/h"), "must be at most 4000 characters");

  const CheckRow& sites = row("browser.allowedSites");
  // Fifty copies of one name: the limit is on entries, so repeats count like different names.
  json::Array fifty(50, json::Value("example.com"));
  EXPECT_FALSE(check_value(sites, json::Value(fifty), "/h").has_value());
  fifty.emplace_back("example.com");
  EXPECT_EQ(check_value(sites, json::Value(fifty), "/h"), "must list at most 50 sites");

  EXPECT_FALSE(check_launch_argument(json::Value(std::string(500, 'a'))).has_value());
  EXPECT_EQ(check_launch_argument(json::Value(std::string(501, 'a'))), "must be at most 500 characters");
  // The line break stands between two arguments, where trimming cannot reach it.
  EXPECT_EQ(check_launch_argument(json::Value("--a\n--b")), "must be one line of arguments");
  EXPECT_EQ(check_launch_argument(json::Value(3)), "must be text");
  // An empty argument text is allowed, and it is not the same as having no entry for the agent.
  EXPECT_FALSE(check_launch_argument(json::Value("")).has_value());
}

TEST(ConfigValidation, TidyingTrimsTextsAndLists) {
  EXPECT_EQ(normalize_value(row("terminal.shell"), parse(R"("  \u00a0 ")")), json::Value(nullptr));
  EXPECT_EQ(normalize_value(row("terminal.shell"), parse(R"(" /bin/sh\n")")), json::Value("/bin/sh"));
  EXPECT_EQ(normalize_value(row("usage.providers"), parse(R"(["codex", "codex", "claude"])")),
            parse(R"(["codex", "claude"])"));
  // The empty name is dropped, but the number 4 is kept, so that the check can still refuse the
  // list.
  EXPECT_EQ(normalize_value(row("browser.allowedSites"), parse(R"(["*.a.com", " b.com ", "", 4])")),
            parse(R"(["*.a.com", "b.com", 4])"));
}

// One document mixes good, bad, blank and unknown members to show that they do not affect each
// other. The bad ones are a font size out of range, two values where an object is needed, and an
// argument text with a line break.
TEST(ConfigValidation, MergeKeepsDefaultsForBadMembersAndReportsEachOnce) {
  auto merged = merge_file_over_defaults(parse(R"({
      "terminal": {"fontSize": 300, "shell": "   ", "bell": "none"},
      "usage": 5,
      "bots": {"chatgpt": true, "decider": {"enabled": true}, "memory": {"capture": false}},
      "agents": {"launchArguments": {"Claude": "  --fast  ", "nobody": "x", "CODEX": "a\nb"}},
      "editor": {"mine": true}
    })"),
                                         "/home/u");
  // The order is that of the table rows, not of the document, where usage comes before bots and
  // agents. "usage": 5 appears once although seven rows lie below it. The agent "nobody" and the
  // section "editor" give no issue at all.
  const std::vector<ConfigIssue> expected = {
      {"terminal.fontSize", "must be a whole number between 8 and 32"},
      {"agents.launchArguments.CODEX", "must be one line of arguments"},
      {"bots.chatgpt", "must be an object"},
      {"usage", "must be an object"},
  };
  EXPECT_EQ(merged.issues, expected);
  // 300 was refused, so the default of 13 stays.
  EXPECT_EQ(merged.config.terminal.font_size, 13);
  // A shell of blanks is tidied to null and counts as not set, which is why no issue is expected
  // for it.
  EXPECT_EQ(merged.config.terminal.shell, std::nullopt);
  EXPECT_EQ(merged.config.terminal.bell, BellStyle::None);
  EXPECT_TRUE(merged.config.bots.decider.enabled);
  EXPECT_FALSE(merged.config.bots.memory.capture);
  // The file spells the agent "Claude" and pads the text with blanks; the value arrives trimmed
  // under the lower-case name.
  EXPECT_EQ(merged.config.agents.launch_arguments.claude, "--fast");
  EXPECT_EQ(merged.config.agents.launch_arguments.codex, std::nullopt);
  EXPECT_EQ(merged.config.usage.warn_at, 75);
}

// Each of the two values is within its own range here, so only the comparison of the pair can
// fail.
TEST(ConfigValidation, ThresholdsMustBeOrdered) {
  auto merged = merge_file_over_defaults(parse(R"({"usage": {"warnAt": 95, "criticalAt": 90}})"), "/h");
  EXPECT_EQ(merged.issues,
            (std::vector<ConfigIssue>{{"usage.thresholds", "getting close must be lower than almost used up"}}));
  // Both thresholds return to their defaults, since after the failure neither value from the file
  // is used.
  EXPECT_EQ(merged.config.usage.warn_at, 75);
  EXPECT_EQ(merged.config.usage.critical_at, 90);

  // 0 fails its own row, so the default 75 stays and is below 90. That leaves one issue, with none
  // for the pair.
  auto low = merge_file_over_defaults(parse(R"({"usage": {"warnAt": 0}})"), "/h");
  EXPECT_EQ(low.issues, (std::vector<ConfigIssue>{{"usage.warnAt", "must be a whole number between 1 and 99"}}));

  // Valid JSON of the wrong shape is reported under an empty key, because no single setting is to
  // blame.
  auto top = merge_file_over_defaults(parse("[1]"), "/h");
  EXPECT_EQ(top.issues, (std::vector<ConfigIssue>{{"", "the top level must be a JSON object"}}));
}

// The record is filled with values that break the rules, which the config type itself lets
// through. It shows that bad values are listed while blank and padded texts are tidied without an
// issue.
TEST(ConfigValidation, ChangedRecordIsTidiedAndEveryIssueListed) {
  AppConfig config;
  config.terminal.font_size = 4;
  config.terminal.scrollback = 200000;
  config.terminal.shell = "   ";
  // Equal thresholds are an error too: 90 is in range for both, but warnAt has to be strictly
  // lower.
  config.usage.warn_at = 90;
  config.usage.critical_at = 90;
  config.agents.launch_arguments.codex = " --x ";
  auto checked = check_changed_record(config, "/h");
  const std::vector<ConfigIssue> expected = {
      {"terminal.fontSize", "must be a whole number between 8 and 32"},
      {"terminal.scrollback", "must be a whole number between 0 and 100000"},
      {"usage.thresholds", "getting close must be lower than almost used up"},
  };
  EXPECT_EQ(checked.issues, expected);
  // The tidied forms are looked for in the returned tree; the config passed in is const and keeps
  // its blanks.
  EXPECT_EQ(*value_at(checked.tree, "terminal.shell"), json::Value(nullptr));
  EXPECT_EQ(*value_at(checked.tree, "agents.launchArguments.codex"), json::Value("--x"));
}

TEST(ConfigValidation, SetOrRemoveKeepsOrderAndPrunesEmptyObjects) {
  // The object is copied out of the parsed value within this statement, before that temporary goes
  // away.
  json::Object document = *parse(R"({"editor": {}, "terminal": {"mine": 1, "fontSize": 14}, "usage": 5})").as_object();
  // terminal still holds "mine" after this removal, so it is not pruned.
  set_or_remove_at(document, "terminal.fontSize", std::nullopt);
  // usage holds a plain 5, which gives way to an object at the same place in the order.
  set_or_remove_at(document, "usage.warnAt", json::Value(60));
  // Neither bots nor memory exists yet, so both are created, with bots at the end of the document.
  set_or_remove_at(document, "bots.memory.capture", json::Value(false));
  EXPECT_EQ(json::write(json::Value(document)),
            R"({"editor":{},"terminal":{"mine":1},"usage":{"warnAt":60},"bots":{"memory":{"capture":false}}})");
  // Taking out capture empties memory and then bots, so the whole branch goes. The next call does
  // the same for terminal once its last member is gone. "editor" was empty from the start and
  // stays, because only objects on the removed path are pruned.
  set_or_remove_at(document, "bots.memory.capture", std::nullopt);
  set_or_remove_at(document, "terminal.mine", std::nullopt);
  EXPECT_EQ(json::write(json::Value(document)), R"({"editor":{},"usage":{"warnAt":60}})");
}

// The comparison is on text, so it pins the order of sections and members as well as their values,
// and that order is not the one of the table rows. Most settings without a value are written as
// null, but launchArguments is an empty object. The browser memory limit is asked from the same
// function at run time instead of being fixed in the text.
TEST(AppConfigRecord, FullFormOfTheDefaults) {
  EXPECT_EQ(to_full_json(AppConfig{}),
            R"({"terminal":{"fontFamily":null,"fontSize":13,"shell":null,"scrollback":5000,"copyOnSelect":false,)"
            R"("ptyDaemon":false,"bell":"visual","macOptionIsMeta":false,"closeOnExit":false,"confirmClose":false,)"
            R"("colorScheme":"default","textColorScheme":null,"sshSpoolMib":64},"worktrees":{"directory":null},)"
            R"("agents":{"launchMode":"manual","launchArguments":{}},"git":{"commitMessageAgent":"auto",)"
            R"("commitMessageStyle":"conventional","commitMessageInstructions":null},)"
            R"("orchestration":{"enabled":false,"releaseFinishedWorkers":false},)"
            R"("notifications":{"onDone":true,"onNeedsYou":true,"onUpdate":true},)"
            R"("browser":{"agentAccess":"full","allowedSites":[],"memoryLimitMib":)" +
                std::to_string(default_browser_memory_mib()) +
                R"(},"usage":{"visible":true,)"
            R"("providers":["claude","codex"],"showNames":true,"display":"used","layout":"compact","warnAt":75,)"
            R"("criticalAt":90},"updates":{"checkAutomatically":true},"bots":{"chatgpt":{"enabled":false},)"
            R"("decider":{"enabled":false},"memory":{"capture":true}},"performance":{"enabled":false}})");
}

// Takes a full tree through writing and reading, then damages copies of it one at a time to see
// the reader refuse them.
TEST(AppConfigRecord, FullFormReaderRefusesWhatDoesNotFit) {
  AppConfig config;
  // An empty text is a set value: it is written as "" below, while codex and opencode, which were
  // never set, do not appear. The members come out as claude then omp, although omp is assigned
  // first.
  config.agents.launch_arguments.omp = "";
  config.agents.launch_arguments.claude = "--a";
  config.usage.providers = {HarnessId::Codex, HarnessId::Claude};
  json::Value tree = to_full_value(config);
  EXPECT_EQ(json::write(*value_at(tree, "agents.launchArguments")), R"({"claude":"--a","omp":""})");
  auto back = read_full_form(tree);
  ASSERT_TRUE(back.has_value());
  // Both records are compared through their JSON text, which includes the order of the providers,
  // here the reverse of the default.
  EXPECT_EQ(to_full_json(*back), to_full_json(config));

  // One whole section and one single member: leaving out either is an error, as the reader does
  // not fill gaps with defaults. That is why the merge starts from a complete tree.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"performance", ""},
      {"terminal.fontSize", ""},
  };
  for (const auto& [key, unused] : refused) {
    // A fresh copy for each case keeps the damage of one from hiding the message of the next.
    json::Value copy = tree;
    set_or_remove_at(*copy.as_object(), key, std::nullopt);
    auto read = read_full_form(copy);
    ASSERT_FALSE(read.has_value()) << key;
    EXPECT_NE(read.error().message.find("missing field"), std::string::npos) << read.error().message;
  }
  const std::pair<std::string_view, std::string_view> bad_values[] = {
      {R"({"terminal": {"fontSize": 300}})", "invalid value"},
      {R"({"terminal": {"bell": "Visual"}})", "unknown variant `Visual`"},
      // The map is keyed by agent kind: another name is an unknown kind, not a field.
      {R"({"agents": {"launchArguments": {"nobody": ""}}})",
       "unknown variant `nobody`, expected one of `claude`, `codex`, `opencode`, `omp`"},
  };
  for (const auto& [bad, text] : bad_values) {
    json::Value copy = tree;
    // Kept in a variable because section, members and the loop below refer into it.
    const json::Value patch = parse(bad);
    // Only the first section of a patch is read, so each text may hold just one.
    const auto& [section, members] = *patch.as_object()->begin();
    for (const auto& [name, value] : *members.as_object()) {
      // Builds a dotted key such as "terminal.fontSize" from the two names and overwrites that
      // member, or adds it in the case of "nobody".
      set_or_remove_at(*copy.as_object(), section + "." + name, value);
    }
    auto read = read_full_form(copy);
    ASSERT_FALSE(read.has_value()) << bad;
    EXPECT_NE(read.error().message.find(text), std::string::npos) << read.error().message;
  }
  // A font size of 4 is below the row's minimum of 8 and still reads, so the reader does not stand
  // in for check_value; the range has to be checked apart from it.
  json::Value small = tree;
  set_or_remove_at(*small.as_object(), "terminal.fontSize", json::Value(4));
  EXPECT_TRUE(read_full_form(small).has_value());
}

// The reader's message for `text` read as a T, from a value or from text; empty when it reads.
template <typename T>
std::string value_error(std::string_view text) {
  // Works on a value that is already parsed, so the expected messages for it name no place in the
  // text.
  auto read = json::from_value<T>(parse(text));
  return read ? std::string() : read.error().message;
}
template <typename T>
std::string text_error(std::string_view text) {
  auto read = json::from_json<T>(text);
  return read ? std::string() : read.error().message;
}

TEST(AppConfigRecord, SectionsAndChoicesReadByTheirOwnRules) {
  // Holding a function pointer lets each row choose the type to read and the way to read it,
  // through one instance of the templates above.
  struct Row {
    std::string (*read)(std::string_view);
    std::string_view text;
    std::string_view message;  // empty: reads
  };
  // Unknown members such as "later" are ignored, and a missing directory reads because it may be
  // absent, while a missing required member is named in the message. A section also reads from an
  // array of its members in order, as [true] does, and a choice from an object with one null
  // member, as {"off":null} does. The columns are the lengths of the quoted texts: "ReadOnly" has
  // 8 letters and 2 quotes, which gives 10, and "Claude" gives 8.
  const Row rows[] = {
      {value_error<NotificationsConfig>, R"({"onDone":true,"onNeedsYou":true})", "missing field `onUpdate`"},
      {value_error<NotificationsConfig>, R"({"onDone":true,"onNeedsYou":false,"onUpdate":true,"later":[1,{}]})", ""},
      {value_error<NotificationsConfig>, R"({"onDone":1,"onNeedsYou":true,"onUpdate":true})",
       "invalid type: integer `1`, expected a boolean"},
      {value_error<WorktreesConfig>, R"({})", ""},
      {value_error<WorktreesConfig>, R"({"directory":null})", ""},
      {value_error<UpdatesConfig>, R"({"checkAutomatically":null})", "invalid type: null, expected a boolean"},
      {value_error<UpdatesConfig>, R"("on")", "invalid type: string \"on\", expected struct UpdatesConfig"},
      {value_error<BrowserConfig>, R"({"agentAccess":"readOnly","allowedSites":["example.com"],"memoryLimitMib":1024})",
       ""},
      {value_error<BrowserConfig>, R"({"agentAccess":"ReadOnly","allowedSites":[],"memoryLimitMib":1024})",
       "unknown variant `ReadOnly`, expected one of `off`, `readOnly`, `full`"},
      {value_error<BrowserConfig>, R"({"agentAccess":"full","memoryLimitMib":1024})", "missing field `allowedSites`"},
      {value_error<AgentBrowserAccess>, R"({"off":null})", ""},
      {value_error<AgentBrowserAccess>, R"(5)", "invalid type: integer `5`, expected string or map"},
      {text_error<AgentBrowserAccess>, R"("ReadOnly")",
       "unknown variant `ReadOnly`, expected one of `off`, `readOnly`, `full` at line 1 column 10"},
      {value_error<BotsConfig>, R"({"chatgpt":{"enabled":true},"decider":{"enabled":false}})", "missing field `memory`"},
      {value_error<BotsConfig>, R"({"chatgpt":{"enabled":true},"decider":{},"memory":{"capture":true}})",
       "missing field `enabled`"},
      {value_error<MemoryBotsConfig>, R"({"enabled":true})", "missing field `capture`"},
      {value_error<PerformanceConfig>, R"([true])", ""},
      {value_error<PerformanceConfig>, R"([])", "invalid length 0, expected struct PerformanceConfig with 1 element"},
      {value_error<UsageConfig>,
       R"({"visible":true,"providers":["codex"],"showNames":false,"display":"remaining","layout":"detailed",
           "warnAt":60,"criticalAt":80,"colour":"red"})",
       ""},
      {value_error<UsageConfig>, R"([true])", "invalid length 1, expected struct UsageConfig with 7 elements"},
      {value_error<UsageDisplay>, R"("left")", "unknown variant `left`, expected `used` or `remaining`"},
      {text_error<CommitMessageAgent>, R"("claude")", ""},
      {text_error<CommitMessageAgent>, R"("Claude")",
       "unknown variant `Claude`, expected one of `auto`, `claude`, `codex`, `opencode` at line 1 column 8"},
      {value_error<CommitMessageStyle>, R"("loose")",
       "unknown variant `loose`, expected one of `conventional`, `plain`, `custom`"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.read(row.text), row.message) << row.text;

  // The table only shows that {} reads; this shows that the absent directory ends up as no value.
  EXPECT_EQ(json::from_value<WorktreesConfig>(parse("{}"))->directory, std::nullopt);
}

}  // namespace
}  // namespace tarn::config
