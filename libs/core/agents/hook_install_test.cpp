// Install, repair, status and removal of Tarn's entries in real temporary
// agent configuration folders, against golden files.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "core/agents/codex_hooks.hpp"
#include "core/agents/hook_install.hpp"
#include "core/agents/json_hook_file.hpp"
#include "core/agents/skill_text.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "support/temp_env.hpp"

namespace tarn_core::agents {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using ::testing::HasSubstr;

// The relay path used unless a test passes another. No test creates a program there; only the text
// derived from the path matters.
constexpr const char* kRelay = "/opt/tarn/tarn-ide";

// Resolved in the source tree, so golden files rewritten by a test run show up as changes to the
// sources.
fs::path testdata(const std::string& name) { return test_support::source_dir() / "libs/core/agents/testdata/hooks" / name; }

// The search goes on behind the inserted text, which matters when the replacement contains the
// searched text: turning "ask" into {"*": "ask"} would otherwise never end. The searched text must
// not be empty.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  return text;
}

// Compares with a golden file; TARN_UPDATE_GOLDEN=1 rewrites it instead.
void expect_golden(const std::string& actual, const std::string& name) {
  // Only the variable's presence counts, not its value. The comparison below then reads back what
  // was just written and passes.
  if (std::getenv("TARN_UPDATE_GOLDEN")) write_file(testdata(name), actual);
  EXPECT_EQ(actual, read_file(testdata(name))) << "golden file " << name;
}

// A fresh home with the three configuration folders redirected into it, so tests do not touch the
// settings of whoever runs them. Members are initialised in declaration order, so each path has to
// stand before the ScopedEnv that takes its c_str().
struct Folders {
  fs::path home = test_support::make_temp_dir("home");
  fs::path claude = home / "claude-config";
  fs::path codex = home / "codex-home";
  fs::path opencode = home / "opencode-config";
  test_support::ScopedEnv claude_env{"CLAUDE_CONFIG_DIR", claude.c_str()};
  test_support::ScopedEnv codex_env{"CODEX_HOME", codex.c_str()};
  test_support::ScopedEnv opencode_env{"OPENCODE_CONFIG_DIR", opencode.c_str()};

  // Discovery runs anew on each call, so a test can change the environment first or ask for the
  // same folders with another relay. Passing nullopt stands for an executable that could not be
  // found.
  HookTargets targets(std::optional<std::string> relay = kRelay) const {
    return hook_targets::discover_hook_targets(home, home / ".tarn", relay);
  }
};

// New enough for PostToolUseFailure, StopFailure and SessionEnd, but older than the release used
// below for Interrupt. A fixed release keeps these tests independent of any installed Claude.
constexpr AgentVersion kClaude{2, 1, 300};

TEST(HookTargets, PathsCommandsAndQuoting) {
  Folders f;
  // The apostrophe in the path is the point: it would end a single-quoted shell word early.
  HookTargets t = hook_targets::discover_hook_targets(f.home, f.home / ".tarn", "/a'b/tarn-ide");
  EXPECT_EQ(t.claude.settings_path, f.claude / "settings.json");
  EXPECT_EQ(t.skills_folder(HarnessId::Claude), f.claude / "skills");
  EXPECT_EQ(t.skills_folder(HarnessId::Codex), f.home / ".agents/skills");
  EXPECT_EQ(t.opencode.status_plugin.path, f.opencode / "plugins/tarn-agent-status.js");
  EXPECT_EQ(t.omp.extension.path, f.home / ".omp/agent/extensions/tarn-agent-status.ts");
  // The quote is closed, an escaped apostrophe added and the quote opened again, so the shell sees
  // '/a'\''b/tarn-ide' as one word.
  EXPECT_EQ(*t.claude.command, "'/a'\\''b/tarn-ide' --agent-hook claude");
  // The permission rule is no shell text, so the path stands in it unquoted.
  EXPECT_EQ(*t.claude.rule, "Bash(/a'b/tarn-ide --cli *)");
  EXPECT_EQ(*t.codex.command, "'/a'\\''b/tarn-ide' --agent-hook codex");
  {
    // Without OPENCODE_CONFIG_DIR the folder comes from XDG_CONFIG_HOME plus "opencode". The inner
    // scope limits both changes to this check.
    test_support::ScopedEnv no_opencode("OPENCODE_CONFIG_DIR", nullptr);
    test_support::ScopedEnv xdg("XDG_CONFIG_HOME", "/x/config");
    EXPECT_EQ(f.targets().opencode_config, fs::path("/x/config/opencode/opencode.json"));
  }
}

TEST(HookTargets, WithoutRelayPathEveryInstallFailsAndEveryStatusIsAnError) {
  Folders f;
  HookTargets t = f.targets(std::nullopt);
  // Each harness has its own editor, so each has to report the missing executable by itself and
  // with the same words.
  for (HarnessId h : kHarnesses) {
    auto installed = hook_install::install_harness_hooks(t, h);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message(), "could not find the Tarn executable to write the hook command");
    // The status is Error even though nothing was ever installed in these folders.
    HookInstallStatus status = hook_install::harness_hook_status(t, h);
    EXPECT_EQ(status.state, HookInstallState::Error);
    EXPECT_EQ(status.detail, "could not find the Tarn executable to write the hook command");
  }
}

