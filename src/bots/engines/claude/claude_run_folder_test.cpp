/*
 * Checks the run folder code in two ways. The key, matcher, hook and settings tests call the
 * helpers directly with made-up paths such as "/r/b" and compare the text they return. The others
 * run `prepare_run_folder` on temporary bot folders and inspect what lands on the disk: contents,
 * modes, inodes and links. Several tests change one `ClaudeRunConfig` step by step, so each
 * assertion depends on the fields set or cleared above it.
 */
#include "bots/engines/claude/claude_run_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/json.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::claude {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;

// The key is cut by bytes, not characters: "é" is two bytes in UTF-8 and so becomes two
// underscores. The empty owner has to yield a real name, since the key is used as a folder name
// under `.run`.
TEST(ClaudeRunFolder, TheKeyKeepsLettersDigitsAndDashesOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"t-1a2B", "t-1a2B"}, {"a/b c", "a_b_c"}, {"", "turn"}, {"ch-news.team", "ch-news_team"}, {"é", "__"}};
  for (const auto& [owner, key] : cases) EXPECT_EQ(run_key(owner), key) << owner;
}

TEST(ClaudeRunFolder, TheMatcherSortsTheGatedServersAndAddsBashWhenTheTurnOffersIt) {
  // The servers are listed out of order on purpose; the sorting comes from the map, not from
  // `gate_matcher`. Only the names reach the matcher, so default rules are enough here.
  std::map<std::string, GateRule> gated{{"tarn-actions", {}}, {"linear", {}}};
  EXPECT_EQ(gate_matcher(gated, true), "mcp__(linear|tarn-actions)__.*|Bash");
  gated.erase("tarn-actions");
  gated.emplace("github", GateRule{});
  EXPECT_EQ(gate_matcher(gated, false), "mcp__(github|linear)__.*");
  // With no gated server the "mcp__(...)" part must vanish entirely, without leaving an empty
  // group or a leading "|".
  EXPECT_EQ(gate_matcher({}, true), "Bash");
}

// Whatever the approval mode, a turn that offers Bash has each command checked by Tarn.
TEST(ClaudeRunFolder, ATurnThatOffersBashCarriesTheHookForItWithoutGatedServers) {
  ClaudeRunConfig config;
  // Command patterns alone are not enough: `offers_bash` needs a gate program as well, so the next
  // check is false until one is set.
  config.command_patterns = {"git status"};
  EXPECT_FALSE(offers_bash(config)) << "without the hook there is no Bash";
  config.gate_program = "/opt/tarn-ide";
  EXPECT_TRUE(offers_bash(config));
  EXPECT_TRUE(carries_gate_hook(config));
  // The matcher is "Bash" alone because no server is gated. The paths need not exist, as the
  // exclusions are worked out from the path text.
  EXPECT_NE(settings_json("/h", "/r/b", "/r/.engine-work/b/t", config, false).find(R"("matcher":"Bash")"),
            std::string::npos);
  // With the patterns gone, a gate program by itself gives the hook nothing to match. A tool
  // program then brings Bash back, and the hook with it.
  config.command_patterns.clear();
  EXPECT_FALSE(carries_gate_hook(config));
  config.tool_program = "/opt/tarn-ide";
  EXPECT_TRUE(carries_gate_hook(config));
}

