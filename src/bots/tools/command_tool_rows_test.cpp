/*
 * Checks the command rows, the UI catalogue row and the self tools through the full executor, with
 * real terminals and real git repositories. The fixture wires the registry, an in-memory project
 * list and the service together, and tests reach the tools only through run(). Results are then
 * checked in the answers and in the registry's own views. Commands run in the background, so tests
 * that depend on one ending wait for it.
 */
#include "bots/tools/command_tool_rows.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "bots/mcp/mcp_config.hpp"
#include "bots/processes/pattern_gate.hpp"
#include "bots/processes/terminal_command_host.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "bots/store/execution_policy.hpp"
#include "bots/tools/bot_tool_setup.hpp"
#include "bots/tools/self_sources.hpp"
#include "core/test_repos.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"
#include "terminal/terminal_test_support.hpp"

namespace tarn::bots::tools {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using namespace std::chrono_literals;

// The project registry as the workspace answers it, held in memory.
class ListedRepos final : public RegisteredRepos {
 public:
  std::vector<RegisteredProject> projects;
  // Keyed by project id. An id listed in `projects` but missing here would make the worktree
  // lookup fail.
  std::map<std::string, std::vector<ProjectCheckout>> checkouts;

  std::vector<RegisteredProject> all_projects() override { return projects; }
  std::expected<std::vector<ProjectCheckout>, std::string> project_worktrees(const std::string& id) override {
    auto found = checkouts.find(id);
    if (found == checkouts.end()) return std::unexpected(std::string("no such project"));
    return found->second;
  }
};

// The text and error flag taken out of the JSON result.
struct RowAnswer {
  std::string text;
  bool is_error = false;
};

// The executor as setup makes it: real terminals under the registry, the
// granted patterns of bot.json as its gate.
class ToolRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = create_bot_folder(root, NewBot{.name = "Lia", .color = "rose", .provider = "claude",
                                               .instructions = "Seja breve."});
    ASSERT_TRUE(made) << made.error();
    folder = root / made->id;
    ASSERT_TRUE(change_bot_settings(root, "lia", [](BotSettings& settings) -> std::expected<void, std::string> {
      // The only pattern granted by default: "sleep 30" may run, "rm -rf x" may not.
      settings.commands = {"sleep *"};
      return {};
    }));
    // The parent of the bots folder is passed as private, so the whole temporary Tarn home is
    // covered, not just this bot.
    processes = std::make_shared<BotProcesses>(root, std::make_shared<TerminalCommandHost>(terminals),
                                               pattern_gate(root), PrivateFolders{.folders = {root.parent_path()},
                                                              .isolation = {.sealer = test_support::binary_dir() /
                                                                                      "apps/tarn-ide/tarn-ide"}},
                                               20ms);
    service = make_bot_tool_service(root, bot_self_sources());
    // Added after setup has made the service, the way other tools join it. The registry is passed
    // on as a weak pointer.
    add_command_tools(*service, processes, repos);
  }
  // Stops what a test left running, so a "sleep 30" does not outlive a test that failed early. The
  // result is dropped because a command may end by itself between the listing and the stop.
  void TearDown() override {
    for (const RunningCommand& view : processes->running_command_views("lia")) {
      if (view.running) (void)processes->stop_command("lia", view.session);
    }
  }

  RowAnswer run(std::string_view key, std::string_view tool, std::string_view arguments) {
    auto parsed = json::parse(arguments);
    EXPECT_TRUE(parsed) << arguments;
    // Arguments that do not parse are already reported above, and a default Value stands in for
    // them.
    const json::Value result = service->run_bot_tool(key, tool, parsed ? *parsed : json::Value());
    const json::Object& object = *result.as_object();
    return {*(*object.find("content")->as_array())[0].as_object()->find("text")->as_string(),
            *object.find("isError")->as_bool()};
  }

  // Members are initialised in this order and destroyed in reverse. The terminal manager is built
  // from `app`, so `app` must come first, and the service and registry go away before the
  // terminals they use.
  test_support::TestApp app;
  std::shared_ptr<terminal::TerminalManager> terminals =
      terminal::testing_support::make_manager(app, std::make_shared<terminal::OutputChannels>(), std::nullopt, nullptr);
  // The bots folder in a Tarn home of its own, which commands do not see.
  fs::path root = test_support::make_temp_dir("tarn-home") / "bots";
  fs::path folder;
  std::shared_ptr<ListedRepos> repos = std::make_shared<ListedRepos>();
  // The fixture's strong pointer is what keeps the rows working, since they hold weak ones.
  std::shared_ptr<BotProcesses> processes;
  std::shared_ptr<BotToolService> service;
};

