/*
 * Drives the approval commands through the dispatcher, over a gate and ledger built by
 * setup_mcp_approvals on a temporary home. A test registers a turn's server checks, makes calls
 * that the gate holds, then lists and answers them with the commands. It compares the replies, the
 * files on disk, the change events and the wakes left for the bot. The session key joins the two
 * sides: the gate holds calls under it, and the commands build it from bot and conversation. The
 * tests outside the fixture cover the relay program and the reading of configuration proposals.
 */
#include "bots/commands/mcp_approval_commands.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "base/program_path.hpp"
#include "bots/approvals/approval_rules_file.hpp"
#include "bots/approvals/configuration_proposal.hpp"
#include "bots/approvals/mcp_gate.hpp"
#include "bots/chat/bot_chat.hpp"
#include "bots/chat/chat_test_support.hpp"
#include "bots/commands/bot_commands_test_support.hpp"
#include "bots/commands/mcp_approval_setup.hpp"
#include "bots/mcp/mcp_test_support.hpp"
#include "bots/model/mcp_approval_records.hpp"
#include "bots/model/thread_records.hpp"
#include "core/agents/hook_hub.hpp"
#include "core/process.hpp"

namespace tarn::bots {
namespace {

using error::IpcErrorKind;
using namespace approvals;
namespace json = tarn_core::json;

// Gives each test one bot, one thread and four configured servers, but no gated turn; a test that
// needs held calls registers its own.
class McpApprovalCommandsTest : public testing_support::BotCommandsTest {
 protected:
  void SetUp() override {
    BotCommandsTest::SetUp();
    // The bots folder lies directly in the home, and the rules file and the file of held calls are
    // expected beside it.
    home = root->path.parent_path();
    setup_mcp_approvals(app.handle, home);
    gate = app.state.try_get<McpGate>();
    ASSERT_NE(gate, nullptr);
    chat = std::make_shared<BotChat>(root->path, std::make_shared<testing_support::StreamingEngine>(),
                                     std::make_shared<testing_support::PlainPrompt>());
    // Registered so that approvals can find it; the answer command looks the chat up on each
    // approval, not at setup.
    app.state.manage(chat);
    bot = create("Ana");
    thread = ok<ThreadSummary>("bots_thread_create", R"({"id":")" + bot + R"("})").id;
    // "fake" runs and offers its own tools and "a" and "b"; "down" cannot start.
    const json::Value fake = mcp::testing_support::stdio_entry({"--tool", "a", "--tool", "b"});
    // The "web" address carries a user, a password and a query on purpose, so a later test can
    // show that only scheme, host and port reach the person.
    test_support::write_file(root->path / bot / "mcp.json", R"({"mcpServers":{
        "web":{"type":"http","url":"https://user:pw@example.com:8443/mcp?k=v"},
        "docs":{"command":"npx","args":["docs"]},"down":{"command":"/nonexistent/mcp-server"},
        "fake":)" + json::write(fake) + "}}");
  }

