// Host terminals end to end inside one test: the terminal requests start the
// real `tarn-server --pty-daemon`, an attach stream carries the terminal over
// a link, and in the terminal `tarn-server --agent-hook claude` and
// `tarn-server --cli` reach that stream through the session's hook hub.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <thread>

#include "core/json_record.hpp"
#include "core/unique_fd.hpp"
#include "core/release.hpp"
#include "pty_daemon/client.hpp"
#include "server/hook_bridge.hpp"
#include "server/host_hub.hpp"
#include "server/host_link_test_support.hpp"
#include "server/terminal_daemon.hpp"
#include "server/terminal_requests.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn_server::terminal_daemon {
namespace {

using namespace std::chrono_literals;
using test_link::PipeLink;
namespace fs = std::filesystem;
namespace json = tarn_core::json;
namespace wire = remote_wire;

std::string ok_json(const wire::Outcome& outcome) {
  if (const auto* ok = std::get_if<wire::OkValue>(&outcome)) return json::write(ok->value);
  const auto& failure = std::get<wire::RpcFailure>(outcome);
  return "failure " + std::string(json::to_json(failure));
}

struct HostTerminals : ::testing::Test {
  fs::path daemon_folder = test_support::make_temp_dir("s") / "daemon" / "pty-v1";
  TerminalSettings settings{daemon_folder, fs::path(TARN_SERVER_BINARY), 5s, 20ms, 5s};

  ~HostTerminals() override {
    if (auto daemon = open_daemon(daemon_folder)) (void)request_reply(*daemon, pty_daemon::request::Shutdown{}, 2s);
  }