// Goes through the refusals in both execution modes, then checks that the registry is still empty.
TEST_F(ToolRowsTest, RefusalsAnswerTheirTextAndStartNothing) {
  struct Case {
    // Set again before each row, so rows do not depend on the mode the previous one left.
    ExecutionMode mode;
    std::string_view key;
    std::string_view tool;
    std::string_view arguments;
    std::string_view text;
  };
  // Shared by two rows. The one with "{}" has no command at all and still gets this text, so the
  // mode is judged before the arguments.
  const std::string worktree_only =
      "Worktree only does not run legacy background commands. Use tarn_task_command for isolated commands in a "
      "current task.";
  // The stop rows separate an id of the wrong type, which is asked for again, from the text id
  // "x", which is valid in form but was never started by this bot.
  const Case cases[] = {
      {ExecutionMode::Worktree, "bot:lia:t1", "bot_start_command", "{}", worktree_only},
      {ExecutionMode::Worktree, "bot:lia:ch-geral", "bot_start_command", R"({"command":"sleep 30"})", worktree_only},
      {ExecutionMode::Legacy, "bot:lia:t1", "bot_start_command", R"({"command":5})",
       "Informe o comando com o campo command."},
      {ExecutionMode::Legacy, "bot:lia:t1", "bot_stop_command", R"({"id":5})",
       "Informe o id do comando com o campo id."},
      {ExecutionMode::Legacy, "bot:lia:t1", "bot_stop_command", R"({"id":"x"})",
       "that command pattern is not allowed: the bot did not start that command"},
      {ExecutionMode::Legacy, "bot:lia:ch-geral", "bot_ui_catalog", R"({"query":"x"})",
       "O catálogo de UI pertence ao chat direto."},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(set_mode(root, "lia", c.mode));
    const RowAnswer answer = run(c.key, c.tool, c.arguments);
    EXPECT_EQ(answer.text, c.text) << c.tool << " " << c.arguments;
    EXPECT_TRUE(answer.is_error) << c.tool << " " << c.arguments;
  }
  // A pattern the bot was not granted is the registry's refusal.
  ASSERT_TRUE(set_mode(root, "lia", ExecutionMode::Legacy));
  EXPECT_TRUE(run("bot:lia:t1", "bot_start_command", R"({"command":"rm -rf x"})").is_error);
  // Covers every call above, the table's as well as the ungranted pattern's.
  EXPECT_TRUE(processes->running_command_views("lia").empty());
  // Having nothing to list is an ordinary answer, not an error.
  const RowAnswer none = run("bot:lia:t1", "bot_commands_status", "{}");
  EXPECT_EQ(none.text, "Você não iniciou nenhum comando.");
  EXPECT_FALSE(none.is_error);
}