TEST(ClaudeHooks, InstallKeepsUserEntriesAndRemoveRestoresTheFileByteForByte) {
  Folders f;
  HookTargets t = f.targets();
  // Kept as raw text: the comparison after removal covers spacing and key order, not just values.
  const std::string user = read_file(testdata("claude_user_settings.json"));
  write_file(t.claude.settings_path, user);
  ::chmod(t.claude.settings_path.c_str(), 0640);

  auto installed = json_hook_file::install_claude_hooks(t.claude, kClaude);
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(installed->state, HookInstallState::Installed);
  EXPECT_EQ(installed->detail, std::nullopt);
  const std::string after = read_file(t.claude.settings_path);
  expect_golden(after, "claude_installed_settings.json");
  // 0640 is not what a new file gets under the common mask 022, which gives 0666 & ~022 = 0644. A
  // rewrite that dropped the user's mode would show here.
  struct stat st{};
  ::stat(t.claude.settings_path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // The entries are already in place, so the same install must leave every byte alone instead of
  // adding them twice.
  ASSERT_TRUE(json_hook_file::install_claude_hooks(t.claude, kClaude));
  EXPECT_EQ(read_file(t.claude.settings_path), after) << "a second install changes nothing";

  auto removed = json_hook_file::remove_claude_hooks(t.claude, kClaude);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->state, HookInstallState::NotInstalled);
  EXPECT_EQ(read_file(t.claude.settings_path), user);
  // The ownership record shrinks to an empty object when its last entry goes; the file itself
  // stays.
  EXPECT_EQ(read_file(f.home / ".tarn/hook-ownership.json"), "{}\n");
}

TEST(ClaudeHooks, NewFilesFollowTheFileCreationMask) {
  Folders f;
  HookTargets t = f.targets();
  // The mask belongs to the whole process, so it is put back directly after the call, before a
  // failing assertion could leave the test.
  const mode_t before = ::umask(077);
  auto installed = json_hook_file::install_claude_hooks(t.claude, kClaude);
  ::umask(before);
  ASSERT_TRUE(installed) << installed.error().message();
  for (const fs::path& made : {t.claude.settings_path, f.home / ".tarn/hook-ownership.json"}) {
    struct stat st{};
    ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
    // 0666 & ~077 = 0600: both the settings and the ownership record are closed to group and
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << made;
  }
}

TEST(ClaudeHooks, DriftIsPartialAndRepairFixesIt) {
  Folders f;
  HookTargets t = f.targets();
  ASSERT_TRUE(json_hook_file::install_claude_hooks(t.claude, kClaude));
  // Plays the user deleting one hook by hand: the file stays valid JSON, with one wanted event
  // gone.
  auto value = json::parse(read_file(t.claude.settings_path));
  value->as_object()->find("hooks")->as_object()->erase("Stop");
  write_file(t.claude.settings_path, json::write_pretty(*value));
  HookInstallStatus drifted = json_hook_file::claude_hook_status(t.claude, kClaude);
  EXPECT_EQ(drifted.state, HookInstallState::Partial);
  EXPECT_EQ(drifted.detail, "Missing hooks for: Stop");
  // Repair has no function of its own; it is a second install, which adds what is missing.
  auto repaired = json_hook_file::install_claude_hooks(t.claude, kClaude);
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->state, HookInstallState::Installed);
}

TEST(ClaudeHooks, ReleaseGatesTheEvents) {
  Folders f;
  HookTargets t = f.targets();
  // This release takes six events. Installing for it sets up the comparisons with an unknown and
  // with a newer release below.
  ASSERT_TRUE(json_hook_file::install_claude_hooks(t.claude, AgentVersion{2, 0, 50}));
  HookInstallStatus status = json_hook_file::claude_hook_status(t.claude, AgentVersion{2, 0, 50});
  EXPECT_EQ(status.state, HookInstallState::Installed);
  EXPECT_THAT(status.events, ::testing::ElementsAre("SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse",
                                                    "PermissionRequest", "Stop"));
  // With an unknown release five events are wanted while the file holds six. The extra one does
  // not count as drift, so the state is still Installed.
  HookInstallStatus unknown = json_hook_file::claude_hook_status(t.claude, std::nullopt);
  EXPECT_EQ(unknown.events.size(), 5u);
  EXPECT_EQ(unknown.state, HookInstallState::Installed);
  EXPECT_EQ(unknown.detail, "Could not read the Claude version, so only the events every release accepts are used.");
  // A newer release wants events that are not there yet.
  HookInstallStatus newer = json_hook_file::claude_hook_status(t.claude, kClaude);
  // The file did not change, only the release it is judged by: three more events are now wanted.
  EXPECT_EQ(newer.state, HookInstallState::Partial);
  EXPECT_EQ(newer.detail, "Missing hooks for: PostToolUseFailure, StopFailure, SessionEnd");
  // A declined permission prompt ends the turn with Interrupt alone.
  ASSERT_TRUE(json_hook_file::install_claude_hooks(t.claude, AgentVersion{2, 1, 349}));
  HookInstallStatus latest = json_hook_file::claude_hook_status(t.claude, AgentVersion{2, 1, 349});
  EXPECT_EQ(latest.state, HookInstallState::Installed);
  EXPECT_THAT(latest.events, ::testing::Contains("Interrupt"));
}

TEST(ClaudeHooks, OlderProgramPathIsReplacedAndForgotten) {
  Folders f;
  // Leaves entries with the old path in the settings and their record in the ownership file, as an
  // app that has since moved would.
  ASSERT_TRUE(json_hook_file::install_claude_hooks(f.targets("/old/tarn-ide").claude, kClaude));
  HookTargets t = f.targets();
  ASSERT_TRUE(json_hook_file::install_claude_hooks(t.claude, kClaude));
  const std::string text = read_file(t.claude.settings_path);
  // The old entries must be replaced, not joined by the new ones, or the agent would go on calling
  // a program that is gone.
  EXPECT_EQ(text.find("/old/tarn-ide"), std::string::npos);
  EXPECT_EQ(read_file(f.home / ".tarn/hook-ownership.json").find("/old/"), std::string::npos);
  ASSERT_TRUE(json_hook_file::remove_claude_hooks(t.claude, kClaude));
  // Tarn created this file, but removal empties it to {} and does not delete it.
  EXPECT_EQ(read_file(t.claude.settings_path), "{}\n");
}