  // The tools go in as raw JSON, so a test passes the array text itself. Doubled braces are how
  // fmt writes a single one.
  std::string rule_args(std::string_view server, std::string_view mode, std::string_view tools) const {
    return fmt::format(R"({{"bot":"{}","server":"{}","mode":"{}","tools":{}}})", bot, server, mode, tools);
  }
  std::string conversation(std::string_view kind, std::string_view id) const {
    return fmt::format(R"({{"bot":"{}","conversation":{{"kind":"{}","id":"{}"}}}})", bot, kind, id);
  }
  // Takes the conversation's id before the call's id. Kind and decision are not checked here,
  // which lets a test send values that must be refused.
  std::string answer(std::string_view kind, std::string_view conversation_id, std::string_view id,
                     std::string_view decision) const {
    return fmt::format(R"({{"answer":{{"bot":"{}","conversation":{{"kind":"{}","id":"{}"}},"id":"{}","decision":"{}"}}}})",
                       bot, kind, conversation_id, id, decision);
  }
  // Has to match the key the commands build for a thread; a channel's key has "ch-" before the id.
  std::string session() const { return "bot:" + bot + ":" + thread; }
  // The thread's turn gates every tool of "web", as a turn would register it.
  std::unique_ptr<McpGate::Registration> gated_turn(const std::string& key) {
    // The connection given here is the same as in the bot's mcp.json. Callers keep the
    // registration in a local while they make calls.
    return gate->register_turn(
        key, build_server_checks({{"web", StoredRule{.mode = RuleMode::All, .tools = {}}}},
                                 {{"web", *json::parse(R"({"type":"http","url":"https://user:pw@example.com:8443/mcp?k=v"})")}}));
  }
  tarn_core::agents::GateDecision call_tool(const std::string& key, std::string_view input) {
    // The gate reads server "web" and tool "fetch" out of the tool name. The input must be valid
    // JSON, since the parsed value is used unchecked.
    return gate->decide(key, *json::parse(fmt::format(R"({{"tool_name":"mcp__web__fetch","tool_input":{}}})", input)));
  }

  std::filesystem::path home;
  std::shared_ptr<McpGate> gate;
  std::shared_ptr<BotChat> chat;
  std::string bot;
  std::string thread;
};

TEST_F(McpApprovalCommandsTest, ListsEveryServerAndSetsOneRuleAtATime) {
  using Rules = std::vector<ServerRule>;
  // Servers without a stored rule are listed too, as None, and the order is by name: the file has
  // web, docs, down, fake, the answer docs, down, fake, web.
  const Rules none{{"docs", RuleMode::None, {}}, {"down", RuleMode::None, {}}, {"fake", RuleMode::None, {}},
                   {"web", RuleMode::None, {}}};
  EXPECT_EQ(ok<Rules>("bots_mcp_rules", fmt::format(R"({{"bot":"{}"}})", bot)), none);
  // The names "b", "a", "b" come back as "a", "b": sorted, with the duplicate gone.
  EXPECT_EQ(ok<Rules>("bots_mcp_set_rule", rule_args("fake", "tools", R"(["b","a","b"])")),
            (Rules{{"docs", RuleMode::None, {}}, {"down", RuleMode::None, {}}, {"fake", RuleMode::Tools, {"a", "b"}},
                   {"web", RuleMode::None, {}}}));
  // A tool list sent with "all" is dropped, and the rule set before on "fake" stays as it was.
  EXPECT_EQ(ok<Rules>("bots_mcp_set_rule", rule_args("docs", "all", R"(["ignored"])")),
            (Rules{{"docs", RuleMode::All, {}}, {"down", RuleMode::None, {}}, {"fake", RuleMode::Tools, {"a", "b"}},
                   {"web", RuleMode::None, {}}}));
  // Only servers with a rule have an entry: "all" is stored as a word, a tool rule as an array.
  EXPECT_EQ(test_support::read_file(home / "mcp-approvals.json"),
            fmt::format(R"({{"{}":{{"docs":"all","fake":["a","b"]}}}})", bot));
  // Going back to "none" is an ordinary change that leaves the other servers' rules alone.
  EXPECT_EQ(ok<Rules>("bots_mcp_set_rule", rule_args("docs", "none", "[]")),
            (Rules{{"docs", RuleMode::None, {}}, {"down", RuleMode::None, {}}, {"fake", RuleMode::Tools, {"a", "b"}},
                   {"web", RuleMode::None, {}}}));
  // Kept to show further down that not one of the refusals touched the file.
  const std::string rules_before = test_support::read_file(home / "mcp-approvals.json");

  struct Refusal {
    std::string command;
    std::string args;
    std::string message;
  };
  // Each row fails for a different reason: no such server, an empty tool list, a malformed name,
  // an unknown bot, and names the server doesn't offer. In the "echo" and "ECHO" row the first is
  // offered, so one unknown name is enough to refuse the whole rule.
  const std::vector<Refusal> refusals = {
      {"bots_mcp_set_rule", rule_args("gone", "all", "[]"), "the bot has no MCP server with that name"},
      {"bots_mcp_set_rule", rule_args("web", "tools", "[]"),
       "the approval rule is not valid: a tool rule names at least one tool"},
      {"bots_mcp_set_rule", rule_args("web", "tools", R"(["a b"])"),
       "the approval rule is not valid: \"a b\" is not a tool name: use letters, digits, dashes, underscores and "
       "dots, up to 128 characters"},
      {"bots_mcp_rules", R"({"bot":"nobody"})", "there is no bot with that id"},
      // Names are the server's own, compared exactly.
      {"bots_mcp_set_rule", rule_args("fake", "tools", R"(["echo","ECHO"])"),
       "the approval rule is not valid: fake offers no tool named \"ECHO\""},
      {"bots_mcp_set_rule", rule_args("fake", "tools", R"(["echo2"])"),
       "the approval rule is not valid: fake offers no tool named \"echo2\""},
  };
  for (const Refusal& r : refusals) {
    const auto failure = refused(r.command, r.args);
    EXPECT_EQ(failure.kind, IpcErrorKind::InvalidBot) << r.args;
    EXPECT_EQ(failure.message, r.message) << r.args;
  }
  // A server that can't start can't say which tools it has, so a rule by name is refused and the
  // message points to "all" instead.
  const auto unlisted = refused("bots_mcp_set_rule", rule_args("down", "tools", R"(["read"])"));
  EXPECT_TRUE(unlisted.message.starts_with("the approval rule is not valid: the tools of down could not be listed"))
      << unlisted.message;
  EXPECT_NE(unlisted.message.find("choose \"all\""), std::string::npos) << unlisted.message;
  EXPECT_EQ(test_support::read_file(home / "mcp-approvals.json"), rules_before);

  // A stored "none" makes the whole file count as broken. Reading and changing are then both
  // refused, and the file is left byte for byte, not replaced with a fresh one.
  test_support::write_file(home / "mcp-approvals.json", R"({"x":{"y":"none"}})");
  const std::string broken = "the approval rule is not valid: " + std::string(kRulesFileBroken);
  EXPECT_EQ(refused("bots_mcp_rules", fmt::format(R"({{"bot":"{}"}})", bot)).message, broken);
  EXPECT_EQ(refused("bots_mcp_set_rule", rule_args("web", "all", "[]")).message, broken);
  EXPECT_EQ(test_support::read_file(home / "mcp-approvals.json"), R"({"x":{"y":"none"}})");

  // The rules file is still broken at this point, yet the refusal is about mcp.json: the bot's
  // servers are read before the rules.
  test_support::write_file(root->path / bot / "mcp.json", "{");
  EXPECT_EQ(refused("bots_mcp_rules", fmt::format(R"({{"bot":"{}"}})", bot)).message,
            "the MCP servers are not valid: the MCP servers could not be read");
}

TEST_F(McpApprovalCommandsTest, ShowsAHeldCallAsItArrivedAndAnApprovalLetsTheBotRetryOnce) {
  auto turn = gated_turn(session());
  // The keys arrive as "z" before "a"; the checks below rely on that order.
  EXPECT_EQ(call_tool(session(), R"({"z":1,"a":{"y":[2,1],"b":null}})").reason, kNeedsApproval);
  EXPECT_EQ(events_named(McpApprovalsChanged::kEventName), 1u);

  const auto pending = ok<std::vector<PendingView>>("bots_mcp_pending", conversation("thread", thread));
  ASSERT_EQ(pending.size(), 1u);
  const PendingView& view = pending[0];
  EXPECT_EQ(view.server, "web");
  EXPECT_EQ(view.tool, "fetch");
  EXPECT_EQ(view.target, "https://example.com:8443");
  // The view shows the start of the connection's fingerprint, which is not the call's own; that
  // one is the id.
  EXPECT_EQ(view.fingerprint, gate->held_calls(session(), gate->now()).at(0).connection.substr(0, 12));
  EXPECT_EQ(view.fingerprint.size(), 12u);
  // The person sees the arguments in the order they arrived, "z" first, not sorted.
  EXPECT_EQ(view.arguments_text, "{\n  \"z\": 1,\n  \"a\": {\n    \"y\": [\n      2,\n      1\n    ],\n    \"b\": null\n  }\n}");
  // Computed from the same arguments with the keys in another order, and still equal: key order
  // doesn't change a call's identity. The array keeps its order 2, 1 in both.
  EXPECT_EQ(view.id, call_fingerprint(session(), gate->held_calls(session(), gate->now()).at(0).connection, "fetch",
                                      *json::parse(R"({"a":{"b":null,"y":[2,1]},"z":1})")));

  EXPECT_TRUE(ok<std::vector<PendingView>>("bots_mcp_pending", conversation("channel", thread)).empty())
      << "a channel of the same id is another conversation";
  // An unknown thread is refused, where an unknown channel simply has nothing pending, because
  // channels are not looked up.
  EXPECT_EQ(refused("bots_mcp_pending", conversation("thread", "nothread")).message, "there is no thread with that id");
  // The right id under the wrong conversation is refused and leaves the call held, so the approval
  // below can still find it.
  EXPECT_EQ(refused("bots_mcp_answer", answer("channel", thread, view.id, "approve")).message,
            "there is no approval waiting with that id in this conversation");

  EXPECT_EQ(call("bots_mcp_answer", answer("thread", thread, view.id, "approve")).json, "null");
  // The first answer used the request up, so the same one can't be approved twice.
  EXPECT_EQ(refused("bots_mcp_answer", answer("thread", thread, view.id, "approve")).message,
            "there is no approval waiting with that id in this conversation");
  EXPECT_TRUE(ok<std::vector<PendingView>>("bots_mcp_pending", conversation("thread", thread)).empty());
  const auto events = app.events.events();
  // One event when the call was held and one when it was answered; the refused answers in between
  // sent none.
  ASSERT_EQ(events_named(McpApprovalsChanged::kEventName), 2u);
  EXPECT_EQ(events.back().payload_json,
            fmt::format(R"({{"bot":"{}","conversation":{{"kind":"thread","id":"{}"}}}})", bot, thread));
  // Exactly one wake, since only the approval that went through may queue one.
  const auto wakes = chat->take_wakes(bot, thread);
  ASSERT_EQ(wakes.size(), 1u);
  EXPECT_TRUE(wakes[0].value_or("").starts_with("A pessoa aprovou a chamada web/fetch que você deixou pendente"));

  // Sent with its keys reordered, the call still counts as the approved one. The line after shows
  // that this spent the approval: the same call is held again.
  EXPECT_EQ(call_tool(session(), R"({"a":{"b":null,"y":[2,1]},"z":1})").reason, kApprovedCall);
  EXPECT_EQ(call_tool(session(), R"({"a":{"b":null,"y":[2,1]},"z":1})").reason, kNeedsApproval);
}

// The desktop started again on the same home: a new gate and ledger, and the screen's calls.
struct Restarted {
  // Shares the bots folder and the home with the fixture but has its own app state, so what the
  // new gate and ledger know of earlier calls can only come from disk.
  Restarted(const std::shared_ptr<BotsRoot>& root, const std::filesystem::path& home) {
    events::install_event_set(app.state, events::build_event_set(events::kEventNames));
    app.state.manage(root);
    setup_mcp_approvals(app.handle, home);
    gate = app.state.try_get<McpGate>();
  }
  ipc::InvokeReply call(const std::string& command, const std::string& args) {
    return terminal::testing_support::call(dispatcher, command, args);
  }
  // A failed reply is reported here and then read as an empty list, so a caller that needs entries
  // should still check the size.
  std::vector<PendingView> pending(const std::string& args) {
    auto reply = call("bots_mcp_pending", args);
    EXPECT_TRUE(reply.ok) << reply.json;
    return json::from_json<std::vector<PendingView>>(reply.json).value_or(std::vector<PendingView>{});
  }
  test_support::TestApp app;
  std::shared_ptr<McpGate> gate;
  // Built from the app's handle, so it must stay declared after the app.
  ipc::Dispatcher dispatcher{app.handle, command_list()};
};

TEST_F(McpApprovalCommandsTest, ACallHeldBeforeARestartShowsLapsedUntilDismissedOrAskedAgain) {
  {
    auto turn = gated_turn(session());
    call_tool(session(), R"({"url":"https://example.com/a"})");
    // A second tool gives a second entry, so that one can be dismissed while the other is asked
    // again.
    gate->decide(session(), *json::parse(R"({"tool_name":"mcp__web__search","tool_input":{"q":"x"}})"));
  }
  // The turn's registration is gone by now, yet both calls are still waiting: they belong to the
  // session, not to the turn.
  ASSERT_EQ(ok<std::vector<PendingView>>("bots_mcp_pending", conversation("thread", thread)).size(), 2u);
  const std::string ledger = test_support::read_file(home / "mcp-held-calls.json");
  EXPECT_EQ(ledger.find("example.com/a"), std::string::npos) << "the arguments stay out of the file: " << ledger;

  Restarted second(root, home);
  auto lapsed = second.pending(conversation("thread", thread));
  ASSERT_EQ(lapsed.size(), 2u);
  // Server, tool and target survive the restart. The arguments and the connection's fingerprint do
  // not, so a lapsed call can be shown but not run.
  for (const PendingView& view : lapsed) {
    EXPECT_TRUE(view.lapsed);
    EXPECT_EQ(view.server, "web");
    EXPECT_EQ(view.target, "https://example.com:8443");
    EXPECT_EQ(view.arguments_text, "");
    EXPECT_EQ(view.fingerprint, "");
  }
  // Compared as a set because the order of lapsed calls is not part of what is tested; the line
  // for "search" picks its entry by name for the same reason.
  EXPECT_EQ(std::set<std::string>({lapsed[0].tool, lapsed[1].tool}), (std::set<std::string>{"fetch", "search"}));
  EXPECT_TRUE(second.pending(conversation("channel", thread)).empty());
  const PendingView& search = lapsed[0].tool == "search" ? lapsed[0] : lapsed[1];

  // It cannot run any more; dismissing it is its one answer, and the screens hear of it.
  EXPECT_FALSE(second.call("bots_mcp_answer", answer("thread", thread, search.id, "approve")).ok);
  EXPECT_EQ(second.call("bots_mcp_answer", answer("thread", thread, search.id, "reject")).json, "null");
  // One event in all since the restart, from the dismissal; neither loading the ledger nor the
  // refused approval sent one.
  EXPECT_EQ(second.app.events.events().size(), 1u);
  EXPECT_EQ(second.app.events.events().back().name, McpApprovalsChanged::kEventName);
  auto left = second.pending(conversation("thread", thread));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].tool, "fetch");

  // The bot makes the call again: the new request replaces the lapsed one.
  {
    auto turn = second.gate->register_turn(
        session(), build_server_checks({{"web", StoredRule{.mode = RuleMode::All, .tools = {}}}},
                                       {{"web", *json::parse(R"({"type":"http","url":"https://user:pw@example.com:8443/mcp?k=v"})")}}));
    // The argument differs from the one in the first fetch, and the lapsed entry still gives way,
    // so the replacement doesn't hang on equal arguments.
    second.gate->decide(session(), *json::parse(R"({"tool_name":"mcp__web__fetch","tool_input":{"url":"b"}})"));
  }
  auto asked = second.pending(conversation("thread", thread));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_FALSE(asked[0].lapsed);
  EXPECT_EQ(asked[0].arguments_text, "{\n  \"url\": \"b\"\n}");

  // Answered before the next restart, nothing lapses.
  EXPECT_EQ(second.call("bots_mcp_answer", answer("thread", thread, asked[0].id, "reject")).json, "null");
  // A third start on the same home shows that both ways of settling a request, dismissing it and
  // answering its replacement, reached the disk.
  Restarted third(root, home);
  EXPECT_TRUE(third.pending(conversation("thread", thread)).empty());
}

TEST_F(McpApprovalCommandsTest, ARejectionOrAChannelApprovalWakesNobody) {
  // Channel "general" appears as "ch-general" in the session key, while the commands are given the
  // plain id.
  const std::string channel_key = "bot:" + bot + ":ch-general";
  auto in_thread = gated_turn(session());
  auto in_channel = gated_turn(channel_key);
  call_tool(session(), "{}");
  call_tool(channel_key, "{}");
  const auto held = ok<std::vector<PendingView>>("bots_mcp_pending", conversation("thread", thread));
  const auto in_general = ok<std::vector<PendingView>>("bots_mcp_pending", conversation("channel", "general"));
  ASSERT_EQ(held.size(), 1u);
  ASSERT_EQ(in_general.size(), 1u);
  // Tool and arguments are equal in both calls, so the ids differ by session alone. That is why
  // answering one can't settle the other.
  EXPECT_NE(held[0].id, in_general[0].id);

  EXPECT_EQ(call("bots_mcp_answer", answer("thread", thread, held[0].id, "reject")).json, "null");
  EXPECT_EQ(call("bots_mcp_answer", answer("channel", "general", in_general[0].id, "approve")).json, "null");
  EXPECT_TRUE(chat->take_wakes(bot, thread).empty());
  // Asked under the name the channel has in the session key, in case a wake had been filed there
  // as if it were a thread.
  EXPECT_TRUE(chat->take_wakes(bot, "ch-general").empty());
  EXPECT_EQ(call_tool(session(), "{}").reason, kNeedsApproval) << "a rejected call is held again";
  // The channel's approval was stored even though it woke nobody: the bot's next identical call
  // passes.
  EXPECT_EQ(call_tool(channel_key, "{}").reason, kApprovedCall);
}

TEST_F(McpApprovalCommandsTest, RefusesAnAnswerThatDoesNotReadBeforeAnyWork) {
  // No call is held under "x". Had the command run, its answer would be that nothing is waiting,
  // so these messages show that the arguments were refused first.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {fmt::format(R"({{"answer":{{"bot":"{}","conversation":{{"kind":"thread","id":"{}"}},"id":"x"}}}})", bot, thread),
       "missing field `decision`"},
      {answer("thread", thread, "x", "approved"), "unknown variant `approved`, expected `approve` or `reject`"},
      {answer("Thread", thread, "x", "approve"), "unknown variant `Thread`, expected `thread` or `channel`"},
  };
  for (const auto& [args, reason] : cases) {
    const auto reply = call("bots_mcp_answer", args);
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.json.find(reason), std::string::npos) << reply.json;
  }
  const auto reply = call("bots_mcp_set_rule", rule_args("web", "some", "[]"));
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.json.find("unknown variant `some`, expected one of `none`, `all`, `tools`"), std::string::npos)
      << reply.json;
  // The unknown mode was refused before a rules file could be created.
  EXPECT_FALSE(std::filesystem::exists(home / "mcp-approvals.json"));
}

TEST_F(McpApprovalCommandsTest, AnswersOnlyTheMainWindow) {
  auto turn = gated_turn(session());
  call_tool(session(), "{}");
  // An id that is really waiting, so that the approval below would succeed if the window were not
  // checked.
  const std::string id = gate->held_calls(session(), gate->now()).at(0).fingerprint;
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"bots_mcp_rules", fmt::format(R"({{"bot":"{}"}})", bot)},
      {"bots_mcp_set_rule", rule_args("web", "all", "[]")},
      {"bots_mcp_pending", conversation("thread", thread)},
      {"bots_mcp_answer", answer("thread", thread, id, "approve")},
  };
  for (const auto& [command, args] : calls) {
    // Shared with the resolver, so a reply that comes after the wait has given up still finds its
    // promise alive.
    auto promise = std::make_shared<std::promise<ipc::InvokeReply>>();
    auto future = promise->get_future();
    ipc::Resolver resolver = [promise](ipc::InvokeReply reply) { promise->set_value(std::move(reply)); };
    // The label is that of a page window, not the main one. The call itself is accepted, and the
    // refusal arrives through the resolver like any other reply.
    ASSERT_TRUE(dispatcher.invoke(ipc::Invoke{command, args, "browser-page-3", nullptr}, resolver));
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << command;
    const auto reply = future.get();
    ASSERT_FALSE(reply.ok) << command;
    const auto failure = json::from_json<error::IpcError>(reply.json);
    ASSERT_TRUE(failure) << reply.json;
    EXPECT_EQ(failure->kind, IpcErrorKind::ChangeRefused) << command;
    EXPECT_EQ(failure->message, "Open the bot in Tarn to manage its MCP servers.") << command;
  }
  EXPECT_FALSE(std::filesystem::exists(home / "mcp-approvals.json"));
  // The approval in the list had no effect: the call is still held, and no rule was written.
  EXPECT_EQ(gate->held_calls(session(), gate->now()).size(), 1u);
}

// A bot turn's hub session, which takes its hook events and drops them.
class DroppingSink final : public tarn_core::agents::HookSink {
 public:
  bool deliver(tarn_core::agents::HookEvent) override { return true; }
};

// Claude Code's pre-tool-use hook reaches the gate through the real relay
// program and the hub that setup gave the gate to.
TEST(McpApprovalSetup, TheRelayedHookOfABotTurnIsDecidedByTheGate) {
  test_support::TestApp app;
  events::install_event_set(app.state, events::build_event_set(events::kEventNames));
  auto hub = tarn_core::agents::HookHub::start(test_support::make_temp_dir("hub"));
  ASSERT_TRUE(hub->status().listening);
  // The hub has to be registered before setup runs, because setup is what hands it the gate.
  app.state.manage(hub);
  // The hub's session and the gate's turn below use the same key; the relayed call finds its
  // checks through it.
  hub->register_session("bot:b:t", std::make_shared<DroppingSink>());
  setup_mcp_approvals(app.handle, test_support::make_temp_dir("home"));
  auto gate = app.state.try_get<McpGate>();
  ASSERT_NE(gate, nullptr);
  // This server is a local command, so its target is the command's name and not an address.
  auto turn = gate->register_turn("bot:b:t", build_server_checks({{"web", StoredRule{.mode = RuleMode::All, .tools = {}}}},
                                                                 {{"web", *json::parse(R"({"command":"web-server"})")}}));
  const auto relay = [&] {
    tarn_core::process::Command command;
    command.program = (test_support::binary_dir() / "apps/tarn-ide/tarn-ide").string();
    command.args = {"--agent-gate", "claude"};
    // Clears what the test process may have inherited, for instance when run inside a Tarn
    // terminal, so that the relay talks to this hub only.
    command.env.unset = {"TARN_SESSION_ID", "TARN_HOOK_TOKEN", "TARN_HOOK_SOCKET", "TARN_PTY_DAEMON_DIR"};
    command.env.set = hub->agent_env("bot:b:t");
    command.stdin_bytes = R"({"hook_event_name":"PreToolUse","tool_name":"mcp__web__fetch","tool_input":{"u":1}})";
    command.time_limit = std::chrono::seconds(20);
    auto ran = tarn_core::process::run(command);
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().message);
    return ran ? ran->stdout_bytes : std::string();
  };
  // A held call comes back to the agent as a denial, with the gate's reason as its text.
  EXPECT_EQ(relay(), R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny",)"
                     R"("permissionDecisionReason":")" + std::string(kNeedsApproval) + "\"}}\n");
  auto held = gate->held_calls("bot:b:t", gate->now());
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].target, "web-server");
  // The held call's fingerprint is the id that answers take, the same value a view shows as its
  // id.
  ASSERT_TRUE(gate->answer_held_call("bot:b:t", held[0].fingerprint, ApprovalDecision::Approve, gate->now()));
  EXPECT_EQ(relay(), R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow",)"
                     R"("permissionDecisionReason":")" + std::string(kApprovedCall) + "\"}}\n");
  const auto changes = app.events.events();
  // The second relay adds no event: spending an approval is not a change to what is waiting.
  ASSERT_EQ(changes.size(), 2u) << "held, then answered";
  // The event is worked back from the key: "bot:b:t" becomes bot "b" and thread "t".
  EXPECT_EQ(changes[0].payload_json, R"({"bot":"b","conversation":{"kind":"thread","id":"t"}})");
  hub->stop();
}