  wire::Outcome create(const std::string& session, std::vector<std::string> args,
                       std::vector<std::pair<std::string, std::string>> hub_env = {},
                       std::vector<std::pair<std::string, std::string>> env = {}) {
    wire::request::TerminalCreate request{session, daemon_folder.parent_path().string(), "/bin/sh", std::move(args),
                                          std::move(env), 80, 24};
    return create_terminal(request, hub_env, settings);
  }
};

TEST(TerminalEnv, ReservedNamesAreTheServersAlone) {
  const auto env = terminal_env({{"A", "1"}, {"TARN_SESSION_ID", "forged"}, {"tarn_session_id", "kept"},
                                 {"TARN_HOOK_TOKEN", "x"}, {"TARN_PTY_DAEMON_DIR", "y"}, {"B", "2"}},
                                {{"TARN_SESSION_ID", "s1"}, {"TARN_HOOK_TOKEN", "t"}, {"TARN_HOOK_SOCKET", "/h"}},
                                "/home/me/.tarn-server/daemon/pty-v1");
  EXPECT_EQ(env, (std::vector<std::pair<std::string, std::string>>{
                     {"A", "1"},
                     {"tarn_session_id", "kept"},
                     {"B", "2"},
                     {"TARN_SESSION_ID", "s1"},
                     {"TARN_HOOK_TOKEN", "t"},
                     {"TARN_HOOK_SOCKET", "/h"},
                     {"TARN_PTY_DAEMON_DIR", "/home/me/.tarn-server/daemon/pty-v1"},
                 }));
  // Without the hub the terminal gets no session id at all.
  EXPECT_EQ(terminal_env({{"TARN_SESSION_ID", "forged"}}, {}, "/d"),
            (std::vector<std::pair<std::string, std::string>>{{"TARN_PTY_DAEMON_DIR", "/d"}}));
}

TEST_F(HostTerminals, CreateStartsTheDaemonAndTheRequestsAnswerItsSessions) {
  EXPECT_EQ(ok_json(list_terminals(settings)), "[]");
  EXPECT_EQ(ok_json(kill_terminal({"none"}, settings)), "null");
  wire::request::TerminalCreate flat{"t0", "/", "", {}, {}, 80, 0};
  EXPECT_EQ(ok_json(create_terminal(flat, {}, settings)),
            R"(failure {"kind":"changeRefused","message":"Terminal size must be above zero."})");
  EXPECT_FALSE(fs::exists(daemon_folder)) << "no daemon is started for a refused request";

  const std::string created = ok_json(create("t1", {"-c", "sleep 30"}));
  EXPECT_TRUE(created.starts_with(R"({"pid":)") && created != R"({"pid":null})") << created;
  EXPECT_TRUE(daemon_running(daemon_folder));
  EXPECT_TRUE(version_file_current(daemon_folder));
  EXPECT_EQ(test_support::read_file(daemon_folder / "version"), tarn_core::release::kServerDaemonVersion);
  EXPECT_FALSE(fs::exists(daemon_folder / "terminal-history.db"));
  struct stat status {};
  ASSERT_EQ(::stat(daemon_folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  EXPECT_EQ(ok_json(create("t1", {"-c", "sleep 30"})), R"({"pid":null})") << "a resent create";
  EXPECT_EQ(ok_json(list_terminals(settings)), R"(["t1"])");
  EXPECT_EQ(ok_json(kill_terminal({"t1"}, settings)), "null");
  EXPECT_EQ(ok_json(kill_terminal({"t1"}, settings)), "null") << "an unknown session";
  EXPECT_EQ(ok_json(list_terminals(settings)), "[]");
}

// A name is the text before the first "=": one holding "=" would put a
// second TARN_SESSION_ID into the terminal's program, ahead of the server's,
// and getenv() answers the first.
TEST_F(HostTerminals, AnEnvironmentNameHoldingAnEqualsSignIsDropped) {
  const fs::path seen = daemon_folder.parent_path() / "seen";
  wire::request::TerminalCreate request{
      "t9",
      daemon_folder.parent_path().string(),
      "/usr/bin/python3",
      {"-c", "import os, time\n"
             "open('seen.tmp', 'w').write(os.environ.get('TARN_SESSION_ID', '') + '|' + os.environ.get('KEPT', ''))\n"
             "os.rename('seen.tmp', 'seen')\n"
             "time.sleep(30)\n"},
      {{"TARN_SESSION_ID=forged", "x"}, {"", "empty"}, {"KEPT", "a=b"}},
      80,
      24};
  const std::string created = ok_json(create_terminal(request, {{"TARN_SESSION_ID", "s9"}}, settings));
  ASSERT_TRUE(created.starts_with(R"({"pid":)")) << created;
  ASSERT_TRUE(test_support::wait_for([&] { return fs::exists(seen); }));
  EXPECT_EQ(test_support::read_file(seen), "s9|a=b");
  EXPECT_EQ(ok_json(kill_terminal({"t9"}, settings)), "null");
}

// A hook that finds no attach stream waits in the daemon for the next one;
// outside sessions and a history file the host's daemon has none of.
TEST_F(HostTerminals, TheDaemonKeepsHooksUntilTakenButNoHistory) {
  ASSERT_EQ(ok_json(create("t1", {"-c", "sleep 30"})).substr(0, 7), R"({"pid":)");
  auto daemon = open_daemon(daemon_folder);
  ASSERT_TRUE(daemon) << daemon.error();
  namespace req = pty_daemon::request;
  namespace msg = pty_daemon::message;
  EXPECT_TRUE(pty_daemon::client::deliver_hook_event(daemon_folder, "t1", "claude", R"({"hook_event_name":"Stop"})"));
  EXPECT_TRUE(pty_daemon::client::deliver_hook_event(daemon_folder, "t2", "codex", "{}"));
  EXPECT_TRUE(pty_daemon::client::deliver_hook_event(daemon_folder, "t1", "claude", R"({"hook_event_name":"SessionEnd"})"));
  const auto take = [&](const std::string& session) { return request_reply(*daemon, req::Take{session}, 2s); };
  auto taken = take("t1");
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(*taken, (pty_daemon::Message{msg::Events{{{"claude", R"({"hook_event_name":"Stop"})"},
                                                      {"claude", R"({"hook_event_name":"SessionEnd"})"}}}}));
  EXPECT_EQ(*take("t1"), pty_daemon::Message{msg::Events{}}) << "taken once";
  EXPECT_EQ(*take("t2"), (pty_daemon::Message{msg::Events{{{"codex", "{}"}}}}));

  auto adopt = request_reply(*daemon, req::Adopt{"t1"}, 2s);
  ASSERT_FALSE(adopt);
  EXPECT_EQ(adopt.error(), "the daemon's database is unavailable");
  auto outside = request_reply(*daemon, req::Outside{}, 2s);
  ASSERT_TRUE(outside);
  EXPECT_EQ(*outside, pty_daemon::Message{msg::Outside{}});
  EXPECT_FALSE(fs::exists(daemon_folder / "terminal-history.db"));
}

TEST_F(HostTerminals, AnOlderBuildsIdleDaemonIsReplacedAndABusyOneKept) {
  ASSERT_EQ(ok_json(create("t1", {"-c", "sleep 30"})).substr(0, 7), R"({"pid":)");
  // The daemon now counts as another build's, with a session: it stays.
  test_support::write_file(daemon_folder / "version", "0.9.12+older");
  ASSERT_EQ(ok_json(create("t2", {"-c", "sleep 30"})).substr(0, 7), R"({"pid":)");
  EXPECT_EQ(test_support::read_file(daemon_folder / "version"), "0.9.12+older");
  const std::string both = ok_json(list_terminals(settings));
  EXPECT_TRUE(both == R"(["t1","t2"])" || both == R"(["t2","t1"])") << both;
  // Without sessions it is told to stop and a daemon of this build takes over.
  ASSERT_EQ(ok_json(kill_terminal({"t1"}, settings)), "null");
  ASSERT_EQ(ok_json(kill_terminal({"t2"}, settings)), "null");
  ASSERT_EQ(ok_json(create("t3", {"-c", "sleep 30"})).substr(0, 7), R"({"pid":)");
  EXPECT_TRUE(version_file_current(daemon_folder));
  EXPECT_EQ(ok_json(list_terminals(settings)), R"(["t3"])");
}

TEST_F(HostTerminals, ASocketPathTooLongForAUnixAddressIsRefused) {
  settings.daemon_folder = daemon_folder / std::string(100, 'd');
  const std::string answer = ok_json(create("t1", {}));
  EXPECT_TRUE(answer.starts_with(R"(failure {"kind":"internal","message":"invalid terminal daemon socket path )"))
      << answer;
  EXPECT_FALSE(fs::exists(settings.daemon_folder));
}

// A daemon folder whose socket greets a client and then says nothing, or
// answers the first `answers` requests with one error; it hangs up once it
// has read `hang_up_after` requests.
struct ScriptedDaemon {
  explicit ScriptedDaemon(std::optional<std::string> error, std::size_t answers = SIZE_MAX,
                          std::size_t hang_up_after = SIZE_MAX) {
    test_support::write_file(folder / "token", "t0ken");
    test_support::write_file(folder / "address", (folder / "link.sock").string());
    listener = tarn_core::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (folder / "link.sock").c_str());
    ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener.get(), 4);
    thread = std::thread([this, error, answers, hang_up_after] {
      tarn_core::UniqueFd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      std::string line;
      char byte;
      bool greeted = false;
      std::size_t requests = 0;
      while (requests < hang_up_after && ::read(peer.get(), &byte, 1) == 1) {
        if (byte != '\n') {
          line += byte;
          continue;
        }
        const bool answer = error && greeted && requests++ < answers;
        const std::string reply = !greeted ? R"({"type":"ok"})" "\n"
                                  : answer ? R"({"type":"error","message":")" + *error + "\"}\n"
                                           : "";
        greeted = true;
        (void)!::write(peer.get(), reply.data(), reply.size());
        line.clear();
      }
    });
  }
  ~ScriptedDaemon() {
    ::shutdown(listener.get(), SHUT_RDWR);
    thread.join();
  }
  fs::path folder = test_support::make_temp_dir("d");
  tarn_core::UniqueFd listener;
  std::thread thread;
};

TEST(TerminalDaemonClient, ASilentDaemonIsNoAnswerAndAnErrorIsItsOwnText) {
  {
    ScriptedDaemon silent(std::nullopt);
    auto connection = open_daemon(silent.folder);
    ASSERT_TRUE(connection) << connection.error();
    const auto asked = std::chrono::steady_clock::now();
    auto reply = request_reply(*connection, pty_daemon::request::List{}, 300ms);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "the terminal daemon did not answer");
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 300ms);
  }
  ScriptedDaemon refusing(std::string("no room for another session"));
  auto connection = open_daemon(refusing.folder);
  ASSERT_TRUE(connection) << connection.error();
  auto reply = request_reply(*connection, pty_daemon::request::List{}, 5s);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "no room for another session");
  EXPECT_FALSE(open_daemon(test_support::make_temp_dir("empty"))) << "no address file";
}