TEST(ClaudeHooks, UnreadableSettingsAreLeftByteIdentical) {
  // One input for each way to fail: hooks is a list, an event is no list, the root is no object,
  // and the text is no JSON at all.
  for (std::string bad : {"{\"hooks\": [] }", "{\"hooks\": {\"Stop\": \"x\"}}", "[1]", "{ not json"}) {
    Folders f;
    HookTargets t = f.targets();
    write_file(t.claude.settings_path, bad);
    auto installed = json_hook_file::install_claude_hooks(t.claude, kClaude);
    ASSERT_FALSE(installed) << bad;
    EXPECT_EQ(installed.error().kind, HookInstallError::Kind::NotConfig);
    EXPECT_THAT(installed.error().message(), HasSubstr("is not a config file Tarn can read, so it was left unchanged"));
    // Removal reports the same refusal; a file it cannot read is not taken as proof that nothing
    // is installed.
    EXPECT_FALSE(json_hook_file::remove_claude_hooks(t.claude, kClaude));
    EXPECT_EQ(json_hook_file::claude_hook_status(t.claude, kClaude).state, HookInstallState::Error);
    EXPECT_EQ(read_file(t.claude.settings_path), bad);
  }
}

// Trust records are keyed by the absolute path of hooks.json, so the fixture's placeholder has to
// become the temporary folder before Codex's config makes sense.
std::string codex_fixture(const fs::path& codex, const std::string& name) {
  return replace_all(read_file(testdata(name)), "/HOME/.codex", codex.string());
}

// The inverse of codex_fixture: it takes the temporary folder out again, so golden files read the
// same on each run.
std::string normalized(const fs::path& codex, const fs::path& file) {
  return replace_all(read_file(file), codex.string(), "/HOME/.codex");
}

TEST(CodexHooks, InstallKeepsTheUserLayoutAndTrustAndRemoveRestoresIt) {
  Folders f;
  HookTargets t = f.targets();
  const std::string config = codex_fixture(f.codex, "codex_user_config.toml");
  const std::string hooks = read_file(testdata("codex_user_hooks.json"));
  write_file(f.codex / "config.toml", config);
  write_file(f.codex / "hooks.json", hooks);

  // Without a known release the install still writes trust records, and says so in the detail.
  auto installed = codex_hooks::install_codex_hooks(t.codex, std::nullopt);
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(installed->state, HookInstallState::Installed);
  EXPECT_EQ(installed->detail, "Could not read the Codex version, so the hooks are trusted as the newest Codex expects.");
  expect_golden(normalized(f.codex, f.codex / "config.toml"), "codex_installed_config.toml");
  expect_golden(normalized(f.codex, f.codex / "hooks.json"), "codex_installed_hooks.json");
  // Tarn's PreToolUse group comes after the user's, so its key ends in :1:0.
  const std::string text = read_file(f.codex / "config.toml");
  // The hash can be spelled out because the command contains the fixed kRelay; only the key
  // depends on the temporary folder.
  EXPECT_THAT(text, HasSubstr(f.codex.string() + "/hooks.json:pre_tool_use:1:0\"]\ntrusted_hash = "
                              "\"sha256:3413a2cddc2d0232a3b90a8db6fff11ea66fa9ed7b763fbc51d9f9ca4ac659d3\""));
  // The user has no SessionStart group, so Tarn's is the first and its key ends in :0:0.
  EXPECT_THAT(text, HasSubstr(f.codex.string() + "/hooks.json:session_start:0:0\"]\ntrusted_hash = "
                              "\"sha256:79819f2c80e2f75c2fc890e2d31a1e2db023db6a4c39092e7240675ebad43cf9\""));

  // The second install must recognise its own trust records and switch; appending them again would
  // change the text.
  const std::string once = read_file(f.codex / "config.toml");
  ASSERT_TRUE(codex_hooks::install_codex_hooks(t.codex, std::nullopt));
  EXPECT_EQ(read_file(f.codex / "config.toml"), once) << "a second install changes nothing";

  auto removed = codex_hooks::remove_codex_hooks(t.codex, std::nullopt);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->state, HookInstallState::NotInstalled);
  // The feature switch stays on: other hooks of the user may need it.
  EXPECT_EQ(read_file(f.codex / "config.toml"),
            replace_all(config, "web_search_request = true\n", "web_search_request = true\nhooks = true\n"));
  // The hooks file returns to the user's exact bytes, unlike config.toml, which keeps one added
  // line.
  EXPECT_EQ(read_file(f.codex / "hooks.json"), hooks);
}

// The document without what Tarn writes: its trust records, the feature
// switch, and the tables made only to hold them.
toml::table without_tarns_entries(toml::table doc, const std::string& hooks_json) {
  // The table is taken by value, so the caller's document stays whole. Only the key "hooks" goes:
  // the older "codex_hooks" is left in, and the comparison therefore demands that it keeps its
  // value.
  if (toml::table* features = doc["features"].as_table()) {
    features->erase("hooks");
    if (features->empty()) doc.erase("features");
  }
  if (toml::table* hooks = doc["hooks"].as_table()) {
    if (toml::table* state = (*hooks)["state"].as_table()) {
      // The keys are collected first, because erasing from the table inside the loop would
      // invalidate the loop's iterator.
      std::vector<std::string> own;
      for (const auto& [key, value] : *state)
        if (key.str().starts_with(hooks_json + ":")) own.emplace_back(key.str());
      for (const std::string& key : own) state->erase(key);
      // An emptied table is dropped, so a document in which Tarn made the table equals one that
      // never had it.
      if (state->empty()) hooks->erase("state");
    }
    if (hooks->empty()) doc.erase("hooks");
  }
  return doc;
}