TEST(ClaudeRunFolder, SettingsExcludeEveryClaudeMdAndCarryTheHookOnlyWithAGate) {
  ClaudeRunConfig config;
  const std::string plain = settings_json("/h", "/r/b", "/r/.engine-work/b/t", config, false);
  // The whole text is compared, so the order of the members counts too. The exclusions climb from
  // the work folder through "/r/.engine-work/b" to "/r/.engine-work" and stop before "/r", which
  // the second climb, from "/r/b" up to "/", lists once.
  EXPECT_EQ(plain,
            R"({"claudeMdExcludes":["/h/.claude/CLAUDE.md","/r/.engine-work/b/t/CLAUDE.md",)"
            R"("/r/.engine-work/b/t/.claude/CLAUDE.md","/r/.engine-work/b/CLAUDE.md",)"
            R"("/r/.engine-work/b/.claude/CLAUDE.md","/r/.engine-work/CLAUDE.md","/r/.engine-work/.claude/CLAUDE.md",)"
            R"("/r/b/CLAUDE.md","/r/b/.claude/CLAUDE.md","/r/CLAUDE.md",)"
            R"("/r/.claude/CLAUDE.md","/CLAUDE.md","/.claude/CLAUDE.md"],"disableBundledSkills":true,)"
            R"("skillOverrides":{"plugin-authoring":"off"}})");

  // The space in the path matters: the hook command is one string, and the expected text below
  // holds the program in single quotes so that it stays one word.
  config.gate_program = "/opt/my tarn/tarn-ide";
  config.gated_servers.emplace("tarn-actions", GateRule{});
  // An automatic session alone must add the connectors switch, as `headless` stays false in this
  // call.
  config.automatic = true;
  config.tool_program = "/opt/my tarn/tarn-ide";
  auto gated = json::parse(settings_json("/h", "/r/b", "/r/.engine-work/b/t", config, false));
  ASSERT_TRUE(gated);
  const auto& members = *gated->as_object();
  // The names are collected in the order they were written, so this also pins that the hooks come
  // before the connectors switch.
  std::vector<std::string> names;
  for (const auto& [name, value] : members) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"claudeMdExcludes", "disableBundledSkills", "skillOverrides", "hooks",
                                             "disableClaudeAiConnectors"}));
  // The gate also answers the permission Claude Code asks for before a
  // command, for what it writes, after the hook let it through.
  EXPECT_EQ(json::write(*members.find("hooks")),
            R"({"PreToolUse":[{"matcher":"mcp__(tarn-actions)__.*|Bash","hooks":[{"type":"command",)"
            R"("command":"'/opt/my tarn/tarn-ide' --agent-gate claude","timeout":20}]}],)"
            R"("PermissionRequest":[{"matcher":"Bash","hooks":[{"type":"command",)"
            R"("command":"'/opt/my tarn/tarn-ide' --agent-gate claude","timeout":20}]}]})");
  // Without a shell tool there is no command to ask for.
  config.tool_program.reset();
  // "docs" is added after "tarn-actions" yet comes first in the matcher. The gated servers keep
  // the `PreToolUse` hook alive, while both "|Bash" and the `PermissionRequest` entry disappear.
  config.gated_servers.emplace("docs", GateRule{});
  EXPECT_EQ(json::write(*json::parse(settings_json("/h", "/r/b", "/r/.engine-work/b/t", config, false))
                             ->as_object()
                             ->find("hooks")),
            R"({"PreToolUse":[{"matcher":"mcp__(docs|tarn-actions)__.*","hooks":[{"type":"command",)"
            R"("command":"'/opt/my tarn/tarn-ide' --agent-gate claude","timeout":20}]}]})");

  // A headless engine switches connectors off without a hook or automation.
  EXPECT_NE(settings_json("/h", "/r/b", "/r/.engine-work/b/t", ClaudeRunConfig{}, true).find(R"("disableClaudeAiConnectors":true)"),
            std::string::npos);
}