// ---- the attach stream ---------------------------------------------------------

struct AttachedTerminal : HostTerminals {
  explicit AttachedTerminal(std::chrono::milliseconds credit_wait = 5s) : link(credit_wait) {}
  PipeLink link;
  std::unique_ptr<HostHub> hub = HostHub::start(daemon_folder.parent_path().parent_path() / "h-1", *link.link);
  ControlSender controls;
  std::thread stream;

  void attach(const std::string& session, std::uint32_t channel, std::uint32_t after_seq = 0,
              std::optional<fs::path> folder = std::nullopt) {
    link.open_gate(channel);
    auto [sender, receiver] = make_control_queue();
    controls = std::move(sender);
    stream = std::thread(hook_bridge::hook_bridge_thread, std::move(receiver),
                         wire::message::TerminalAttach{session, after_seq, 100, 30},
                         hook_bridge::StreamContext{*link.link, *hub, folder.value_or(daemon_folder)}, channel,
                         nullptr);
  }
  void type(const std::string& text) { controls.try_send(control::Write{text}); }
  // Reads the terminal's output on `channel` until `text` appears after what
  // an earlier call found.
  bool shows(std::uint32_t channel, const std::string& text) {
    std::string& seen = screens[channel];
    std::size_t& from = found[channel];
    while (true) {
      if (const auto at = seen.find(text, from); at != std::string::npos) {
        from = at + text.size();
        return true;
      }
      auto output = link.event<wire::event::TerminalOutput>(channel);
      if (!output) break;
      seen += output->data;
    }
    ADD_FAILURE() << "the terminal showed: " << seen;
    return false;
  }
  std::map<std::uint32_t, std::string> screens;
  std::map<std::uint32_t, std::size_t> found;
  void detach() {
    controls.reset();
    if (stream.joinable()) stream.join();
  }
  ~AttachedTerminal() override { detach(); }
};