// What the real Codex (tests/real_agents) makes of the hooks feature in
// `codex_home`: "true", "false", or empty when it is not installed.
std::string real_codex_hooks_feature(const fs::path& codex_home) {
  const fs::path codex = test_support::source_dir() /
                         "tests/real_agents/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex";
  // An empty answer lets the caller pass on machines without this program.
  if (!fs::exists(codex)) return {};
  process::Command command;
  command.program = codex.string();
  command.args = {"features", "list"};
  command.env.set = {{"CODEX_HOME", codex_home.string()}};
  // Ends a program that hangs, so the test cannot wait for it forever.
  command.time_limit = std::chrono::seconds(30);
  auto out = process::run(command);
  // EXPECT and not ASSERT: the fatal kind returns without a value, which a function returning a
  // string does not allow.
  EXPECT_TRUE(out && out->success()) << (out ? out->stderr_bytes : out.error().message);
  if (!out) return "not run";
  // Walks the output line by line; the last line may lack a newline, in which case the search ends
  // there.
  for (std::size_t at = 0; at < out->stdout_bytes.size();) {
    std::size_t end = out->stdout_bytes.find('\n', at);
    std::string line = out->stdout_bytes.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The space in the prefix keeps longer names that begin with "hooks" out. The value is the
    // last word, so "hooks stable true" would give "true".
    if (line.starts_with("hooks ")) return line.substr(line.find_last_of(' ') + 1);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // Neither empty nor "true", so the caller's check fails with a text that says why.
  return "no hooks feature";
}

TEST(CodexHooks, ConfigWrittenInlineOrWithDottedKeysIsEditedToo) {
  // Different ways to write the same settings in TOML. Each has to survive as the user wrote it
  // while the switch and the trust records are added.
  const char* cases[] = {
      // The feature switch as an inline table, turned off by its older name.
      "# mine\nfeatures = { codex_hooks = false, web_search_request = true } # the user's switches\nmodel = \"m\"\n",
      // Dotted keys among the root's keys, with comments between them.
      "model = \"m\" # default\nfeatures.codex_hooks = false\n# search too\nfeatures.web_search_request = true\n\n"
      "[profiles.x]\nmodel = \"y\"\n",
      // The trust records as inline tables, once below [hooks] and once from a dotted key.
      "[hooks]\nstate = { \"/elsewhere/hooks.json:stop:0:0\" = { trusted_hash = \"sha256:0\" } } # theirs\n",
      "hooks.state = { \"/elsewhere/hooks.json:stop:0:0\" = { trusted_hash = \"sha256:0\" } }\nmodel = \"m\"\n",
      // Both mixed, with the user's own record of Tarn's position written dotted.
      "# Codex, by hand\nfeatures = { codex_hooks = false }   # off for now\n"
      "hooks.state.\"HOOKS:stop:0:0\".trusted_hash = \"sha256:stale\" # trusted once\n"
      "model = 'm'\n\n# profiles\n[profiles.x]\ntools = { web_search = true }\n",
  };
  // Each input gets its own folders, so no hooks.json or record from the case before influences
  // it.
  for (const char* input : cases) {
    Folders f;
    HookTargets t = f.targets();
    const std::string hooks_json = (f.codex / "hooks.json").string();
    // HOOKS stands for the real hooks.json path, which exists only now. It makes the stale record
    // in the last input sit at the position Tarn's own Stop hook takes.
    const std::string before = replace_all(input, "HOOKS", hooks_json);
    write_file(f.codex / "config.toml", before);
    auto installed = codex_hooks::install_codex_hooks(t.codex, std::nullopt);
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_EQ(installed->state, HookInstallState::Installed) << before << installed->detail.value_or("");
    const std::string after = read_file(f.codex / "config.toml");
    // Every other key keeps its value, and every comment stays.
    EXPECT_EQ(without_tarns_entries(toml::parse(after), hooks_json),
              without_tarns_entries(toml::parse(before), hooks_json))
        << after;
    // Takes each comment from its # to the end of the line and looks for it unchanged. This works
    // because no string in the inputs contains a # and each input ends in a newline.
    for (std::size_t at = before.find('#'); at != std::string::npos; at = before.find('#', at + 1))
      EXPECT_THAT(after, HasSubstr(before.substr(at, before.find('\n', at) - at)));
    // Asks the real program too, since a file can parse as TOML and still not switch the feature
    // on.
    const std::string feature = real_codex_hooks_feature(f.codex);
    EXPECT_TRUE(feature.empty() || feature == "true") << feature << "\n" << after;
    // A file already in order is left as it is.
    ASSERT_TRUE(codex_hooks::install_codex_hooks(t.codex, std::nullopt));
    EXPECT_EQ(read_file(f.codex / "config.toml"), after);
  }
}

TEST(CodexHooks, StatusNamesWhatBlocksTheSetupAndStaysQuietWhenOff) {
  Folders f;
  HookTargets t = f.targets();
  // Nothing has been written yet, so even the unknown release is not worth a note.
  HookInstallStatus off = codex_hooks::codex_hook_status(t.codex, std::nullopt);
  EXPECT_EQ(off.state, HookInstallState::NotInstalled);
  EXPECT_EQ(off.detail, std::nullopt) << "an agent not turned on shows no warning";

  // A string where a table belongs: the switch has no place to go, and the user's line must not be
  // replaced to make one.
  write_file(f.codex / "config.toml", "features = \"all\"\n");
  auto installed = codex_hooks::install_codex_hooks(t.codex, AgentVersion{0, 130, 0});
  ASSERT_TRUE(installed);
  // The hooks and their trust records are in place here; only the switch is missing, hence
  // Partial.
  EXPECT_EQ(installed->state, HookInstallState::Partial);
  EXPECT_EQ(installed->detail, "Tarn cannot turn Codex hooks on: features in config.toml is not a table.");
  // The user's line stays first and untouched, with Tarn's additions behind it.
  EXPECT_THAT(read_file(f.codex / "config.toml"), ::testing::StartsWith("features = \"all\"\n"));

  // Handlers that cannot be trusted run nowhere, but the status says why.
  write_file(f.codex / "config.toml", "hooks = [1]\n");
  // Here hooks is a list, so no trust record can be stored below it. Handlers without trust count
  // as missing, which makes the state NotInstalled although hooks.json was written.
  installed = codex_hooks::install_codex_hooks(t.codex, AgentVersion{0, 130, 0});
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->state, HookInstallState::NotInstalled);
  EXPECT_EQ(installed->detail,
            "Missing hooks for: SessionStart, SessionEnd, UserPromptSubmit, PreToolUse, PostToolUse, PermissionRequest, "
            "Stop, Interrupt Tarn cannot mark its hooks as trusted: hooks.state in config.toml is not a table.");

  auto removed = codex_hooks::remove_codex_hooks(t.codex, AgentVersion{0, 130, 0});
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->state, HookInstallState::NotInstalled);
  EXPECT_EQ(removed->detail, std::nullopt) << "turning it off leaves no warning";
}