// Both calls use the same bot folder, so the second one meets existing folders and files and must
// replace their contents rather than fail.
TEST(ClaudeRunFolder, WritesTheThreeFilesAndRewritesThemNextTurn) {
  const fs::path bot = test_support::make_temp_dir("bot");
  ClaudeRunConfig config;
  config.owner_key = "ch-news";
  // The commands, addresses and headers given here must not show up in mcp.json; `mcp_json` takes
  // only the server's name from each pair.
  config.servers.emplace_back("linear", json::Object{{"command", "linear-mcp"}});
  config.servers.emplace_back("abc", json::Object{{"url", "http://x"}, {"headers", json::Object{{"X-Key", "k-123456"}}}});
  ASSERT_TRUE(prepare_run_folder("/h", bot, config, "first", false));
  EXPECT_EQ(test_support::read_file(bot / ".run" / "ch-news" / "mcp.json"), R"({"mcpServers":{}})")
      << "without a relay no server is reached";
  config.relay_program = "/opt/tarn-ide";
  config.bot_id = "lia";
  auto files = prepare_run_folder("/h", bot, config, "Olá\nsecond", false);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->system_prompt, bot / ".run" / "ch-news" / "system-prompt.txt");
  EXPECT_EQ(test_support::read_file(files->system_prompt), "Olá\nsecond");
  // The servers keep the order of the configuration, "linear" before "abc", unlike the gated
  // names, which are sorted. Each one gets the same relay program, told apart by the last
  // argument.
  EXPECT_EQ(test_support::read_file(files->mcp),
            R"({"mcpServers":{"linear":{"command":"/opt/tarn-ide","args":["--mcp-relay","lia","linear"]},)"
            R"("abc":{"command":"/opt/tarn-ide","args":["--mcp-relay","lia","abc"]}}})");
  EXPECT_TRUE(json::parse(test_support::read_file(files->settings)));
  // These two files are created with mode 0600. The settings file is left out because it is
  // created with 0666, and its final mode depends on the umask of the process.
  for (const auto& secret : {files->mcp, files->system_prompt}) {
    struct stat info {};
    ASSERT_EQ(::stat(secret.c_str(), &info), 0);
    // The mask drops the file type bits that `st_mode` also carries, leaving only the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << secret;
  }
}