TEST_F(AttachedTerminal, HooksAndToolCallsOfTheAgentInTheTerminalReachTheStream) {
  const std::string server = TARN_SERVER_BINARY;
  ASSERT_EQ(ok_json(create("agent", {}, hub->agent_env("agent"))).substr(0, 7), R"({"pid":)");
  attach("agent", 4);
  ASSERT_TRUE(link.event<wire::event::TerminalSnapshot>(4));
  type("echo ready-$((40+2))\n");
  ASSERT_TRUE(shows(4, "ready-42"));

  type("echo '{\"hook_event_name\":\"Stop\"}' | " + server + " --agent-hook claude\n");
  auto hook = link.event<wire::event::AgentHook>(4);
  ASSERT_TRUE(hook);
  EXPECT_EQ(hook->session, "agent");
  EXPECT_EQ(hook->report.harness, tarn_core::agents::HarnessId::Claude);
  EXPECT_EQ(hook->report.payload, json::Value(json::Object{{"hook_event_name", "Stop"}}));

  type(server + " --cli browser_snapshot '{\"tab\":1}'; echo cli-status-$?\n");
  auto call = link.event<wire::event::AgentTool>(4);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->tool, "browser_snapshot");
  EXPECT_EQ(call->arguments, json::Value(json::Object{{"tab", 1}}));
  json::Array content;
  content.push_back(json::Value(json::Object{{"type", "text"}, {"text", "the desktop answered"}}));
  hub->complete_tool_call(call->id, 4, json::Value(json::Object{{"content", std::move(content)}}));
  ASSERT_TRUE(shows(4, "the desktop answered"));
  ASSERT_TRUE(shows(4, "cli-status-0"));

  type("exit 3\n");
  auto exited = link.event<wire::event::TerminalExit>(4);
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->code, 3);
  detach();
  EXPECT_FALSE(link.has_gate(4));
}

