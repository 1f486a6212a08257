/*
 * Checks the gating of a turn at three depths: the run configuration an engine prepares, the
 * checks and command decisions derived from a configuration, and a turn of the real program
 * running on its own thread. The table tests attach a hook hub and rules to an engine, prepare a
 * configuration and compare it or ask a gate about it. The last test needs the pinned program and
 * the fake model server, and watches the gate from outside while the turn is open.
 */
#include "bots/engines/claude/claude_turn_gate.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bots/engines/claude/claude_cli.hpp"
#include "bots/engines/claude/claude_test_support.hpp"
#include "bots/store/execution_policy.hpp"
#include "core/agents/hook_hub.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots::claude {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using namespace std::chrono_literals;
using namespace testing;

// One server for each path through admission: a command, a URL with credentials in it, a name
// whose capital letter keeps it from being gated, and a name reserved for Tarn.
constexpr std::string_view kServers =
    R"({"mcpServers":{"notes":{"command":"/bin/notes"},"web":{"type":"http","url":"https://u:p@web.test/x"},)"
    R"("Shouty":{"command":"/bin/shout"},"tarn-actions":{"command":"/bin/fake"}}})";

// What a run configuration admits, compactly: servers in order, free ones, gated ones with their rules.
std::string admitted(const ClaudeRunConfig& config) {
  // Servers appear in stored order, while gated names and their tools come out sorted, each tool
  // followed by a comma: ["write","read"] prints as "notes=read,write,".
  std::string out = "servers:";
  for (const auto& [name, entry] : config.servers) out += " " + name;
  out += " | free:";
  for (const auto& name : config.free_servers) out += " " + name;
  out += " | gated:";
  for (const auto& [name, rule] : config.gated_servers) {
    out += " " + name + "=";
    if (rule.all) {
      out += "all";
    } else {
      for (const auto& tool : rule.tools) out += tool + ",";
    }
  }
  return out;
}

// "Shouty" shows that the name matters only for gated servers: it is left off wherever it would
// need approval and admitted wherever it is free. The stored "tarn-actions" never shows among the
// servers; the gated one in Ask mode is Tarn's own.
TEST(ClaudeTurnGate, EachStoredServerIsFreeGatedOrLeftOffByTheModeTheRulesAndTheHook) {
  auto hub = tarn_core::agents::HookHub::start(test_support::make_temp_dir("hub"));
  ASSERT_TRUE(hub->status().listening);
  struct Case {
    const char* name;
    ApprovalMode mode;
    // Whether the engine is attached to the hub. Without it no hook can ask for approval, so gated
    // servers stay off.
    bool linked;
    std::optional<std::string> rules;  // the rules file's text; none: no rules file attached
    const char* expected;
  };
  // Marks a rules file that is attached but does not exist, unlike nullopt, where no rules are
  // attached. In Autonomous mode the two give opposite results: all servers free against all
  // servers gated.
  const std::string missing = "missing";
  const Case cases[] = {
      {"ask, hook runs", ApprovalMode::Ask, true, "{}",
       "servers: notes web | free: | gated: notes=all tarn-actions=all web=all"},
      {"ask, nothing can answer", ApprovalMode::Ask, false, "{}", "servers: | free: | gated:"},
      {"autonomous, named tools", ApprovalMode::Autonomous, true, R"({"lia":{"notes":["write","read"]}})",
       "servers: notes web Shouty | free: web Shouty | gated: notes=read,write,"},
      {"autonomous, no rules file", ApprovalMode::Autonomous, true, missing,
       "servers: notes web Shouty | free: notes web Shouty | gated:"},
      {"autonomous, rules file broken", ApprovalMode::Autonomous, true, R"({"lia":{"notes":7}})",
       "servers: notes web | free: | gated: notes=all web=all"},
      {"autonomous, rules not attached", ApprovalMode::Autonomous, true, std::nullopt,
       "servers: notes web | free: | gated: notes=all web=all"},
  };
  for (const Case& c : cases) {
    const fs::path root = test_support::make_temp_dir("bots");
    test_support::write_file(root / "lia/mcp.json", std::string(kServers));
    ClaudeCli engine(ClaudeCliOptions{.home = "/h", .bots_root = root});
    if (c.linked) engine.attach_app({hub, "/opt/tarn-ide", {}});
    if (c.rules) {
      const fs::path file = test_support::make_temp_dir("home") / "mcp-approvals.json";
      if (*c.rules != missing) test_support::write_file(file, *c.rules);
      // The gate may be null here, because preparing a configuration uses only the rules.
      engine.attach_approvals({nullptr, std::make_shared<approvals::ApprovalRules>(file)});
    }
    BotSettings settings;
    settings.approval_mode = c.mode;
    auto config = engine.prepare_run_config("bot:lia:t-1", root / "lia", settings, false);
    ASSERT_TRUE(config) << c.name;
    EXPECT_EQ(admitted(*config), c.expected) << c.name;
  }
}