TEST(CodexHooks, RemovalMovesTheTrustOfUserHooksBehindTarnsGroup) {
  Folders f;
  HookTargets t = f.targets();
  const std::string p = (f.codex / "hooks.json").string();
  const std::string tarn = *t.codex.command;
  // Three Stop groups: the user's "a" at 0, Tarn's at 1 and the user's "b" at 2. Removing the
  // middle one moves "b" to 1.
  write_file(f.codex / "hooks.json",
             "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"command\": \"a\"}]}, {\"hooks\": [{\"command\": \"" +
                 replace_all(tarn, "'", "'") + "\"}]}, {\"hooks\": [{\"command\": \"b\"}]}]}}");
  // Trust records name a group by its position. Besides the two for Tarn's and "b" there is one
  // with position -1 and one for another hooks file, neither of which may be renumbered.
  write_file(f.codex / "config.toml", "[hooks.state.\"" + p + ":stop:1:0\"]\ntrusted_hash = \"tarn\"\n\n[hooks.state.\"" +
                                          p + ":stop:2:0\"]\ntrusted_hash = \"b\"\n\n[hooks.state.\"" + p +
                                          ":stop:-1:0\"]\ntrusted_hash = \"odd\"\n\n[hooks.state.\"/other:stop:2:0\"]\n"
                                          "trusted_hash = \"other\"\n");
  ASSERT_TRUE(codex_hooks::remove_codex_hooks(t.codex, std::nullopt));
  // Tarn's record is gone and "b" has moved from stop:2:0 to stop:1:0. Had it kept the old key,
  // Codex would no longer trust the user's hook.
  EXPECT_EQ(read_file(f.codex / "config.toml"), "[hooks.state.\"" + p + ":stop:-1:0\"]\ntrusted_hash = \"odd\"\n\n"
                                                "[hooks.state.\"/other:stop:2:0\"]\ntrusted_hash = \"other\"\n\n"
                                                "[hooks.state.\"" + p + ":stop:1:0\"]\ntrusted_hash = \"b\"\n");
}

TEST(CodexHooks, VersionGateAndFeatureSwitch) {
  Folders f;
  HookTargets t = f.targets();
  // Below 0.129.0, so the install writes only the feature switch to config.toml.
  const AgentVersion old{0, 128, 5};
  ASSERT_TRUE(codex_hooks::install_codex_hooks(t.codex, old));
  const std::string config = read_file(f.codex / "config.toml");
  EXPECT_EQ(config, "[features]\nhooks = true\n") << "no trust records before 0.129.0";
  EXPECT_EQ(codex_hooks::codex_hook_status(t.codex, old).state, HookInstallState::Installed);
  // Same files, newer release: trust records are now required and there are none.
  HookInstallStatus newer = codex_hooks::codex_hook_status(t.codex, AgentVersion{0, 130, 0});
  EXPECT_EQ(newer.state, HookInstallState::NotInstalled) << "untrusted hooks do not run on a newer Codex";

  ASSERT_TRUE(codex_hooks::install_codex_hooks(t.codex, AgentVersion{0, 130, 0}));
  // Plays the user switching the feature off while hooks and trust records stay in place.
  write_file(f.codex / "config.toml", replace_all(read_file(f.codex / "config.toml"), "hooks = true", "hooks = false"));
  HookInstallStatus off = codex_hooks::codex_hook_status(t.codex, AgentVersion{0, 130, 0});
  EXPECT_EQ(off.state, HookInstallState::Partial);
  EXPECT_EQ(off.detail, "Codex hooks are turned off in config.toml.");
  // Installing turns the switch back on, so it also repairs this state.
  ASSERT_TRUE(codex_hooks::install_codex_hooks(t.codex, AgentVersion{0, 130, 0}));
  EXPECT_EQ(codex_hooks::codex_hook_status(t.codex, AgentVersion{0, 130, 0}).state, HookInstallState::Installed);
}