TEST_F(AttachedTerminal, AReattachGetsTheOutputItMissedAndAnOlderStreamLeavesTheNewerHooks) {
  ASSERT_EQ(ok_json(create("s", {}, hub->agent_env("s"))).substr(0, 7), R"({"pid":)");
  attach("s", 4);
  auto snapshot = link.event<wire::event::TerminalSnapshot>(4);
  ASSERT_TRUE(snapshot);
  type("echo first-$((1+1))\n");
  ASSERT_TRUE(shows(4, "first-2"));
  std::uint32_t last = 0;
  while (auto more = link.event<wire::event::TerminalOutput>(4, {}, 300ms)) last = more->seq;

  // A second stream of the session on another channel, before the first ended.
  auto first_controls = std::move(controls);
  auto first_stream = std::move(stream);
  attach("s", 6, last);
  type("echo second-$((2+2))\n");
  ASSERT_TRUE(shows(6, "second-4"));
  first_controls.reset();
  first_stream.join();
  EXPECT_FALSE(link.has_gate(4));
  EXPECT_TRUE(hub->hub().route_hook_request("s", {tarn_core::agents::HarnessId::Codex, json::Object{{"n", 2}}}));
  auto hook = link.event<wire::event::AgentHook>(6);
  ASSERT_TRUE(hook);
  EXPECT_EQ(hook->report.harness, tarn_core::agents::HarnessId::Codex);
}

TEST_F(AttachedTerminal, AnUnknownSessionIsATerminalError) {
  ASSERT_EQ(ok_json(create("real", {"-c", "sleep 30"})).substr(0, 7), R"({"pid":)");
  attach("ghost", 4);
  auto error = link.event<wire::event::TerminalError>(4);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->session, "ghost");
  EXPECT_EQ(error->message, "no session ghost");
  stream.join();
  EXPECT_FALSE(link.has_gate(4));
}

// The daemon refuses a size of zero: that answer is the resize's failure, not
// the attach's, so the stream neither attaches a second time (a second
// snapshot, every chunk twice) nor ends in a terminal error at the next one.
TEST_F(AttachedTerminal, ARefusedResizeLeavesTheAttachAsItIs) {
  ASSERT_EQ(ok_json(create("sized", {})).substr(0, 7), R"({"pid":)");
  attach("sized", 4);
  ASSERT_TRUE(link.event<wire::event::TerminalSnapshot>(4));
  type("echo one-$((0+1))\n");
  ASSERT_TRUE(shows(4, "one-1"));
  for (int i = 0; i < 2; ++i) controls.try_send(control::Resize{0, 0});
  type("echo two-$((1+1))\n");
  ASSERT_TRUE(shows(4, "two-2"));
  EXPECT_FALSE(link.event<wire::event::TerminalSnapshot>(4, {}, 1ms)) << "attached once";
  EXPECT_FALSE(link.event<wire::event::TerminalError>(4, {}, 1ms));
  EXPECT_TRUE(link.has_gate(4));
}

// A desktop that takes its output slowly: the server's sends wait for credit
// far longer than the daemon waits for the server.
struct SlowDesktop : AttachedTerminal {
  SlowDesktop() : AttachedTerminal(60s) {}
};

