/*
 * Drives the hook hub through its real Unix socket, with requests built by hub_client or written
 * by hand where they must be malformed. The checks look at the status line that comes back and at
 * what the recording sinks and handlers received. The fixture runs one hub with the sessions one
 * and two, each with its own sink. Tokens are taken from the hub itself, so a test can present the
 * right one, that of another session, or one that has ended. The last tests start their own hubs,
 * to cover the secret kept between starts and a hub that cannot listen.
 */
#include "core/agents/hook_hub.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agents/recording_hook_sink_for_tests.hpp"
#include "agents/tool_dispatch.hpp"
#include "core/agents/hub_client.hpp"
#include "support/temp_env.hpp"

namespace tarn::agents {

using tarn_core::agents::HarnessId;

using tarn_core::agents::HookHub;
using tarn_core::agents::HookSink;
using tarn_core::agents::HookEvent;
using tarn_core::agents::ToolHandler;
using tarn_core::agents::ToolOutcome;
namespace {

using namespace std::chrono_literals;
namespace json = tarn_core::json;
namespace hub_client = tarn_core::agents::hub_client;

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// The socket path is the last variable agent_env gives, whatever the session name. The hub has to
// be listening: otherwise the list is empty and has no last entry.
std::string socket_of(const HookHub& hub) { return hub.agent_env("x").back().second; }

// Posts `body` with `token` and answers the hub's status line ("" on failure).
std::string post(const HookHub& hub, std::string_view path, const std::string& token, const std::string& body) {
  const std::string request =
      hub_client::build_request(path, "Content-Type: application/json", "X-Tarn-Token: " + token, body);
  auto answer = hub_client::exchange(socket_of(hub), request, {.write_limit = 2s, .read_limit = 5s});
  return answer ? status_line(*answer) : std::string();
}

// Sends the bytes as they stand, so a request may be broken or cut short. The read limit of 5
// seconds outlasts the 2 seconds or more that the hub takes to give up on a silent sender.
std::string raw(const HookHub& hub, const std::string& request) {
  auto answer = hub_client::exchange(socket_of(hub), request, {.write_limit = 2s, .read_limit = 5s});
  return answer ? status_line(*answer) : std::string();
}

std::string hook_body(std::string_view session, std::string_view harness = "claude") {
  return json::write(json::Value(json::Object{
      {"sessionId", session}, {"harness", harness}, {"payload", json::Object{{"hook_event_name", "Stop"}}}}));
}

// The sinks are made before SetUp runs and stay with the fixture, so a test can read what a
// session received even after the hub has forgotten it.
class HookHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hub = HookHub::start(test_support::make_temp_dir("hub"));
    ASSERT_TRUE(hub->status().listening) << hub->status().reason.value_or("");
    hub->register_session("one", sink_one);
    hub->register_session("two", sink_two);
  }
  void TearDown() override { hub->stop(); }

  std::shared_ptr<HookHub> hub;
  std::shared_ptr<RecordingHookSink> sink_one = std::make_shared<RecordingHookSink>();
  std::shared_ptr<RecordingHookSink> sink_two = std::make_shared<RecordingHookSink>();
};