// Follows one command from start to stop across two conversations, then checks who is told when
// commands end by themselves.
TEST_F(ToolRowsTest, ALegacyBotStartsListsAndStopsACommandFromAChannelToo) {
  ASSERT_TRUE(set_mode(root, "lia", ExecutionMode::Legacy));
  // The outer spaces are cut before the command is matched and run, so the answer quotes "sleep
  // 30".
  const RowAnswer started = run("bot:lia:ch-geral", "bot_start_command", R"({"command":"  sleep 30  "})");
  ASSERT_FALSE(started.is_error) << started.text;
  EXPECT_TRUE(started.text.starts_with("Iniciei \"sleep 30\". Id: ")) << started.text;
  const auto views = processes->running_command_views("lia");
  ASSERT_EQ(views.size(), 1u);
  // The id told to the bot is the registry's session, which the stop call below needs.
  EXPECT_NE(started.text.find(views[0].session), std::string::npos);

  // Asked from the direct chat although the channel started it, because commands belong to the
  // bot.
  const RowAnswer status = run("bot:lia:t1", "bot_commands_status", "{}");
  EXPECT_TRUE(status.text.starts_with("- sleep 30 (id: " + views[0].session + ", rodando)")) << status.text;

  const RowAnswer stopped = run("bot:lia:t1", "bot_stop_command", R"({"id":")" + views[0].session + R"("})");
  EXPECT_EQ(stopped.text, "Parei o comando.");
  // A stopped command stays in the list, marked as not running, so index 0 is still valid.
  EXPECT_FALSE(processes->running_command_views("lia")[0].running);

  // A command that ends is told to the conversation that started it, a channel's as a channel's.
  std::mutex mutex;
  // Guarded by the mutex because the notifier may run on another thread than the test.
  std::vector<BotProcesses::Conversation> told;
  processes->set_finished_notifier([&](const BotProcesses::Conversation& conversation, const std::string&) {
    std::lock_guard lock(mutex);
    told.push_back(conversation);
  });
  // The channel's owner is "geral", without the "ch-" of its key; the flag is what tells it from a
  // thread of that name.
  const std::pair<std::string_view, BotProcesses::Conversation> cases[] = {
      {"bot:lia:ch-geral", {.bot_id = "lia", .owner = "geral", .is_channel = true}},
      {"bot:lia:t1", {.bot_id = "lia", .owner = "t1", .is_channel = false}},
  };
  for (const auto& [key, conversation] : cases) {
    {
      // The inner block releases the lock before the command starts. The notifier takes the same
      // mutex, so holding it during the wait would block the very event awaited.
      std::lock_guard lock(mutex);
      told.clear();
    }
    // Matches "sleep *" and ends at once without being stopped.
    const RowAnswer quick = run(key, "bot_start_command", R"({"command":"sleep 0"})");
    ASSERT_FALSE(quick.is_error) << quick.text;
    // Locks anew on each poll, which leaves the notifier room to add its entry.
    ASSERT_TRUE(test_support::wait_for([&] {
      std::lock_guard lock(mutex);
      return !told.empty();
    })) << key;
    std::lock_guard lock(mutex);
    ASSERT_EQ(told.size(), 1u) << key;
    EXPECT_EQ(told[0].bot_id, conversation.bot_id) << key;
    EXPECT_EQ(told[0].owner, conversation.owner) << key;
    EXPECT_EQ(told[0].is_channel, conversation.is_channel) << key;
  }
  // The notifier refers to the local mutex and vector, so it is taken off before they go out of
  // scope.
  processes->set_finished_notifier({});
}

// Uses real repositories, because the output of git shows which folder the command ran in.
TEST_F(ToolRowsTest, ACommandThatNamesAGrantedProjectRunsInItsWorktree) {
  ASSERT_TRUE(set_mode(root, "lia", ExecutionMode::Legacy));
  const fs::path projects = test_support::make_temp_dir("projects");
  const fs::path shop = test_repos::make_repo(projects / "shop");
  // Gives the shop a second local worktree on its own branch, so naming the project alone is
  // ambiguous.
  test_repos::git(shop, {"worktree", "add", "--quiet", "-b", "feature", (projects / "shop-feature").string()});
  repos->projects = {{"r1", "shop"}, {"r2", "blog"}};
  // Two local checkouts and one on another host. The remote one is also called "shop" but must
  // never count as a candidate.
  repos->checkouts["r1"] = {{.path = shop.string(), .is_main = true, .name = "shop", .branch = "main"},
                            {.path = (projects / "shop-feature").string(), .name = "shop-feature", .branch = "feature"},
                            {.path = "/srv/shop", .name = "shop", .host_id = "h1", .host_label = "build box"}};
  // Registered and with a checkout, yet not granted below, so a refusal for r2 can only come from
  // the missing grant.
  repos->checkouts["r2"] = {{.path = test_repos::make_repo(projects / "blog").string(), .is_main = true}};
  ASSERT_TRUE(change_bot_settings(root, "lia", [](BotSettings& settings) -> std::expected<void, std::string> {
    // Replaces the fixture's patterns, so "git status" is now the only command allowed.
    settings.commands = {"git status"};
    settings.projects = {{"r1", "shop"}};
    return {};
  }));

  // Every row uses the granted command, so the refusals come from the project or worktree. "zz" is
  // not registered, r2 is registered but not granted, and the number 7 is not an id at all.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"command":"git status","projectId":"r1"})", "Esse projeto tem mais de um worktree. Informe worktree."},
      {R"({"command":"git status","projectId":"r1","worktree":"shop-old"})",
       "Esse worktree não está registrado nesse projeto."},
      {R"({"command":"git status","projectId":"r1","worktree":"../shop"})",
       "Informe apenas o nome da pasta do worktree."},
      {R"({"command":"git status","projectId":"r2"})", "Este projeto não foi liberado para o bot."},
      {R"({"command":"git status","projectId":"zz"})", "Use o id exato de um projeto registrado no Tarn."},
      {R"({"command":"git status","projectId":7})", "Informe projectId com o id exato de bot_list_workspaces."},
  };
  for (const auto& [arguments, text] : refused) {
    const RowAnswer answer = run("bot:lia:t1", "bot_start_command", arguments);
    EXPECT_EQ(answer.text, text) << arguments;
    EXPECT_TRUE(answer.is_error) << arguments;
  }
  // No refused call may leave a command behind; the wait below also relies on the list starting
  // empty.
  EXPECT_TRUE(processes->running_command_views("lia").empty());

  const RowAnswer started =
      run("bot:lia:t1", "bot_start_command", R"({"command":"git status","projectId":"r1","worktree":"shop-feature"})");
  ASSERT_FALSE(started.is_error) << started.text;
  std::string output;
  ASSERT_TRUE(test_support::wait_for([&] {
    const auto views = processes->running_command_views("lia");
    // The list is checked for being empty before index 0 is read, and output is taken only once
    // the command has ended, so it is complete.
    if (views.empty() || views[0].running) return false;
    output = views[0].output;
    return true;
  }));
  // The main checkout would report branch main, so this text proves that the named worktree was
  // used.
  EXPECT_NE(output.find("On branch feature"), std::string::npos) << output;
  // Git begins its message with this word when it cannot work in a folder.
  EXPECT_EQ(output.find("fatal"), std::string::npos) << output;
}