TEST(CodexHooks, TrustHashesFollowTheCanonicalForm) {
  // The first two cases share a handler and differ only in the event, which shows that the event
  // is part of the hash. The others give a timeout, once as zero. Fixed literals make a change in
  // the serialised form visible, which would break the trust of installed hooks.
  struct Case {
    std::string handler;
    std::string event;
    std::string hash;
  } cases[] = {
      {R"({"command":"notify-send hi"})", "session_end",
       "sha256:11d2748631af56930679690790b715b2141897db66016996333e521ca046dcb9"},
      {R"({"command":"notify-send hi"})", "pre_tool_use",
       "sha256:07edc43610640ac5aca692ba9b3f415ea188d5c3da97f81204e43dfd60088e5d"},
      {R"({"command":"notify-send hi","timeout":10})", "interrupt",
       "sha256:b030e73d8ee44f5b06d6c5761680ec7ab5032e5c8f88ee18345f1fdd10aa07aa"},
      {R"({"command":"notify-send hi","timeout":0})", "stop",
       "sha256:551601f82a3053243990294c83fe2a7e73198c334edbe7ebb943ebfef3d1145d"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(codex_hooks::trusted_hash(*json::parse(c.handler), c.event), c.hash) << c.handler << " " << c.event;
}

TEST(CodexHooks, UnreadableFilesAreNeverWritten) {
  struct Case {
    const char* file;  // the one the user wrote, and the one refused
    std::string text;
  };
  // One config that is no TOML, then hooks files with a wrong root, a wrong "hooks" and wrong
  // events. In the last one a valid event stands beside the bad one, and the whole file is refused
  // all the same.
  const Case cases[] = {
      {"config.toml", "model = \n"},
      {"hooks.json", "null"},
      {"hooks.json", "[]"},
      {"hooks.json", R"({"hooks": []})"},
      {"hooks.json", R"({"hooks": {"Stop": {"command": "notify-send done"}}})"},
      {"hooks.json", R"({"hooks": {"SessionStart": [], "Interrupt": "notify-send stop"}})"},
  };
  for (const Case& c : cases) {
    Folders f;
    HookTargets t = f.targets();
    write_file(f.codex / c.file, c.text);
    auto installed = codex_hooks::install_codex_hooks(t.codex, std::nullopt);
    ASSERT_FALSE(installed) << c.text;
    EXPECT_EQ(installed.error().message(),
              (f.codex / c.file).string() + " is not a config file Tarn can read, so it was left unchanged")
        << c.text;
    EXPECT_EQ(read_file(f.codex / c.file), c.text);
    // Only the user's file may be in the folder. When hooks.json is refused, this shows that
    // config.toml was not written first, so no half-finished setup is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.codex), fs::directory_iterator()), 1) << "nothing else written: " << c.text;
  }
}

TEST(CodexHooks, CliRules) {
  // The path is /a "b"\c. Quotes and the backslash each get a backslash in the rules file, so the
  // path stays one string there.
  EXPECT_EQ(codex_hooks::cli_rules_text("/a \"b\"\\c"),
            "# Written by Tarn: lets the agent run Tarn's CLI without asking.\nprefix_rule(\n"
            "    pattern = [\"/a \\\"b\\\"\\\\c\", \"--cli\"],\n    decision = \"allow\",\n)\n");
}

TEST(PluginFiles, OlderBuildIsPartialAndAUserFileBlocksTheInstall) {
  Folders f;
  // Both targets name the same files and differ only in the relay inside the plugin text, as two
  // builds of the app would.
  HookTargets old = f.targets("/old/tarn-ide");
  HookTargets t = f.targets();
  ASSERT_TRUE(hook_install::install_plugin_file(old.omp.extension));
  HookInstallStatus status = hook_install::plugin_file_status(t.omp.extension);
  // The marker matches but the content does not: that is Partial, and the next install may
  // overwrite it.
  EXPECT_EQ(status.state, HookInstallState::Partial);
  EXPECT_EQ(status.detail, "The plugin points at another Tarn build; update the connection to fix it.");
  ASSERT_TRUE(hook_install::install_plugin_file(t.omp.extension));
  EXPECT_EQ(hook_install::plugin_file_status(t.omp.extension).state, HookInstallState::Installed);

  // A user's TUI plugin blocks both OpenCode files.
  write_file(t.opencode.tui_plugin.path, "export default {}\n");
  auto blocked = hook_install::install_opencode_plugins(t.opencode);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, HookInstallError::Kind::NotConfig);
  // The status plugin's path was free, yet nothing is written there: both paths are checked before
  // the first write.
  EXPECT_FALSE(fs::exists(t.opencode.status_plugin.path));
  EXPECT_EQ(hook_install::opencode_plugins_status(t.opencode).state, HookInstallState::Error);
  // Removal skips the user's plugin and still succeeds.
  ASSERT_TRUE(hook_install::remove_opencode_plugins(t.opencode));
  EXPECT_EQ(read_file(t.opencode.tui_plugin.path), "export default {}\n");

  fs::remove(t.opencode.tui_plugin.path);
  ASSERT_TRUE(hook_install::install_opencode_plugins(t.opencode));
  // Only the TUI plugin goes back to the old build. One plugin is then Partial and the other
  // Installed, which gives the combined message.
  ASSERT_TRUE(hook_install::install_plugin_file(old.opencode.tui_plugin));
  HookInstallStatus mixed = hook_install::opencode_plugins_status(t.opencode);
  EXPECT_EQ(mixed.state, HookInstallState::Partial);
  EXPECT_EQ(mixed.detail, "Repair the connection to update both OpenCode status plugins.");
  ASSERT_TRUE(hook_install::remove_opencode_plugins(t.opencode));
  // The folder held only Tarn's TUI plugin, so it goes too.
  EXPECT_FALSE(fs::exists(t.opencode.tui_plugin.path.parent_path()));
}

TEST(OpencodePermission, OnlyTarnsRuleComesAndGoes) {
  Folders f;
  HookTargets t = f.targets();
  ASSERT_TRUE(hook_install::write_opencode_permission(t.opencode_config, t.claude.ownership_path, std::nullopt, kRelay));
  EXPECT_FALSE(fs::exists(t.opencode_config)) << "removing from a missing file writes nothing";

  ASSERT_TRUE(hook_install::write_opencode_permission(t.opencode_config, t.claude.ownership_path, kRelay, kRelay));
  EXPECT_EQ(read_file(t.opencode_config), "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"permission\": {\n"
                                          "    \"bash\": {\n      \"/opt/tarn/tarn-ide --cli *\": \"allow\"\n    }\n  }\n}\n");

  // Here bash is a single word, not a table. The checks below use it as it is and with a table put
  // in its place.
  const std::string user = "{\n  \"permission\": {\n    \"bash\": \"ask\",\n    \"edit\": \"allow\"\n  },\n"
                           "  \"theme\": \"dark\"\n}\n";
  // The other program's rule ends in the same " --cli *" as Tarn's, so the suffix alone must not
  // decide what is erased.
  write_file(t.opencode_config, replace_all(user, "\"ask\"", "{\n      \"*\": \"ask\",\n      \"/usr/bin/other --cli *\": \"allow\"\n    }"));
  ASSERT_TRUE(hook_install::write_opencode_permission(t.opencode_config, t.claude.ownership_path, kRelay, kRelay));
  auto value = json::parse(read_file(t.opencode_config));
  const json::Object& bash = *value->as_object()->find("permission")->as_object()->find("bash")->as_object();
  EXPECT_NE(bash.find("/usr/bin/other --cli *"), nullptr) << "a rule the user wrote for another program stays";
  EXPECT_NE(bash.find("/opt/tarn/tarn-ide --cli *"), nullptr);
  // Clearing gives back the user's bytes, since bash was already a table.
  ASSERT_TRUE(hook_install::write_opencode_permission(t.opencode_config, t.claude.ownership_path, std::nullopt, kRelay));
  EXPECT_EQ(read_file(t.opencode_config),
            replace_all(user, "\"ask\"", "{\n      \"*\": \"ask\",\n      \"/usr/bin/other --cli *\": \"allow\"\n    }"));

  write_file(t.opencode_config, user);
  ASSERT_TRUE(hook_install::write_opencode_permission(t.opencode_config, t.claude.ownership_path, kRelay, kRelay));
  ASSERT_TRUE(hook_install::write_opencode_permission(t.opencode_config, t.claude.ownership_path, std::nullopt, kRelay));
  // The word "ask" was turned into a table to make room for Tarn's rule. Clearing takes the rule
  // out but keeps the table, which means the same.
  EXPECT_EQ(read_file(t.opencode_config), replace_all(user, "\"ask\"", "{\n      \"*\": \"ask\"\n    }"));

  // Without its ownership record the app's own rule still goes.
  write_file(t.opencode_config, user);
  ASSERT_TRUE(hook_install::write_opencode_permission(t.opencode_config, t.claude.ownership_path, kRelay, kRelay));
  fs::remove(t.claude.ownership_path);
  // With the record deleted, the fourth argument alone tells that the rule is Tarn's.
  ASSERT_TRUE(hook_install::write_opencode_permission(t.opencode_config, t.claude.ownership_path, std::nullopt, kRelay));
  EXPECT_EQ(read_file(t.opencode_config), replace_all(user, "\"ask\"", "{\n      \"*\": \"ask\"\n    }"));
}

TEST(HarnessInstall, SkillAndPermissionFollowTheAgent) {
  Folders f;
  HookTargets t = f.targets();
  auto omp = hook_install::install_harness_hooks(t, HarnessId::Omp);
  ASSERT_TRUE(omp);
  EXPECT_EQ(omp->detail, std::nullopt);
  EXPECT_THAT(read_file(t.skills_folder(HarnessId::Omp) / "tarn/SKILL.md"),
              HasSubstr("Run \"/opt/tarn/tarn-ide\" --cli list to see them."));

  // An unwritable skills folder only sets the detail.
  write_file(t.skills_folder(HarnessId::Opencode), "a file, not a folder");
  auto opencode = hook_install::install_harness_hooks(t, HarnessId::Opencode);
  ASSERT_TRUE(opencode);
  EXPECT_EQ(opencode->state, HookInstallState::Installed);
  EXPECT_THAT(*opencode->detail, HasSubstr("The tarn skill was not added: "));
  // The permission step still ran after the skill had failed.
  EXPECT_TRUE(fs::exists(t.opencode_config));

  auto removed = hook_install::remove_harness_hooks(t, HarnessId::Omp);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->state, HookInstallState::NotInstalled);
  // SKILL.md was the only file in the folder, so the folder went with it.
  EXPECT_FALSE(fs::exists(t.skills_folder(HarnessId::Omp) / "tarn"));
  // Never installed: removal still succeeds.
  hook_files::forget_agent_versions();
  // No Codex folder was set up in this test, so each removal step meets missing files and has to
  // take that as success.
  auto codex = hook_install::remove_harness_hooks(t, HarnessId::Codex);
  ASSERT_TRUE(codex);
  EXPECT_EQ(codex->state, HookInstallState::NotInstalled);
}