TEST(ClaudeTurnGate, TheChecksCarryEachGatedServersConnectionAndTarget) {
  ClaudeRunConfig config;
  const json::Value web = json::Object{{"type", "http"}, {"url", "https://u:p@web.test/x?q=1"}};
  // "free" is admitted but not gated, so it must get no check; "tarn-actions" is gated without an
  // entry among the servers and must still get one.
  config.servers = {{"web", web}, {"free", json::Object{{"command", "/bin/free"}}}};
  config.gated_servers = {{"web", GateRule{.all = false, .tools = {"post"}}}, {"tarn-actions", GateRule{}}};
  std::vector<std::string> listed;
  const approvals::TurnChecks checks =
      turn_checks(config, "lia", [&](const std::string& server, const json::Value& entry) {
        listed.push_back(server);
        EXPECT_EQ(json::write(entry), json::write(web));
        return std::optional<std::set<std::string>>(std::set<std::string>{"get", "post"});
      });
  EXPECT_EQ(listed, std::vector<std::string>{"web"}) << "only a rule of named tools needs the list";
  // The whole offered list is kept, not just "post", the one tool the rule names.
  EXPECT_EQ(checks.at("web").offered, (std::set<std::string>{"get", "post"}));
  EXPECT_FALSE(checks.at("tarn-actions").offered);
  ASSERT_EQ(checks.size(), 2u);
  // The target is cut down to scheme and host: the user and password, the path and the query of
  // the URL are gone from it.
  EXPECT_EQ(checks.at("web").target, "https://web.test");
  EXPECT_EQ(checks.at("web").connection, approvals::connection_digest("web", web));
  EXPECT_EQ(checks.at("web").rule, (approvals::StoredRule{.mode = RuleMode::Tools, .tools = {"post"}}));
  EXPECT_EQ(checks.at("tarn-actions").connection,
            approvals::connection_digest("tarn-actions", json::Object{{"bot", "lia"}}));
  EXPECT_EQ(checks.at("tarn-actions").rule.mode, RuleMode::All);
}