TEST_F(ToolRowsTest, TheUiCatalogAnswersTheDirectChat) {
  const RowAnswer answer = run("bot:lia:t1", "bot_ui_catalog", "{}");
  EXPECT_FALSE(answer.is_error) << answer.text;
  // The answer text is itself a JSON document, so it has to parse on its own.
  EXPECT_TRUE(json::parse(answer.text)) << answer.text;
}

// Checks what the self tools reveal about skills and servers, then gives up one server.
TEST_F(ToolRowsTest, TheSelfToolsSeeSkillsAndServersAndGiveUpAServer) {
  test_support::write_file(folder / ".claude/skills/notas/SKILL.md",
                           "---\nname: notas\ndescription: Guarda notas.\n---\nCorpo.\n");
  // One server of each transport, with an address, a header value and a path that must not show up
  // in the answer.
  test_support::write_file(folder / "mcp.json", R"({"mcpServers":{"docs":{"type":"http",)"
                                                R"("url":"https://docs.example/mcp","headers":{"Authorization":"Bearer s3cret"}},)"
                                                R"("fs":{"command":"node","args":["/opt/fs.js"]}}})");
  const RowAnswer self = run("bot:lia:t1", "bot_read_self", "{}");
  ASSERT_FALSE(self.is_error) << self.text;
  // The name and description come from the front matter at the top of SKILL.md.
  EXPECT_NE(self.text.find(R"("skills":[{"name":"notas","description":"Guarda notas."}])"), std::string::npos)
      << self.text;
  // A server is shown by name and kind of transport only: the "http" entry as "url", the one with
  // a program as "command".
  EXPECT_NE(self.text.find(R"("mcpServers":[{"name":"docs","transport":"url"},{"name":"fs","transport":"command"}])"),
            std::string::npos)
      << self.text;
  // Kept in a named variable because the list below holds views, which must not point into a
  // temporary.
  const std::string folder_text = folder.string();
  for (std::string_view hidden : {std::string_view("docs.example"), std::string_view("s3cret"),
                                  std::string_view("/opt/fs.js"), std::string_view(folder_text)}) {
    EXPECT_EQ(self.text.find(hidden), std::string::npos) << hidden;
  }

  EXPECT_EQ(run("bot:lia:t1", "bot_adjust_self", R"({"operation":"removeMcpServer","name":"docs"})").text,
            "Removi o servidor MCP docs.");
  // Read back from the file, to see that the other server survived the rewrite.
  auto left = load_mcp_servers(folder);
  ASSERT_TRUE(left) << left.error();
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].name, "fs");
  // Removing the same server twice is an error, not a silent success.
  const RowAnswer again = run("bot:lia:t1", "bot_adjust_self", R"({"operation":"removeMcpServer","name":"docs"})");
  EXPECT_EQ(again.text, "the bot has no MCP server with that name");
  EXPECT_TRUE(again.is_error);
}

}  // namespace
}  // namespace tarn::bots::tools