TEST_F(SlowDesktop, ADaemonClientThatFellBehindEndsInStreamFailedAndAReattachCarriesOn) {
  ASSERT_EQ(ok_json(create("burst", {})).substr(0, 7), R"({"pid":)");
  attach("burst", 4);
  ASSERT_TRUE(link.event<wire::event::TerminalSnapshot>(4));
  type("echo ready-$((1+1))\n");
  ASSERT_TRUE(shows(4, "ready-2"));

  // More output than the daemon keeps for a client that reads none of it, so
  // once the burst is through the pty the daemon has cut the server's client.
  const fs::path done = daemon_folder.parent_path() / "burst-done";
  type("yes 0123456789abcdef | head -c 24000000; : > " + done.string() + "\n");
  ASSERT_TRUE(test_link::eventually([&] { return fs::exists(done); }));
  std::optional<wire::message::StreamFailed> failed;
  ASSERT_TRUE(test_link::eventually([&] {
    for (std::size_t i = 0; i < wire::kCreditLimit; ++i) link.credit(4);
    failed = link.message<wire::message::StreamFailed>(4, 1ms);
    return failed.has_value();
  })) << "the stream ends with streamFailed, not in silence";
  stream.join();
  EXPECT_FALSE(link.has_gate(4));
  std::uint32_t last = 0;
  while (auto output = link.event<wire::event::TerminalOutput>(4, {}, 1ms)) {
    EXPECT_EQ(output->seq, last == 0 ? output->seq : last + 1) << "what was written came in order";
    last = output->seq;
  }
  ASSERT_NE(last, 0u);

  // The missed output is more than the daemon's replay ring: a fresh screen.
  attach("burst", 6, last);
  auto snapshot = link.event<wire::event::TerminalSnapshot>(6);
  ASSERT_TRUE(snapshot);
  EXPECT_GT(snapshot->last_seq, last);
  EXPECT_NE(snapshot->data.find("0123456789abcdef"), std::string::npos);
  type("echo after-$((3+3))\n");
  ASSERT_TRUE(shows(6, "after-6"));
}

TEST_F(AttachedTerminal, ALostDaemonConnectionEndsInStreamFailed) {
  // Kept hooks refused as by an older daemon, then the connection drops
  // right after the attach request.
  ScriptedDaemon daemon(std::string("unknown request"), 1, 3);
  attach("s", 4, 0, daemon.folder);
  ASSERT_TRUE(link.message<wire::message::StreamFailed>(4));
  stream.join();
  EXPECT_FALSE(link.has_gate(4));
  EXPECT_FALSE(link.event<wire::event::TerminalError>(4, {}, 1ms)) << "the session is not said to be gone";
}

TEST(ReplayPendingHooks, AfterARefusedSendTheRestGoBackAndUnreadableOnesAreDropped) {
  PipeLink link(200ms);
  {
    auto held = link.link->lock();
    link.link->state().gates[4] = std::make_shared<wire::CreditGate>(1);  // room for one event
  }
  const fs::path no_daemon = test_support::make_temp_dir("d");
  const std::vector<pty_daemon::PendingEvent> pending = {{"CLAUDE", R"({"n":1})"},
                                                          {"nobody", R"({"n":0})"},
                                                          {"codex", "not json"},
                                                          {"codex", R"({"n":2})"},
                                                          {"omp", R"({"n":3})"}};
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(hook_bridge::replay_pending_hooks(pending, *link.link, 4, "s", no_daemon));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Could not return a replayed hook to the terminal daemon\n"
            "Could not return a replayed hook to the terminal daemon\n");
  auto first = link.event<wire::event::AgentHook>(4);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->report.harness, tarn_core::agents::HarnessId::Claude);
  EXPECT_EQ(first->report.payload, json::Value(json::Object{{"n", 1}}));
  EXPECT_FALSE(link.event<wire::event::AgentHook>(4, {}, 200ms)) << "the rest were handed back";
  EXPECT_FALSE(link.has_gate(4)) << "a refused send gives the channel up";
}

TEST(HookQueue, TheThirtyThirdHookWaitsThenOverflowsTheQueue) {
  hook_bridge::HookQueue queue(50ms);
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(queue.push({tarn_core::agents::HarnessId::Claude, json::Value(i)}));
  EXPECT_FALSE(queue.push({tarn_core::agents::HarnessId::Claude, json::Value(32)}));
  EXPECT_FALSE(queue.push({tarn_core::agents::HarnessId::Claude, json::Value(33)})) << "refused at once from now on";
  bool ok = true;
  EXPECT_FALSE(queue.take(ok));
  EXPECT_FALSE(ok) << "the stream ends at its next flush";
  EXPECT_EQ(queue.shut().size(), 32u);
}

}  // namespace
}  // namespace tarn_server::terminal_daemon