TEST_F(HookHubTest, AnswersHooksBySessionAndToken) {
  // The harness is named in capitals here and still recognised; the sink gets the parsed id and
  // just the inner payload, not the whole body.
  EXPECT_EQ(post(*hub, "/agent-hook", hub->session_token("one"), hook_body("one", "CLAUDE")), "HTTP/1.1 204 No Content");
  ASSERT_EQ(sink_one->count(), 1u);
  EXPECT_EQ(sink_one->events[0].harness, HarnessId::Claude);
  EXPECT_EQ(json::write(sink_one->events[0].payload), R"({"hook_event_name":"Stop"})");

  // The token is the right one for this name, so the 404 comes from the missing registration. A
  // wrong token for a registered session gives 401 instead.
  EXPECT_EQ(post(*hub, "/agent-hook", hub->session_token("nobody"), hook_body("nobody")), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(post(*hub, "/agent-hook", "wrong", hook_body("one")), "HTTP/1.1 401 Unauthorized");
  // A prefix of the right token is not the token.
  EXPECT_EQ(post(*hub, "/agent-hook", hub->session_token("one").substr(0, 10), hook_body("one")),
            "HTTP/1.1 401 Unauthorized");
  // One terminal's token cannot speak for another terminal.
  EXPECT_EQ(post(*hub, "/agent-hook", hub->session_token("two"), hook_body("one")), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(post(*hub, "/agent-hook", hub->session_token("one"), hook_body("one", "claude-code")),
            "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(post(*hub, "/agent-hook", hub->session_token("one"), R"({"sessionId":"one","harness":"claude"})"),
            "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(post(*hub, "/agent-hook/", hub->session_token("one"), hook_body("one")), "HTTP/1.1 404 Not Found");
  // Still one event: none of the refused requests above reached a sink.
  EXPECT_EQ(sink_one->count(), 1u);
  EXPECT_EQ(sink_two->count(), 0u);

  // A sink that no longer takes events is answered like an unknown session, although the session
  // is still registered and its token is right.
  sink_two->open = false;  // its monitor stopped
  EXPECT_EQ(post(*hub, "/agent-hook", hub->session_token("two"), hook_body("two")), "HTTP/1.1 404 Not Found");
  hub->forget_session("one");
  EXPECT_EQ(post(*hub, "/agent-hook", hub->session_token("one"), hook_body("one")), "HTTP/1.1 404 Not Found");
}

TEST_F(HookHubTest, RefusesMalformedRequests) {
  const std::string token = hub->session_token("one");
  EXPECT_EQ(raw(*hub, "GET /agent-hook HTTP/1.1\r\nX-Tarn-Token: " + token + "\r\n\r\n"), "HTTP/1.1 404 Not Found");
  // One byte more than the 1048576 that the next test shows to be accepted.
  EXPECT_EQ(raw(*hub, "POST /agent-hook HTTP/1.1\r\nX-Tarn-Token: " + token + "\r\nContent-Length: 1048577\r\n\r\n"),
            "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(raw(*hub, "POST /agent-hook HTTP/1.1\r\nContent-Length: -1\r\n\r\n"), "HTTP/1.1 400 Bad Request");
  // The header never ends: no blank line follows the 17000 characters, so the hub has to refuse a
  // head that it has not seen whole.
  EXPECT_EQ(raw(*hub, "POST /agent-hook HTTP/1.1\r\nX-Long: " + std::string(17'000, 'a')), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(raw(*hub, "POST /agent-hook HTTP/1.1\r\nX-Tarn-Token: \xff\r\n\r\n"), "HTTP/1.1 400 Bad Request");
  // Header names in any case, values trimmed, the last token header counts.
  const std::string body = hook_body("one");
  EXPECT_EQ(raw(*hub, "POST /agent-hook HTTP/1.1\r\nx-tarn-token: nope\r\nX-TARN-TOKEN: " + token +
                          " \r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body),
            "HTTP/1.1 204 No Content");
}

TEST_F(HookHubTest, ExactlyOneMebibyteIsAccepted) {
  std::string body = hook_body("one");
  // The spaces go in before the closing brace, where JSON allows them, so the body grows to
  // exactly 1048576 bytes and still parses.
  body.insert(body.size() - 1, std::string(1'048'576 - body.size(), ' '));
  ASSERT_EQ(body.size(), 1'048'576u);
  EXPECT_EQ(post(*hub, "/agent-hook", hub->session_token("one"), body), "HTTP/1.1 204 No Content");
}

TEST_F(HookHubTest, SilentSenderGets400AndDoesNotHoldUpOthers) {
  const auto started = std::chrono::steady_clock::now();
  auto silent = std::async(std::launch::async, [&] { return raw(*hub, ""); });
  auto partial = std::async(std::launch::async, [&] { return raw(*hub, "POST /agent-hook HTTP/1.1\r\nContent-Le"); });
  // Gives both stalled connections time to reach the hub first, so that the next request really
  // has to pass them.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(post(*hub, "/agent-hook", hub->session_token("one"), hook_body("one")), "HTTP/1.1 204 No Content");
  // The bound lies below the 2 seconds checked at the end, so a hub that served one connection
  // after another would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_EQ(silent.get(), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(partial.get(), "HTTP/1.1 400 Bad Request");
  // Shows that the two refusals came from a time limit running out and not from an immediate
  // answer.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
}

// User and system time of the whole process, which includes the hub's threads, as the hub runs
// inside the test.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Out of descriptors, a waiting connection makes every accept fail at once:
// the listener pauses between tries instead of spinning, and serves the
// connection once descriptors are free again.
TEST_F(HookHubTest, OutOfDescriptorsTheListenerWaitsInsteadOfSpinning) {
  // Made before the descriptors run out, because connecting later needs no new one on this side.
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_of(*hub);
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit before = limit;
  std::vector<int> filler;
  // The soft limit is lowered so that a few duplicates fill the table. The hub shares this
  // process's limit, and the old value is put back before the request is sent.
  limit.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  // Duplicates until the system refuses, which leaves no free descriptor below the limit for an
  // accept.
  for (int fd; (fd = ::dup(client)) >= 0;) filler.push_back(fd);
  // The kernel queues the connection without the hub's help. From here the listener has something
  // waiting that it cannot accept.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const double start = cpu_seconds();
  std::this_thread::sleep_for(1s);
  const double spent = cpu_seconds() - start;
  for (int fd : filler) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  // A listener that retried without pause would use up to a full CPU second here, ten times the
  // bound.
  EXPECT_LT(spent, 0.1) << "CPU seconds in one second without descriptors";
  const std::string request = hub_client::build_request("/agent-hook", "Content-Type: application/json",
                                                        "X-Tarn-Token: " + hub->session_token("one"), hook_body("one"));
  ASSERT_EQ(::write(client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  char answer[64] = {};
  // One byte is held back, so the zeroed buffer always ends in a zero and can be read as a string.
  ASSERT_GT(::read(client, answer, sizeof answer - 1), 0);
  EXPECT_EQ(status_line(answer), "HTTP/1.1 204 No Content");
  ::close(client);
}

// Holds a call open until the test lets it go: `entered` tells the test that the call has arrived,
// `release` lets it return. A promise can be set only once, so each object serves a single call.
class BlockingTool final : public ToolHandler {
 public:
  ToolOutcome call(const std::string& session, const std::string& agent, const json::Value& arguments,
                   const std::string& tool) override {
    entered.set_value();
    release.get_future().wait();
    // The error text is used as the status of the answer, which is how the test below comes to see
    // HTTP/1.1 418.
    if (tool == "fail") return std::unexpected(std::string("418 I'm a teapot"));
    return json::Value(json::Object{{"session", session}, {"agent", agent}, {"arguments", arguments}});
  }
  std::promise<void> entered;
  std::promise<void> release;
};

TEST_F(HookHubTest, ToolAndGateRoutes) {
  const std::string token = hub->session_token("one");
  const std::string call = R"({"sessionId":"one","tool":"browser_snapshot","arguments":{"a":1}})";
  // No tool handler is set yet. The unknown session in the next check gets 404 all the same, so
  // the session is looked up before the handler.
  EXPECT_EQ(post(*hub, "/agent-tool", token, call), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(post(*hub, "/agent-tool", hub->session_token("x"), R"({"sessionId":"x","tool":"t"})"),
            "HTTP/1.1 404 Not Found");

  auto tool = std::make_shared<BlockingTool>();
  hub->set_tool_handler(tool);
  // Runs on another thread because the exchange does not return before the tool is released
  // further down.
  auto answer = std::async(std::launch::async, [&] {
    const std::string request = hub_client::build_request("/agent-tool", "Content-Type: application/json",
                                                          "X-Tarn-Token: " + token, call);
    return hub_client::exchange(socket_of(*hub), request, {.write_limit = 2s, .read_limit = 5s}).value_or("");
  });
  // Without this wait the next check could run before the call had reached the tool.
  tool->entered.get_future().wait();
  EXPECT_TRUE(hub->tool_call_running("one"));
  // A long tool call holds up neither hooks nor other sessions.
  EXPECT_EQ(post(*hub, "/agent-hook", hub->session_token("two"), hook_body("two")), "HTTP/1.1 204 No Content");
  tool->release.set_value();
  const std::string text = answer.get();
  EXPECT_EQ(status_line(text), "HTTP/1.1 200 OK");
  EXPECT_TRUE(text.ends_with(R"({"session":"one","agent":"","arguments":{"a":1}})")) << text;
  // Checked as soon as the answer is in, so the running mark has to be cleared before the answer
  // is sent.
  EXPECT_FALSE(hub->tool_call_running("one"));

  // Released in advance, so the call returns at once. The check after it shows that a failed call
  // clears the running mark too.
  auto failing = std::make_shared<BlockingTool>();
  failing->release.set_value();
  hub->set_tool_handler(failing);
  EXPECT_EQ(post(*hub, "/agent-tool", token, R"({"sessionId":"one","tool":"fail"})"), "HTTP/1.1 418 I'm a teapot");
  EXPECT_FALSE(hub->tool_call_running("one"));

  const std::string gate = R"({"sessionId":"one","harness":"claude","payload":{}})";
  // No gate handler is set, hence the 503. The codex request gets 400 in the same state, so its
  // harness is refused before a handler is needed.
  EXPECT_EQ(post(*hub, "/agent-gate", token, gate), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(post(*hub, "/agent-gate", token, R"({"sessionId":"one","harness":"codex","payload":{}})"),
            "HTTP/1.1 400 Bad Request");
}

// The whole answer of a post, head and body ("" on failure).
std::string exchange(const HookHub& hub, std::string_view path, const std::string& token, const std::string& body) {
  const std::string request =
      hub_client::build_request(path, "Content-Type: application/json", "X-Tarn-Token: " + token, body);
  return hub_client::exchange(socket_of(hub), request, {.write_limit = 2s, .read_limit = 5s}).value_or("");
}

// Admits every shell command of a bot's turn; one that calls the tool
// program goes with its call, as Tarn's gate answers.
class AdmittingGate final : public tarn_core::agents::GateHandler {
 public:
  // Expects `tool_input` with a text `command` in the payload and does not check for it; the
  // `gate` helper in the test below sends both. Commands other than list and call are admitted
  // without a pass.
  tarn_core::agents::GateDecision decide(const std::string&, const json::Value& payload) override {
    const std::string command = *payload.as_object()->find("tool_input")->as_object()->find("command")->as_string();
    tarn_core::agents::GateDecision decision{.reason = "admitted", .allow = true, .pass = std::nullopt};
    if (command == "list") decision.pass = tarn_core::agents::ToolPass{.tool = "list", .arguments = json::Object{}};
    if (command == "call") decision.pass = tarn_core::agents::ToolPass{.tool = "bot_read_self", .arguments = json::Object{{"a", 1}}};
    return decision;
  }
};

// The hub calls tools from its own threads while the test reads the list, so both take the mutex.
// Each entry joins session, tool and arguments into one string that can be compared whole.
class RecordingTools final : public ToolHandler {
 public:
  ToolOutcome call(const std::string& session, const std::string&, const json::Value& arguments,
                   const std::string& tool) override {
    std::lock_guard lock(mutex);
    calls.push_back(session + " " + tool + " " + json::write(arguments));
    return json::Value(json::Object{});
  }
  std::mutex mutex;
  std::vector<std::string> calls;
};

// The pass the hub gave in a gate answer, or "".
std::string pass_of(const std::string& answer) {
  // The body starts four characters after the start of the blank line's marker. A body that is no
  // object, or has no pass in text form, gives the empty string.
  auto body = json::parse(std::string_view(answer).substr(answer.find("\r\n\r\n") + 4));
  const json::Value* pass = body && body->is_object() ? body->as_object()->find("pass") : nullptr;
  return pass && pass->is_string() ? *pass->as_string() : std::string();
}

// A bot engine's turn answers only to a token of its own, which dies with
// the turn, and its tool calls are the ones its gate admitted, each once,
// whatever a caller names.
TEST_F(HookHubTest, ABotTurnHasATokenOfItsOwnAndRunsOnlyTheCallsItsGateAdmitted) {
  const std::string id = "bot:ana:t-1";
  hub->register_session(id, sink_one);
  const std::string lasting = hub->session_token(id);
  // Registering a turn under the same id replaces the token at once: the lasting one is refused
  // below, and agent_env hands out the turn's.
  hub->register_turn(id, sink_one);
  const std::string turn_token = hub->session_token(id);
  EXPECT_NE(turn_token, lasting);
  EXPECT_EQ(turn_token.size(), 32u);
  EXPECT_EQ(post(*hub, "/agent-hook", lasting, hook_body(id)), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(post(*hub, "/agent-hook", turn_token, hook_body(id)), "HTTP/1.1 204 No Content");
  EXPECT_EQ(hub->agent_env(id)[1].second, turn_token);

  auto tools = std::make_shared<RecordingTools>();
  hub->set_tool_handler(tools);
  hub->set_gate_handler(std::make_shared<AdmittingGate>());
  const auto gate = [&](std::string_view command) {
    return exchange(*hub, "/agent-gate", turn_token,
                    json::write(json::Object{{"sessionId", id},
                                             {"harness", "claude"},
                                             {"payload", json::Object{{"tool_name", "Bash"},
                                                                      {"tool_input", json::Object{{"command", command}}}}}}));
  };
  const auto tool = [&](const std::optional<std::string>& pass) {
    // Names a tool and arguments that the gate did not admit, on purpose. The recorded call
    // further down shows bot_read_self with a set to 1, so the hub runs what was admitted and not
    // what the caller asks for.
    json::Object call{{"sessionId", id}, {"tool", "bot_configure"}, {"arguments", json::Object{{"b", 2}}}};
    if (pass) call.append("pass", *pass);
    return post(*hub, "/agent-tool", turn_token, json::write(call));
  };
  EXPECT_EQ(pass_of(gate("ls")), "");
  // The list command gets the fixed word "list" as its pass, while an admitted call gets one of 32
  // characters.
  EXPECT_EQ(pass_of(gate("list")), "list");
  const std::string pass = pass_of(gate("call"));
  ASSERT_EQ(pass.size(), 32u);
  EXPECT_EQ(tool(std::nullopt), "HTTP/1.1 403 Forbidden");
  // Has the right length but was never given out, so the refusal does not rest on length alone.
  EXPECT_EQ(tool(std::string(32, 'a')), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(tool(pass), "HTTP/1.1 200 OK");
  EXPECT_EQ(tool(pass), "HTTP/1.1 403 Forbidden") << "a pass runs its call once";
  {
    std::lock_guard lock(tools->mutex);
    // Four tries left a single entry, so the three refused ones never reached the handler.
    EXPECT_EQ(tools->calls, (std::vector<std::string>{id + R"( bot_read_self {"a":1})"}));
  }
  // A terminal's session keeps its lasting token and calls its tools itself.
  EXPECT_EQ(post(*hub, "/agent-tool", hub->session_token("one"), R"({"sessionId":"one","tool":"t"})"),
            "HTTP/1.1 200 OK");

  // The turn's end takes its token and passes along; the next turn has its own.
  const std::string kept = pass_of(gate("call"));
  // The pass in `kept` has not been used when the turn ends, so its refusal below cannot come from
  // an earlier use.
  hub->forget_session(id);
  hub->register_turn(id, sink_one);
  EXPECT_NE(hub->session_token(id), turn_token);
  EXPECT_EQ(post(*hub, "/agent-hook", turn_token, hook_body(id)), "HTTP/1.1 401 Unauthorized");
  // Sent with the new turn's valid token, which leaves the old pass as the reason for the 403.
  json::Object stale{{"sessionId", id}, {"tool", "x"}, {"pass", kept}};
  EXPECT_EQ(post(*hub, "/agent-tool", hub->session_token(id), json::write(stale)), "HTTP/1.1 403 Forbidden");

  // The engine ends its turn by the sink it registered: the token ends with
  // the turn, whatever holds the id next.
  const std::string ended = hub->session_token(id);
  hub->forget_session(id, *sink_one);
  EXPECT_EQ(post(*hub, "/agent-hook", ended, hook_body(id)), "HTTP/1.1 401 Unauthorized");
  // The id is registered again with the same sink, this time as a lasting session. The ended
  // turn's token stays refused, while the session's own token works.
  hub->register_session(id, sink_one);
  EXPECT_EQ(post(*hub, "/agent-hook", ended, hook_body(id)), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(post(*hub, "/agent-hook", hub->session_token(id), hook_body(id)), "HTTP/1.1 204 No Content");
}

TEST(HookHubStart, KeepsItsSecretAndAPrivateSocket) {
  const auto folder = test_support::make_temp_dir("hub") / "home";
  // The secret is in place before the hub starts, so the start has to read it and not make a new
  // one.
  test_support::write_file(folder / "hub.token", "kept-secret\n");
  auto first = HookHub::start(folder);
  const auto env = first->agent_env("s1");
  ASSERT_EQ(env.size(), 3u);
  EXPECT_EQ(env[0], (std::pair<std::string, std::string>{"TARN_SESSION_ID", "s1"}));
  EXPECT_EQ(env[1].first, "TARN_HOOK_TOKEN");
  // No session is registered here: tokens can be had for any name, and differ from one name to the
  // next.
  EXPECT_NE(env[1].second, first->session_token("s2"));
  EXPECT_EQ(env[2], (std::pair<std::string, std::string>{"TARN_HOOK_SOCKET", (folder / "hub.sock").string()}));
  struct stat info{};
  ASSERT_EQ(::stat((folder / "hub.sock").c_str(), &info), 0);
  // The mask drops the file type bits. What is left has to be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  first->stop();
  EXPECT_TRUE(first->agent_env("s1").empty());
  // A later start keeps the secret, so sessions the daemon kept stay valid.
  auto second = HookHub::start(folder);
  // `env` was copied before the first hub stopped. The same token from a new hub shows that it
  // follows from the stored secret and the session name, not from anything held in memory.
  EXPECT_EQ(second->session_token("s1"), env[1].second);
  second->stop();
}

TEST(HookHubStart, PathTooLongIsReportedNotFatal) {
  // A Unix socket path has to fit in the 108 bytes of sun_path on Linux; this folder name alone
  // takes 120.
  const auto folder = test_support::make_temp_dir("hub") / std::string(120, 'x');
  auto hub = HookHub::start(folder);
  EXPECT_FALSE(hub->status().listening);
  EXPECT_TRUE(hub->status().reason->ends_with("is longer than the system allows; use a shorter data folder"));
  EXPECT_TRUE(hub->agent_env("s").empty());
  auto sink = std::make_shared<RecordingHookSink>();
  hub->register_session("s", sink);
  // Requests made within the process need no socket, so they still reach the registered sink. The
  // tool request fails only because no handler is set, not because the hub is not listening.
  EXPECT_TRUE(hub->route_hook_request("s", HookEvent{HarnessId::Codex, json::Object{}}));
  EXPECT_EQ(hub->route_tool_request("s", "t", json::Value()).error(), "503 Service Unavailable");
}

}  // namespace
}  // namespace tarn::agents