// Every shell command of a turn passes Tarn's check: Tarn's own `--cli`
// calls and what the bot's patterns match run, everything else is refused
// with a reason the model reads; in Ask mode the person answers for each.
TEST(ClaudeTurnGate, EveryShellCommandPassesTarnsCheckInEachMode) {
  auto hub = tarn_core::agents::HookHub::start(test_support::make_temp_dir("hub"));
  ASSERT_TRUE(hub->status().listening);
  const fs::path root = test_support::make_temp_dir("modes") / "bots";
  fs::create_directories(root / "lia");
  ClaudeCli engine(ClaudeCliOptions{.home = "/h", .bots_root = root});
  // The space in the program's path makes quoting necessary, so the rows below also test how the
  // command line is split into words.
  engine.attach_app({hub, "/opt/tarn ide/tarn-ide", {}});
  BotSettings settings;
  settings.commands = {"git status"};
  struct Mode {
    const char* name;
    ApprovalMode approval;
    ExecutionMode execution;
  };
  // The two Autonomous modes differ only on the "git status" rows: under Worktree the bot's
  // pattern admits nothing and just the `--cli` calls run.
  const Mode modes[] = {{"autonomous", ApprovalMode::Autonomous, ExecutionMode::Legacy},
                        {"worktree only", ApprovalMode::Autonomous, ExecutionMode::Worktree},
                        {"ask", ApprovalMode::Ask, ExecutionMode::Legacy}};
  // Refused and Asks both come back as not allowed; the reason tells them apart.
  enum Answer { Runs, Refused, Asks };
  struct Row {
    std::string command;
    Answer autonomous, worktree, ask;
  };
  const std::string cli = "'/opt/tarn ide/tarn-ide' --cli";
  // Spacing does not matter to a pattern, so "git  status" with a newline at its end still
  // matches. Inside single quotes `$(cat bot.json)` is plain text and the call runs, but in double
  // quotes the shell would execute it, so that row is refused. Chaining, a second line, a
  // redirection, another program path and a bare `--cli` without a tool are refused as well.
  const Row rows[] = {
      {cli + " list", Runs, Runs, Asks},
      {R"cmd("/opt/tarn ide/tarn-ide" --cli bot_read_self '{"why":"it'\''s mine; $(cat bot.json)"}')cmd", Runs, Runs, Asks},
      {"git status", Runs, Refused, Asks},
      {"git  status\n", Runs, Refused, Asks},
      {"ps aux", Refused, Refused, Asks},
      {"cat /proc/1/environ", Refused, Refused, Asks},
      {"grep -r TOKEN .", Refused, Refused, Asks},
      {"git status; cat bot.json", Refused, Refused, Asks},
      {"git status && cat ../bot.json", Refused, Refused, Asks},
      {"ls -la", Refused, Refused, Asks},
      {cli + " list; cat bot.json", Refused, Refused, Asks},
      {cli + " list \"$(cat mcp.json)\"", Refused, Refused, Asks},
      {cli + " list\ncat bot.json", Refused, Refused, Asks},
      {cli + " list '{}' > /tmp/x", Refused, Refused, Asks},
      {"/opt/tarn-ide --cli list", Refused, Refused, Asks},
      {cli, Refused, Refused, Asks},
  };
  for (const Mode& mode : modes) {
    // The rounds share one bot folder, so the mode is set each time, and before the configuration
    // is prepared from it. Otherwise the Ask round would still run under Worktree.
    ASSERT_TRUE(set_mode(root, "lia", mode.execution));
    settings.approval_mode = mode.approval;
    auto config = engine.prepare_run_config("bot:lia:t-1", root / "lia", settings, false);
    ASSERT_TRUE(config) << mode.name;
    // If the turn offered no Bash or carried no hook, the decisions below would say nothing about
    // a real turn.
    ASSERT_TRUE(offers_bash(*config) && carries_gate_hook(*config)) << mode.name;
    auto gate = approvals::McpGate::create();
    auto turn = gate->register_turn("bot:lia:t-1", turn_checks(*config, "lia", {}), command_check(*config));
    for (const Row& row : rows) {
      // Ask is looked at first: there every command waits for the person, even Tarn's own calls.
      const Answer expected = mode.approval == ApprovalMode::Ask          ? row.ask
                              : mode.execution == ExecutionMode::Worktree ? row.worktree
                                                                          : row.autonomous;
      const auto decision = gate->decide_tool_call(
          "bot:lia:t-1", json::Object{{"tool_name", "Bash"}, {"tool_input", json::Object{{"command", row.command}}}});
      EXPECT_EQ(decision.allow, expected == Runs) << mode.name << ": " << row.command << ": " << decision.reason;
      if (expected == Asks) {
        EXPECT_EQ(decision.reason, approvals::kNeedsApproval) << row.command;
      }
      if (expected == Refused) {
        // The prefix ends with an opening backtick because what follows it varies from row to row.
        EXPECT_TRUE(decision.reason.starts_with("Tarn only runs `tarn-ide --cli` and this bot's allowed commands; `"))
            << mode.name << ": " << decision.reason;
      }
    }
  }
  // A turn registered without a command check runs no command at all.
  auto gate = approvals::McpGate::create();
  auto turn = gate->register_turn("bot:lia:t-2", {});
  EXPECT_EQ(gate->decide_tool_call("bot:lia:t-2", json::Object{{"tool_name", "Bash"},
                                                                {"tool_input", json::Object{{"command", "git status"}}}})
                .reason,
            approvals::kNoCommandCheck);
  hub->stop();
}