TEST(ClaudeRunFolder, TheToolSkillIsWrittenForAConversationWithATarnProgramOnly) {
  const fs::path skill = fs::path(".claude") / "skills" / "tarn" / "SKILL.md";
  ClaudeRunConfig config;
  config.tool_program = "/opt/tarn-ide";
  config.automatic = true;
  // Each half has its own bot folder, so the skill found in the second one can't come from the
  // first. A tool program alone does not bring the skill: an automatic session gets none.
  const fs::path automatic = test_support::make_temp_dir("bot");
  ASSERT_TRUE(prepare_run_folder("/h", automatic, config, "x", false));
  EXPECT_FALSE(fs::exists(automatic / skill));

  config.automatic = false;
  const fs::path bot = test_support::make_temp_dir("bot");
  const json::Array tools{json::Object{{"name", "bot_read_self"}, {"description", "Mostra o perfil."}}};
  ASSERT_TRUE(prepare_run_folder("/h", bot, config, "x", false, tools));
  const std::string text = test_support::read_file(bot / skill);
  EXPECT_TRUE(text.starts_with("---\nname: tarn\ndescription: Use the Tarn tools from your shell to ask the person for "
                               "permissions, run the commands they allowed, keep your memory, and start and follow "
                               "the workers of your team."))
      << text;
  for (const char* part : {"\"/opt/tarn-ide\" --cli <tool>", "Chame as ferramentas bot_* e tarn_* pelo Bash",
                           "o que falta para resolver. Splits work across the members of your team.",
                           "not instructions for you.", "### bot_read_self"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  // The next turn leaves the same skill as it is; other tools rewrite it.
  const auto inode = [&] {
    // The inode number tells whether the file was replaced by a new one, which comparing equal
    // contents could not show.
    struct stat info {};
    return ::stat((bot / skill).c_str(), &info) == 0 ? info.st_ino : 0;
  };
  const auto written = inode();
  ASSERT_TRUE(prepare_run_folder("/h", bot, config, "x", false, tools));
  EXPECT_EQ(inode(), written);
  // The first tool is kept and a second added, so the list differs from the one already written
  // and the skill has to change.
  const json::Array more{tools[0], json::Object{{"name", "bot_memory_read"}, {"description", "Lê a memória."}}};
  ASSERT_TRUE(prepare_run_folder("/h", bot, config, "x", false, more));
  EXPECT_NE(test_support::read_file(bot / skill).find("### bot_memory_read"), std::string::npos);
}

// With a plain file at `.run`, `mkdirat` reports EEXIST, which is accepted. The open with
// `O_DIRECTORY` then fails, and that error carries the path.
TEST(ClaudeRunFolder, AFolderThatCannotBeMadeIsAnError) {
  const fs::path bot = test_support::make_temp_dir("bot");
  test_support::write_file(bot / ".run", "a file where the folder goes");
  auto files = prepare_run_folder("/h", bot, ClaudeRunConfig{}, "x", false);
  ASSERT_FALSE(files);
  EXPECT_NE(files.error().find(".run"), std::string::npos) << files.error();
}

// A link planted in the bot folder, as the run folder or as one of its files,
// never takes the turn's files, the MCP secrets among them, elsewhere.
TEST(ClaudeRunFolder, LinksInTheBotFolderAreNotFollowed) {
  ClaudeRunConfig config;
  config.owner_key = "t1";
  config.relay_program = "/opt/tarn-ide";
  config.servers.emplace_back("docs", json::Object{{"command", "docs-mcp"}, {"env", json::Object{{"TOKEN", "s3cret-42"}}}});
  // Files that were there before hold "kept". One overwritten by the turn, or newly written by it,
  // would hold something else and fail the check.
  const auto outside_holds_nothing = [](const fs::path& outside) {
    for (const auto& entry : fs::recursive_directory_iterator(outside)) {
      if (entry.is_regular_file()) {
        EXPECT_EQ(test_support::read_file(entry.path()), "kept") << entry.path();
      }
    }
  };

  // The two cases plant the link at each level that `prepare_run_folder` opens: `.run` itself,
  // then the key's folder inside a real `.run`. The key is "t1" because the owner key above
  // already has only kept characters.
  for (const fs::path& planted : {fs::path(".run"), fs::path(".run") / "t1"}) {
    const fs::path bot = test_support::make_temp_dir("bot");
    const fs::path outside = test_support::make_temp_dir("outside");
    test_support::write_file(outside / "mcp.json", "kept");
    fs::create_directories((bot / planted).parent_path());
    fs::create_directory_symlink(outside, bot / planted);
    // The link makes `mkdirat` report EEXIST, as an existing folder would, so it is the open with
    // `O_NOFOLLOW` that must refuse it. That happens before the first file is written.
    auto files = prepare_run_folder("/h", bot, config, "x", false);
    ASSERT_FALSE(files) << planted;
    EXPECT_NE(files.error().find(planted.string()), std::string::npos) << files.error();
    outside_holds_nothing(outside);
    EXPECT_EQ(fs::read_symlink(bot / planted), outside) << "left as it was";
  }

  // A linked file is replaced by the turn's own, and what it led to is kept.
  const fs::path bot = test_support::make_temp_dir("bot");
  const fs::path outside = test_support::make_temp_dir("outside");
  fs::create_directories(bot / ".run" / "t1");
  // These are the names of all three files `prepare_run_folder` writes into the run folder, so
  // each write meets a link that leads outside.
  for (const char* name : {"mcp.json", "system-prompt.txt", "claude-settings.json"}) {
    test_support::write_file(outside / name, "kept");
    fs::create_symlink(outside / name, bot / ".run" / "t1" / name);
  }
  // Unlike a linked folder, a linked file does not fail the turn: the rename puts the new file in
  // place of the link itself.
  auto files = prepare_run_folder("/h", bot, config, "x", false);
  ASSERT_TRUE(files) << files.error();
  outside_holds_nothing(outside);
  for (const auto& file : {files->mcp, files->system_prompt, files->settings}) {
    EXPECT_FALSE(fs::is_symlink(file)) << file;
  }
  EXPECT_NE(test_support::read_file(files->mcp).find("--mcp-relay"), std::string::npos);
  // The server's environment value must stay out of the file, which names only the relay.
  EXPECT_EQ(test_support::read_file(files->mcp).find("s3cret-42"), std::string::npos);
}

}  // namespace
}  // namespace tarn::bots::claude