// What a reading gave: none, the arguments written back, or "error: " and the JSON reader's message.
std::optional<std::string> outcome(const std::optional<ConfigurationArguments>& read) {
  // An absent reading stays absent, so a case can tell "not a configuration request" from "a
  // request that doesn't read".
  if (!read) return std::nullopt;
  if (!*read) return "error: " + read->error().message;
  return json::write(**read);
}

// Takes the expected message from the parser itself, so the cases don't fix its wording. The text
// must be one the parser refuses, as there is no error to take otherwise.
std::string reader_error(std::string_view text) { return "error: " + json::parse(text).error().message; }

TEST(ConfigurationRequest, ACommandLineOfThisProgramGivesItsQuotedArgumentsOrWhyTheyDoNotRead) {
  const std::string program = "/opt/tarn/tarn-ide";
  struct Case {
    std::string command;
    std::optional<std::string> read;
  };
  // The first rows are requests: blanks around the line, even em spaces, are dropped, a quoted
  // program path is accepted, and the shell's '\'' inside the argument becomes one apostrophe.
  // JSON that doesn't read is still a request, with an error. The last rows are no request at all:
  // an unescaped apostrophe, missing or double quotes, a second shell command after the first,
  // another program path or another command name.
  const std::vector<Case> cases = {
      {" /opt/tarn/tarn-ide --cli bot_configure '{\"a\":1}' ", R"({"a":1})"},
      {"\u2003/opt/tarn/tarn-ide --cli bot_configure '{}'\u2003", "{}"},
      {"\"/opt/tarn/tarn-ide\" --cli bot_configure '{\"a\":\"it'\\''s\"}'", R"({"a":"it's"})"},
      {"/opt/tarn/tarn-ide --cli bot_configure '[\"r\"]'", R"(["r"])"},
      {"/opt/tarn/tarn-ide --cli bot_configure '{\"a\":'", reader_error("{\"a\":")},
      {"/opt/tarn/tarn-ide --cli bot_configure '{} x'", reader_error("{} x")},
      {"/opt/tarn/tarn-ide --cli bot_configure '{\"a\":\"it's\"}'", std::nullopt},
      {"/opt/tarn/tarn-ide --cli bot_configure {}", std::nullopt},
      {"/opt/tarn/tarn-ide --cli bot_configure \"{}\"", std::nullopt},
      {"/opt/tarn/tarn-ide --cli bot_configure '{}' && rm -rf x", std::nullopt},
      {"/usr/bin/tarn-ide --cli bot_configure '{}'", std::nullopt},
      {"/opt/tarn/tarn-ide --cli bots_list '{}'", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(parse_cli_configure_command(program, c.command)), c.read) << c.command;
}

TEST(ConfigurationRequest, OnlyTheActionsServersConfigureToolOrThisProgramThroughBashAsksForAChange) {
  // The command line has to name the running program, which in this test is the test binary
  // itself.
  const std::string program = program_path(current_executable()).value().string();
  // Takes any JSON value, so that a case can give a command that is not text.
  const auto bash = [](json::Value command) {
    json::Object input;
    input.append("command", std::move(command));
    return json::Value(std::move(input));
  };
  struct Case {
    std::string server;
    std::string tool;
    json::Value arguments;
    std::optional<std::string> read;
  };
  // Called as a tool, the request needs an object: an array or a string is no request, though the
  // command-line form above accepts an array. Through Bash the server must still be "tarn-actions"
  // and the tool "Bash" exactly, and a command that is the number 7 is ignored without an error.
  const std::vector<Case> cases = {
      {"tarn-actions", "bot_configure", *json::parse(R"({"reason":"r"})"), R"({"reason":"r"})"},
      {"tarn-actions", "bot_configure", *json::parse(R"(["r"])"), std::nullopt},
      {"tarn-actions", "bot_configure", json::Value("r"), std::nullopt},
      {"docs", "bot_configure", *json::parse(R"({"reason":"r"})"), std::nullopt},
      {"tarn-actions", "Bash", bash(json::Value(program + " --cli bot_configure '{\"a\":1}'")), R"({"a":1})"},
      {"tarn-actions", "Bash", bash(json::Value(program + " --cli bot_configure '{not json'")),
       reader_error("{not json")},
      {"tarn-actions", "Bash", bash(json::Value(7)), std::nullopt},
      {"docs", "Bash", bash(json::Value(program + " --cli bot_configure '{}'")), std::nullopt},
      {"tarn-actions", "Read", bash(json::Value(program + " --cli bot_configure '{}'")), std::nullopt},
  };
  for (const Case& c : cases) {
    const HeldCall call{.server = c.server, .tool = c.tool, .arguments = c.arguments};
    EXPECT_EQ(outcome(mcp_answer_arguments(call)), c.read) << c.server << " " << c.tool << " " << json::write(c.arguments);
  }
}

TEST_F(McpApprovalCommandsTest, AnApprovedProposalOpensItsCardAndOneThatDoesNotReadStaysHeld) {
  std::vector<std::pair<std::string, std::string>> opened;
  // Records each proposal it is given and refuses any with a "fail" field, so both results of a
  // dispatch can be brought about from the proposal's text. It captures locals by reference and is
  // only called within this test.
  app.state.manage(std::make_shared<ProposalDispatch>(ProposalDispatch{
      [&](const std::string& bot_id, const std::string& thread_id, const json::Value& proposal)
          -> std::expected<void, std::string> {
        if (proposal.as_object() && proposal.as_object()->find("fail")) return std::unexpected(std::string("no such change"));
        opened.emplace_back(bot_id + "/" + thread_id, json::write(proposal));
        return {};
      }}));
  auto turn = gate->register_turn(session(), build_server_checks({{"tarn-actions", StoredRule{.mode = RuleMode::All, .tools = {}}}},
                                                                 {{"tarn-actions", *json::parse(R"({"bot":"x"})")}}));
  const std::string program = program_path(current_executable()).value().string();
  // The text goes between single quotes as it is, so it must not contain one.
  const auto propose = [&](std::string_view quoted) {
    json::Object input;
    input.append("command", json::Value(program + " --cli bot_configure '" + std::string(quoted) + "'"));
    json::Object hook;
    // The hook names plain Bash, not an MCP tool. The gate holds it all the same, because the
    // command runs this program's own configuration request.
    hook.append("tool_name", json::Value("Bash"));
    hook.append("tool_input", json::Value(std::move(input)));
    return gate->decide(session(), hook);
  };
  // Also checks that exactly one call is waiting, so each step has to settle its own call before
  // the next one proposes.
  const auto only_pending = [&] {
    auto pending = ok<std::vector<PendingView>>("bots_mcp_pending", conversation("thread", thread));
    EXPECT_EQ(pending.size(), 1u);
    return pending.empty() ? std::string() : pending[0].id;
  };

  EXPECT_EQ(propose(R"({"reason":"r","change":{"operation":"addMcpUrl"}})").reason, kNeedsApproval);
  EXPECT_EQ(call("bots_mcp_answer", answer("thread", thread, only_pending(), "approve")).json, "null");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].first, bot + "/" + thread);
  // The card gets the proposal as it was written, with its keys in the same order.
  EXPECT_EQ(opened[0].second, R"({"reason":"r","change":{"operation":"addMcpUrl"}})");
  EXPECT_TRUE(chat->take_wakes(bot, thread).empty()) << "the bot is not told to retry";
  // The identical proposal is held again, where an ordinary approval would have let it through
  // once.
  EXPECT_EQ(propose(R"({"reason":"r","change":{"operation":"addMcpUrl"}})").reason, kNeedsApproval)
      << "no approval was stored";

  const std::string again = only_pending();
  // Clears the call that the check above left held, through the gate directly, so that only the
  // unreadable proposal is waiting next.
  ASSERT_TRUE(gate->answer_held_call(session(), again, ApprovalDecision::Reject, gate->now()));
  EXPECT_EQ(propose("{not json").reason, kNeedsApproval);
  const std::string unreadable = only_pending();
  EXPECT_EQ(refused("bots_mcp_answer", answer("thread", thread, unreadable, "approve")).message,
            "the configuration request is invalid: " + std::string(kProposalUnreadable));
  EXPECT_EQ(only_pending(), unreadable) << "a proposal that does not read is not lost";
  // Rejecting skips the reading of the proposal, so one that can't be read can still be cleared
  // away.
  EXPECT_EQ(call("bots_mcp_answer", answer("thread", thread, unreadable, "reject")).json, "null");

  EXPECT_EQ(propose(R"({"fail":true})").reason, kNeedsApproval);
  // The dispatch's own reason reaches the person behind the common prefix.
  EXPECT_EQ(refused("bots_mcp_answer", answer("thread", thread, only_pending(), "approve")).message,
            "the configuration request is invalid: no such change");
  // Still the one card from the start: neither the unreadable proposal nor the refused one opened
  // another.
  EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
}  // namespace tarn::bots