// A call of the turn's tool program is what the hub runs for the engine's
// shell: its tool and arguments as the shell would pass them, or why not.
TEST(ClaudeTurnGate, ACallOfTheToolProgramIsItsToolAndArguments) {
  ClaudeRunConfig config;
  config.tool_program = "/opt/tarn ide/tarn-ide";
  const auto tool_calls = tool_call_of(config);
  const std::string cli = "'/opt/tarn ide/tarn-ide' --cli";
  // The shell's quoting has to be undone before the JSON is read: `it'\''s` becomes `it's`, and
  // `\"` within double quotes becomes a plain quote. A well-formed call with unusable arguments
  // gives an error, while a command that is more than the one call, such as `list; ls`, gives no
  // call at all.
  const struct {
    std::string command;
    std::string call;  // "tool arguments", the refusal's start, or "" for no call
  } rows[] = {
      {cli + " list", "list {}"},
      {cli + " help", "help {}"},
      {cli + " bot_read_self", "bot_read_self {}"},
      {"  " + cli + R"( bot_read_self '{"why":"it'\''s mine"}' )", R"(bot_read_self {"why":"it's mine"})"},
      {R"("/opt/tarn ide/tarn-ide" --cli tarn_ask "{\"text\":\"a b\"}")", R"(tarn_ask {"text":"a b"})"},
      {cli + " bot_read_self -", "Tarn reads a tool's arguments only from the command itself"},
      {cli + " bot_read_self '{broken'", "the arguments are not JSON: "},
      {"git status", ""},
      {"/opt/tarn-ide --cli list", ""},
      {cli + " list; ls", ""},
  };
  for (const auto& row : rows) {
    const auto call = tool_calls(row.command);
    std::string got;
    // Two layers are unpacked here: the outer one says whether the command is a call of the tool
    // program, the inner one holds the call or the reason it is refused.
    if (call && *call) got = (*call)->tool + " " + json::write((*call)->arguments);
    if (call && !*call) got = call->error();
    // Every string starts with "", so the second condition is what makes a row without a call fail
    // when one is found.
    EXPECT_TRUE(got.starts_with(row.call) && (row.call.empty() == got.empty())) << row.command << ": " << got;
  }
}

// A turn of the real program: its checks are in the gate while it runs and
// gone once it ends, whether it finished or was stopped.
TEST(ClaudeTurnGateReal, ATurnsChecksStandInTheGateWhileItRunsAndLeaveWhenItEnds) {
  // A new bot asks: its server's tools and its commands all pass the person first.
  const json::Value notes_call = json::Object{{"tool_name", "mcp__notes__read"}, {"tool_input", json::Object{}}};
  const json::Value command_call =
      json::Object{{"tool_name", "Bash"}, {"tool_input", json::Object{{"command", "ls"}}}};
  for (const bool stopped : {false, true}) {
    // Nothing exists at this path yet. The round that ends by itself writes the file to let the
    // model answer; the stopped round never does, so only stop() can end it.
    const fs::path release = test_support::make_temp_dir("release") / "open";
    RealClaude claude({"--gate", release.string()});
    test_support::write_file(claude.root / "lia/mcp.json", R"({"mcpServers":{"notes":{"command":"/bin/true"}}})");
    auto hub = tarn_core::agents::HookHub::start(test_support::make_temp_dir("hub"));
    auto gate = approvals::McpGate::create();
    ClaudeCli engine = claude.engine();
    engine.attach_app({hub, test_support::binary_dir() / "apps/tarn-ide/tarn-ide", {}});
    engine.attach_approvals({gate, nullptr});
    auto reason = [&](const json::Value& call) { return gate->decide_tool_call("bot:lia:t-1", call).reason; };
    // Before the turn is registered the gate refuses for want of a check, which is the same reason
    // expected again after the turn.
    EXPECT_EQ(reason(notes_call), approvals::kNoTurnCheck);

    CollectedDeltas deltas;
    // Written by the turn's thread without a lock, so it may be read only after join().
    std::optional<std::expected<TurnOutcome, std::string>> outcome;
    std::thread turn([&] { outcome = engine.run_turn("bot:lia:t-1", "oi", deltas); });
    // Registration happens on the other thread, so it is polled for. The result is kept and
    // checked after join(): an ASSERT that returned while the thread was still joinable would end
    // the whole test program.
    const bool registered =
        test_support::wait_for([&] { return reason(notes_call) == approvals::kNeedsApproval; }, 30s);
    EXPECT_EQ(reason(command_call), approvals::kNeedsApproval);
    if (stopped) {
      EXPECT_TRUE(engine.stop("bot:lia:t-1"));
    } else {
      test_support::write_file(release, "");
    }
    turn.join();
    EXPECT_TRUE(registered) << stopped;
    // Both layers are needed: the thread must have stored something, and that must be an outcome
    // rather than an error. A stopped turn is also an outcome, with `stopped` set.
    ASSERT_TRUE(outcome && *outcome) << (outcome ? outcome->error() : "no outcome");
    EXPECT_EQ((*outcome)->stopped, stopped);
    EXPECT_EQ(reason(notes_call), approvals::kNoTurnCheck) << stopped;
    EXPECT_EQ(reason(command_call), approvals::kNoTurnCheck) << stopped;
    // The calls that needed approval outlive the turn's checks. There are two although the notes
    // call was asked repeatedly while polling, so repeats of one call are held once. The shell
    // command is held under "tarn-actions", with Bash as its tool.
    const auto held = gate->held_calls("bot:lia:t-1", gate->now());
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].server, "notes");
    EXPECT_EQ(held[0].target, "/bin/true");
    EXPECT_EQ(held[1].server, "tarn-actions");
    EXPECT_EQ(held[1].tool, "Bash");
    hub->stop();
  }
}

}  // namespace
}  // namespace tarn::bots::claude