TEST(HarnessInstall, TurningAnAgentOffTakesOnlyTarnsOwnSkillFile) {
  // Has the same skill name as Tarn's but another text, so the name alone must not make it Tarn's.
  const std::string mine = "---\nname: tarn\ndescription: Notes on the mountain lake.\n---\n";
  for (HarnessId h : kHarnesses) {
    Folders f;
    HookTargets t = f.targets();
    const fs::path folder = t.skills_folder(h) / "tarn";
    const fs::path skill = folder / "SKILL.md";
    write_file(skill, mine);
    write_file(folder / "notes.md", "mine\n");
    // Removal runs before any install, so there is no record and the text does not match either.
    ASSERT_TRUE(hook_install::remove_harness_hooks(t, h));
    EXPECT_EQ(read_file(skill), mine) << "never turned on";
    auto on = hook_install::install_harness_hooks(t, h);
    ASSERT_TRUE(on);
    // The hooks themselves are installed. The skill's message replaces any detail from the editor,
    // such as an unknown release, so the text is the same for each harness.
    EXPECT_EQ(on->detail, "The tarn skill was not added: " + skill.string() +
                              " is not a config file Tarn can read, so it was left unchanged");
    EXPECT_EQ(read_file(skill), mine);
    ASSERT_TRUE(hook_install::remove_harness_hooks(t, h));
    EXPECT_EQ(read_file(skill), mine);
    EXPECT_EQ(read_file(folder / "notes.md"), "mine\n");

    // Tarn's skill beside a file of the user's: only Tarn's goes.
    fs::remove(skill);
    // With the user's SKILL.md out of the way the skill is written, next to notes.md.
    ASSERT_TRUE(hook_install::install_harness_hooks(t, h));
    EXPECT_TRUE(skill_text::is_tarn_skill(read_file(skill)));
    ASSERT_TRUE(hook_install::remove_harness_hooks(t, h));
    // Tarn's file goes, while notes.md keeps the folder from being removed.
    EXPECT_FALSE(fs::exists(skill));
    EXPECT_EQ(read_file(folder / "notes.md"), "mine\n");

    // Tarn's skill that the user then edited stays.
    fs::remove(folder / "notes.md");
    ASSERT_TRUE(hook_install::install_harness_hooks(t, h));
    // The edited text matches neither what was recorded nor what Tarn would write now, so it
    // counts as the user's.
    write_file(skill, read_file(skill) + "\nMy own advice.\n");
    ASSERT_TRUE(hook_install::remove_harness_hooks(t, h));
    EXPECT_TRUE(fs::exists(skill));

    // Tarn's skill from before the record goes, and its folder with it.
    write_file(skill, t.skill_text(kRelay));
    ASSERT_TRUE(hook_install::remove_harness_hooks(t, h));
    EXPECT_FALSE(fs::exists(folder));
  }
}

TEST(CodexHooks, OnlyTarnsOwnRulesFileComesAndGoes) {
  Folders f;
  HookTargets t = f.targets();
  const fs::path rules = f.codex / "rules/tarn-cli.rules";
  const std::string mine = "prefix_rule(pattern = [\"make\"], decision = \"allow\")\n";
  write_file(rules, mine);
  // A rules file that is not Tarn's is refused, not overwritten, even though it has Tarn's file
  // name.
  auto refused = codex_hooks::write_cli_rules(f.codex, t.codex.ownership_path, kRelay, kRelay);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HookInstallError::Kind::NotConfig);
  // Clearing is more lenient than writing: the user's file stays and the call succeeds.
  ASSERT_TRUE(codex_hooks::write_cli_rules(f.codex, t.codex.ownership_path, std::nullopt, kRelay));
  EXPECT_EQ(read_file(rules), mine);

  fs::remove(rules);
  ASSERT_TRUE(codex_hooks::write_cli_rules(f.codex, t.codex.ownership_path, kRelay, kRelay));
  EXPECT_EQ(read_file(rules), codex_hooks::cli_rules_text(kRelay));
  // Recorded, so it goes even after the program moved.
  ASSERT_TRUE(codex_hooks::write_cli_rules(f.codex, t.codex.ownership_path, std::nullopt, "/new/tarn-ide"));
  // The text still names kRelay, not the /new path passed in, so only the record could identify
  // it.
  EXPECT_FALSE(fs::exists(rules));
  EXPECT_EQ(read_file(t.codex.ownership_path), "{}\n");
}

TEST(SkillText, AgentSkillDocument) {
  // The path contains a space, so the golden file also fixes how the skill quotes it.
  expect_golden(skill_text::agent_skill_text("/opt/my tools/tarn-ide"), "agent_skill.md");
  // Tolerates any definition shape.
  json::Array odd{json::Object{{"inputSchema", json::Object{{"properties", json::Object{{"a", json::Object{}},
                                                                                          {"b", json::Object{{"type", "integer"}}}}},
                                                            {"required", "b"}}}}};
  // Rendering with no tools gives the common head; cutting off its length leaves just the section
  // of the odd tool. Its missing name and description come out blank, "a" without a type is "any",
  // and "required" as a string instead of a list makes both arguments optional.
  EXPECT_EQ(skill_text::render_tools_skill("p", "u", odd, "G").substr(
                skill_text::render_tools_skill("p", "u", {}, "G").size()),
            "\n### \n\n\n\nArguments: a (any, optional), b (integer, optional)\n");
}

TEST(AgentVersion, ReadsTheFirstThreePartRelease) {
  EXPECT_EQ(hook_files::parse_version("codex-cli 0.128.5\n"), (AgentVersion{0, 128, 5}));
  // "v2" and "1.2" have fewer than three parts and are passed over.
  EXPECT_EQ(hook_files::parse_version("v2 build 1.2 then 2.1.78 (Claude Code)"), (AgentVersion{2, 1, 78}));
  // A four-part number is skipped whole; it must not be read as 1.2.3 or 2.3.4.
  EXPECT_EQ(hook_files::parse_version("1.2.3.4 and 5.6.7"), (AgentVersion{5, 6, 7}));
  EXPECT_EQ(hook_files::parse_version("no release"), std::nullopt);
}

TEST(AgentVersion, ProbesAgainOnlyWhenTheProgramChanged) {
  const fs::path bin = test_support::make_temp_dir("bin");
  // The script prints an environment variable, so its answer can change while the file stays the
  // same. That separates a cached answer from a new run.
  write_file(bin / "tarn-test-agent", "#!/bin/sh\necho \"$TARN_FAKE_AGENT_VERSION\"\n");
  fs::permissions(bin / "tarn-test-agent", fs::perms::owner_all);
  // The folder comes first in PATH but the rest stays, so other programs can still be found.
  std::string path = bin.string() + ":" + std::getenv("PATH");
  test_support::ScopedEnv path_env("PATH", path.c_str());
  test_support::ScopedEnv version("TARN_FAKE_AGENT_VERSION", "codex-cli 0.128.5");
  // Starts with an empty cache, whatever earlier tests have asked for.
  hook_files::forget_agent_versions();
  EXPECT_EQ(hook_files::agent_version("tarn-test-agent"), (AgentVersion{0, 128, 5}));
  // A new run would now print 0.131.0, so still getting 0.128.5 proves that the program was not
  // started again.
  test_support::ScopedEnv newer("TARN_FAKE_AGENT_VERSION", "codex-cli 0.131.0");
  EXPECT_EQ(hook_files::agent_version("tarn-test-agent"), (AgentVersion{0, 128, 5})) << "the same program is not run again";
  // An update replaces the program.
  write_file(bin / "tarn-test-agent.new", "#!/bin/sh\necho 'codex-cli 0.132.1'\n");
  fs::permissions(bin / "tarn-test-agent.new", fs::perms::owner_all);
  // The rename puts a different file at the same path in one step, the way an update does.
  fs::rename(bin / "tarn-test-agent.new", bin / "tarn-test-agent");
  EXPECT_EQ(hook_files::agent_version("tarn-test-agent"), (AgentVersion{0, 132, 1}));
  fs::remove(bin / "tarn-test-agent");
  // A remembered release must not outlive its program.
  EXPECT_EQ(hook_files::agent_version("tarn-test-agent"), std::nullopt) << "gone from PATH";
  EXPECT_EQ(hook_files::agent_version("no-such-agent-program"), std::nullopt);
  // Leaves no answers behind that were obtained with this test's PATH.
  hook_files::forget_agent_versions();
}

}  // namespace
}  // namespace tarn_core::agents
