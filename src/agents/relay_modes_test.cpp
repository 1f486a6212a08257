// The relay and tool command line through the real tarn-ide program.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "agents/recording_hook_sink_for_tests.hpp"
#include "agents/tool_dispatch.hpp"
#include "app/bot_tool_lists.hpp"
#include "bots/chatgpt_host/trigger_tool_list.hpp"
#include "core/agents/hook_hub.hpp"
#include "core/agents/hub_client.hpp"
#include "core/agents/plugin_texts.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/unique_fd.hpp"
#include "pty_daemon/daemon_test_support.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn::agents {

using tarn_core::agents::HarnessId;

using tarn_core::agents::HookHub;
using tarn_core::agents::HookSink;
using tarn_core::agents::HookEvent;
using tarn_core::agents::ToolHandler;
using tarn_core::agents::GateHandler;
using tarn_core::agents::GateDecision;
using tarn_core::agents::ToolOutcome;
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace json = tarn_core::json;
namespace process = tarn_core::process;
namespace hub_client = tarn_core::agents::hub_client;

// Compared byte for byte with what the relay prints, so the line break at the end counts. It is
// the answer in the PreToolUse form; a PermissionRequest is denied with the same sentence in
// another form.
constexpr std::string_view kUnavailableDeny =
    R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny",)"
    R"("permissionDecisionReason":"Tarn's approval check is unavailable, so this call did not run."}})"
    "\n";

// Connections that each send one more byte of a request head every 1.5 s, as
// a stuck local client does, and keep what the hub answers until it closes.
class SlowSenders {
 public:
  // Connects every client before the thread starts, so all places are taken when the constructor
  // returns.
  SlowSenders(const std::string& socket, std::size_t count) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts as zeros and at most size - 1 bytes are copied, so the path stays
    // terminated.
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    for (std::size_t i = 0; i < count; ++i) {
      tarn_core::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      fds_.push_back(std::move(fd));
    }
    answers_.resize(count);
    // Set before the thread exists, which is why this needs no lock; from then on the thread
    // counts it down.
    open_ = count;
    EXPECT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
    thread_ = std::thread([this] { run(); });
  }
  // The byte in the pipe wakes the thread from poll at once. The pipe may be closed only after the
  // join, as the thread still polls its read end until then.
  ~SlowSenders() {
    (void)::write(stop_[1], "x", 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  /// What each connection got, once the hub has closed them all; none after `limit`.
  std::optional<std::vector<std::string>> answers_within(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    // The wait ends on the count of open connections, not on received bytes, so an answer that
    // comes in several pieces is complete when it is returned.
    if (!ended_.wait_for(lock, limit, [&] { return open_ == 0; })) return std::nullopt;
    return answers_;
  }

 private:
  // One thread does both jobs: it sends a byte to every open connection when the next one is due,
  // and between sends it polls for answers and for the stop byte.
  void run() {
    constexpr std::string_view kHead = "POST /agent-hook HTTP/1.1\r\nX-Slow: ";
    std::size_t sent = 0;
    auto next = Clock::now();
    while (true) {
      if (Clock::now() >= next) {
        // Once the head is used up, 'a' goes on lengthening the X-Slow value. No blank line is
        // ever sent, so the request head never ends, however long the hub reads.
        const char byte = sent < kHead.size() ? kHead[sent] : 'a';
        ++sent;
        for (const auto& fd : fds_) {
          // The hub may already have closed this connection: MSG_NOSIGNAL keeps that from killing
          // the test with SIGPIPE, and MSG_DONTWAIT keeps one full socket from delaying the
          // others.
          if (fd.get() >= 0) (void)::send(fd.get(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        // Counted from the planned time and not from now, so time spent reading answers does not
        // stretch the interval.
        next += 1500ms;
      }
      std::vector<pollfd> ready{{stop_[0], POLLIN, 0}};
      // Maps poll entries back to connections, as closed ones are left out. With connection 1 of 0
      // to 2 closed, which is {0, 2}, and ready[2] belongs to which[1], connection 2.
      std::vector<std::size_t> which;
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (fds_[i].get() < 0) continue;
        ready.push_back({fds_[i].get(), POLLIN, 0});
        which.push_back(i);
      }
      // Rounded up so that the last fraction of a millisecond does not become a zero timeout and a
      // busy loop: 0.4 ms left waits 1 ms. A time already past is negative and is raised to 0
      // below, as poll takes a negative timeout as no limit.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
      // An interrupted poll leaves nothing to read from ready, so the round starts again with a
      // fresh list.
      if (::poll(ready.data(), ready.size(), static_cast<int>(std::max<std::int64_t>(wait, 0))) < 0) continue;
      if (ready[0].revents != 0) return;
      for (std::size_t k = 1; k < ready.size(); ++k) {
        if (ready[k].revents == 0) continue;
        const std::size_t i = which[k - 1];
        char chunk[256];
        const ssize_t got = ::recv(fds_[i].get(), chunk, sizeof chunk, MSG_DONTWAIT);
        // Guards answers_ and open_ against answers_within. The descriptors need no lock, as only
        // this thread uses them after the constructor.
        std::lock_guard lock(mutex_);
        if (got > 0) {
          answers_[i].append(chunk, static_cast<std::size_t>(got));
          continue;
        }
        // No bytes means that this connection has ended. The empty descriptor takes it out of
        // later sends and polls, so it is counted down only once.
        fds_[i] = tarn_core::UniqueFd();
        --open_;
        ended_.notify_all();
      }
    }
  }

  std::vector<tarn_core::UniqueFd> fds_;
  int stop_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable ended_;
  // Same index as fds_; an entry stays empty when its connection ended without an answer.
  std::vector<std::string> answers_;
  std::size_t open_ = 0;
  std::thread thread_;
};

// Local clients that connect and send nothing, and connect again at once
// whenever the hub closes one, so that together they hold every place.
class IdleClients {
 public:
  // Takes the places in the constructor and leaves it to the thread to win them back, so a test
  // can rely on the pressure lasting until the object is destroyed.
  IdleClients(const std::string& socket, std::size_t count) : fds_(count) {
    address_.sun_family = AF_UNIX;
    std::strncpy(address_.sun_path, socket.c_str(), sizeof address_.sun_path - 1);
    for (auto& fd : fds_) fd = connect();
    EXPECT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
    thread_ = std::thread([this] { run(); });
  }
  // Same order as in SlowSenders: wake, join, then close the pipe the thread was polling.
  ~IdleClients() {
    (void)::write(stop_[1], "x", 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

 private:
  // The result of connect is not checked, unlike in SlowSenders: this also runs on the thread in
  // the middle of a test, where a single failed attempt is no test failure.
  tarn_core::UniqueFd connect() const {
    tarn_core::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    (void)::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
    return fd;
  }
  void run() {
    while (true) {
      // Built anew each round because a reconnect changes the descriptors. Entry 0 is the stop
      // pipe, so client i is at i + 1.
      std::vector<pollfd> ready{{stop_[0], POLLIN, 0}};
      for (const auto& fd : fds_) ready.push_back({fd.get(), POLLIN, 0});
      // No time limit is needed: these clients have nothing to send, so only a close, an answer or
      // the stop byte gives them work.
      if (::poll(ready.data(), ready.size(), -1) < 0) continue;
      if (ready[0].revents != 0) return;
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        // The new connection is made before the assignment lets go of the old descriptor.
        if (ready[i + 1].revents != 0) fds_[i] = connect();
      }
    }
  }

  sockaddr_un address_{};
  std::vector<tarn_core::UniqueFd> fds_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// A tool that waits until it is let go, as a long `tarn_ask` does.
class WaitingTool final : public ToolHandler {
 public:
  // Counts itself in, then blocks the hub's call until release(). The result with empty content is
  // an ordinary success, which the hub answers with 200.
  ToolOutcome call(const std::string&, const std::string&, const json::Value&, const std::string&) override {
    std::unique_lock lock(mutex_);
    ++entered_;
    // One condition variable serves both the test waiting for entries and the calls waiting for
    // release, so everyone is woken and checks its own condition.
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    return json::Value(json::Object{{"content", json::Array{}}});
  }
  // True as soon as count calls are inside at the same time, as none can leave before release().
  bool entered_within(std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return entered_ >= count; });
  }
  // Stays released for good: calls that come later return at once, and releasing twice does no
  // harm.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Calls that ever came in; it is not lowered when they return.
  std::size_t entered_ = 0;
  bool released_ = false;
};

class AllowGate final : public GateHandler {
 public:
  // The empty reason is passed on, so the relay's answer carries an empty
  // permissionDecisionReason.
  GateDecision decide(const std::string&, const json::Value&) override { return {"", true}; }
};

struct Ran {
  // -1 stands for a program that could not be run or ended without an exit code, so it matches
  // none of the codes the tests expect.
  int code = -1;
  std::string out;
  std::string err;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// Runs the built program as a child with its own environment and input, and waits for it to end. A
// failure to run it is reported here and gives an empty Ran, so callers need not check for it.
Ran tarn_ide(std::vector<std::string> args, Env env, std::string input = "") {
  process::Command command;
  command.program = (test_support::binary_dir() / "apps/tarn-ide/tarn-ide").string();
  command.args = std::move(args);
  // The tests may themselves be started from a Tarn terminal. Its session, token, socket and
  // daemon folder must not reach the child, or a test that passes no session would talk to the
  // running app.
  command.env.unset = {"TARN_SESSION_ID", "TARN_HOOK_TOKEN", "TARN_HOOK_SOCKET", "TARN_PTY_DAEMON_DIR"};
  command.env.set = std::move(env);
  command.stdin_bytes = std::move(input);
  command.time_limit = 20s;
  auto ran = process::run(command);
  EXPECT_TRUE(ran) << (ran ? "" : ran.error().message);
  if (!ran) return {};
  return {ran->exit_code().value_or(-1), ran->stdout_bytes, ran->stderr_bytes};
}

// Each test has its own hub in a new folder, with session "s1" registered. Tests change the result
// of agent_env by position: entry 1 holds the token and entry 2 the socket path, so a new order
// there breaks them.
class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hub = HookHub::start(test_support::make_temp_dir("hub"));
    ASSERT_TRUE(hub->status().listening);
    hub->register_session("s1", sink);
  }
  void TearDown() override { hub->stop(); }

  std::shared_ptr<HookHub> hub;
  // Made with the fixture and shared with the hub, so tests can still read the events after their
  // relays have ended.
  std::shared_ptr<RecordingHookSink> sink = std::make_shared<RecordingHookSink>();
};

TEST_F(RelayTest, HookReachesTheHub) {
  // The input is valid JSON but not an object, so it has no place for an event name. What arrives
  // is an object with only the name from the command line.
  const Ran run = tarn_ide({"--agent-hook", "Codex", "SessionStart"}, hub->agent_env("s1"), "[1,2]");
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "{}\n");
  EXPECT_EQ(run.err, "");
  // Counting right after the child has ended relies on the relay waiting until the hub has handed
  // the event to the sink.
  ASSERT_EQ(sink->events.size(), 1u);
  EXPECT_EQ(sink->events[0].harness, HarnessId::Codex);
  EXPECT_EQ(json::write(sink->events[0].payload), R"({"hook_event_name":"SessionStart"})");

  // An event name never replaces the payload's own.
  EXPECT_EQ(tarn_ide({"--agent-hook", "claude", "Stop"}, hub->agent_env("s1"), R"({"hook_event_name":"PreToolUse"})").out,
            "{}\n");
  ASSERT_EQ(sink->events.size(), 2u);
  EXPECT_EQ(json::write(sink->events[1].payload), R"({"hook_event_name":"PreToolUse"})");

  // Empty input without an event name, or an unknown harness: nothing is sent.
  EXPECT_EQ(tarn_ide({"--agent-hook", "claude"}, hub->agent_env("s1")).out, "{}\n");
  EXPECT_EQ(tarn_ide({"--agent-hook", "gemini", "Stop"}, hub->agent_env("s1"), "{}").out, "{}\n");
  // Still the two from above: neither of the last two calls reached the sink, though both printed
  // {} like a hook that was taken.
  EXPECT_EQ(sink->events.size(), 2u);
}

// Covers the two ways to miss the hub: no one listens at the socket, or the hub is there and
// refuses the token. Either way the agent must see the same success.
TEST_F(RelayTest, HookTheHubDoesNotTakeGoesToTheDaemon) {
  pty_daemon::testing_support::LocalDaemon daemon;
  Env stopped = hub->agent_env("s1");
  stopped[2].second += ".gone";  // no hub at this socket
  Env refused = hub->agent_env("s1");
  // A real token of this hub, but for another session, so the refusal comes from the token not
  // matching "s1".
  refused[1].second = hub->session_token("s2");  // 401
  for (Env env : {stopped, refused}) {
    env.emplace_back("TARN_PTY_DAEMON_DIR", daemon.folder().string());
    const Ran run = tarn_ide({"--agent-hook", "Claude", "Stop"}, env, R"({"session_id":"abc"})");
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "{}\n");
    auto peer = pty_daemon::testing_support::connect(daemon.folder());
    // Take empties what the daemon holds for "s1". That is why the second round again finds one
    // event and not two.
    peer.send(pty_daemon::request::Take{"s1"});
    auto held = peer.until<pty_daemon::message::Events>();
    ASSERT_TRUE(held);
    ASSERT_EQ(held->events.size(), 1u);
    // The daemon gets the harness as it was typed, with its capital letter, while the hub turns it
    // into a HarnessId.
    EXPECT_EQ(held->events[0].harness, "Claude");
    // The event name is added behind the payload's own fields, as the payload had none.
    EXPECT_EQ(held->events[0].payload, R"({"session_id":"abc","hook_event_name":"Stop"})");
  }
  // Neither round may also reach the hub, or the event would be counted twice.
  EXPECT_TRUE(sink->events.empty());
}

// Refuses the next `refuse` hooks it is given (the hub answers 503), takes the rest.
class RefusingSink final : public HookSink {
 public:
  // Refused events are counted in calls but not kept, so calls minus the size of events is the
  // number refused.
  bool deliver(HookEvent event) override {
    std::lock_guard lock(mutex);
    ++calls;
    if (refuse > 0) {
      --refuse;
      return false;
    }
    events.push_back(std::move(event));
    return true;
  }
  std::mutex mutex;
  int refuse = 0;
  int calls = 0;
  std::vector<HookEvent> events;
};

TEST_F(RelayTest, APluginReportNobodyTookFailsTheRelaySoThePluginSendsItAgain) {
  auto refusing = std::make_shared<RefusingSink>();
  // Used up by the next two relays: the claude hook takes it from 2 to 1, the first opencode
  // report from 1 to 0, and the second report is then taken.
  refusing->refuse = 2;
  hub->register_session("s2", refusing);
  // An agent's own hook never fails; the plugin's report does, as it is resent.
  EXPECT_EQ(tarn_ide({"--agent-hook", "claude", "Stop"}, hub->agent_env("s2"), "{}").code, 0);
  // The exit code is the only sign the plugin gets, so a refused report must end with 1 here,
  // where the claude hook above ended with 0.
  EXPECT_EQ(tarn_ide({"--agent-hook", "opencode"}, hub->agent_env("s2"), R"({"type":"session.idle"})").code, 1);
  EXPECT_EQ(tarn_ide({"--agent-hook", "opencode"}, hub->agent_env("s2"), R"({"type":"session.idle"})").code, 0);
  {
    std::lock_guard lock(refusing->mutex);
    // Back to a single refusal with clean counters, so that the checks at the end see only what
    // the plugin sent.
    refusing->refuse = 1;
    refusing->calls = 0;
    refusing->events.clear();
  }

  // The plugin Tarn writes, run by node against the hub that refuses its first send.
  const std::filesystem::path dir = test_support::make_temp_dir("plugin");
  const std::string relay = (test_support::binary_dir() / "apps/tarn-ide/tarn-ide").string();
  // The relay's path is written into the plugin's text, so node starts the same tarn-ide that the
  // other tests run.
  test_support::write_file(dir / "plugin.mjs", tarn_core::agents::plugin_texts::opencode_plugin_text(relay));
  // The interval keeps node's event loop alive while report.idle is pending; a pending promise
  // alone does not keep node running. It is cleared at the end so that node can exit.
  test_support::write_file(dir / "run.mjs",
                           "const plugin = await import('./plugin.mjs');\n"
                           "const alive = setInterval(() => {}, 1000);\n"
                           "const report = plugin.createReporter();\n"
                           "report('working', 'ses_1');\n"
                           "await report.idle;\n"
                           "clearInterval(alive);\n");
  process::Command node;
  node.program = "node";
  node.args = {(dir / "run.mjs").string()};
  // With a daemon folder the refused report could be handed to the daemon, and the relay would
  // have no reason to fail and make the plugin send again.
  node.env.unset = {"TARN_PTY_DAEMON_DIR"};
  node.env.set = hub->agent_env("s2");
  node.time_limit = 30s;
  auto ran = process::run(node);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_TRUE(ran->success()) << ran->stderr_bytes;
  std::lock_guard lock(refusing->mutex);
  // One refused and one taken. More would mean the plugin repeats a report that was already
  // accepted.
  EXPECT_EQ(refusing->calls, 2);
  ASSERT_EQ(refusing->events.size(), 1u);
  EXPECT_EQ(refusing->events[0].harness, HarnessId::Opencode);
  EXPECT_EQ(json::write(refusing->events[0].payload),
            R"({"type":"tarn.session.status","properties":{"state":"working","sessionID":"ses_1"}})");
}

// The events the daemon holds for the session, taken out of it.
std::size_t take_held(const std::filesystem::path& daemon, const std::string& session) {
  // A new connection for each call; taking also empties the daemon, so a later call counts only
  // what came in between.
  auto peer = pty_daemon::testing_support::connect(daemon);
  peer.send(pty_daemon::request::Take{session});
  auto held = peer.until<pty_daemon::message::Events>();
  EXPECT_TRUE(held);
  // No answer already fails the expectation above; 0 just lets the test go on.
  return held ? held->events.size() : 0;
}

TEST_F(RelayTest, SlowSendersAreCutOffAndTheirHooksAreNotLost) {
  pty_daemon::testing_support::LocalDaemon daemon;
  Env env = hub->agent_env("s1");
  env.emplace_back("TARN_PTY_DAEMON_DIR", daemon.folder().string());
  // Connects to the socket path in entry 2. The object lives to the end of the test, but its
  // connections are gone once the hub has cut them off.
  SlowSenders slow(env[2].second, 64);

  // While they hold every place, a hook reaches the hub or, refused, the daemon.
  EXPECT_EQ(tarn_ide({"--agent-hook", "claude", "Stop"}, env, "{}").code, 0);
  // Either side may have it, depending on whether the hub found a place: 1 + 0 or 0 + 1. A sum of
  // 0 is a lost hook and 2 a doubled one.
  EXPECT_EQ(sink->events.size() + take_held(daemon.folder(), "s1"), 1u);

  // Each is answered at the request's deadline, though it never went 2 s without a byte.
  auto answers = slow.answers_within(30s);
  ASSERT_TRUE(answers) << "the slow senders were never cut off";
  for (const std::string& answer : *answers) EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer;
  // 0 or 1, depending on the way the first hook took, so the next check compares with it and not
  // with a fixed number.
  const std::size_t before = sink->events.size();
  EXPECT_EQ(tarn_ide({"--agent-hook", "claude", "Stop"}, env, "{}").code, 0);
  EXPECT_EQ(sink->events.size(), before + 1);
  // The first hook was already taken out above, so anything found here would be the second one
  // going to the daemon in spite of a free hub.
  EXPECT_EQ(take_held(daemon.folder(), "s1"), 0u);
}

TEST_F(RelayTest, HooksGetPastIdleClientsThatHoldEveryPlace) {
  const Env env = hub->agent_env("s1");  // no daemon: a hook the hub refuses is lost
  IdleClients idle(env[2].second, 64);
  // Full: one more connection of theirs is closed without a word.
  ASSERT_TRUE(test_support::wait_for([&] {
    // The empty request makes the probe one more silent client. It is repeated until it is turned
    // away, as only then are all places known to be held.
    auto probe = hub_client::exchange(env[2].second, "", {.write_limit = 1s, .read_limit = 300ms});
    return !probe && probe.error() == hub_client::Failure::NoAnswer;
  }));

  constexpr std::string_view kEvents[] = {"SessionStart", "UserPromptSubmit", "PreToolUse", "PermissionRequest",
                                          "Notification", "PostToolUse", "Stop", "SessionEnd"};
  // Five rounds of eight relays give the 40 events expected below. Each round is collected before
  // the next starts, so at most eight relays run at once.
  for (int round = 0; round < 5; ++round) {
    std::vector<std::future<Ran>> relays;
    for (std::string_view event : kEvents) {
      // The async policy gives each relay its own thread, so they really compete for places. The
      // event is captured by value because the loop variable changes, while env outlives every
      // round.
      relays.push_back(std::async(std::launch::async, [&env, event] {
        return tarn_ide({"--agent-hook", "claude", std::string(event)}, env, "{}");
      }));
    }
    for (auto& relay : relays) EXPECT_EQ(relay.get().code, 0);
  }
  std::lock_guard lock(sink->mutex);
  // Exact, so it catches a lost hook as well as one delivered twice after a retry.
  ASSERT_EQ(sink->events.size(), 40u);
  // The relays send {} as input, so the payload holds nothing but the event name and can be
  // compared as text. One per round makes five.
  const auto asks = std::count_if(sink->events.begin(), sink->events.end(), [](const HookEvent& event) {
    return json::write(event.payload) == R"({"hook_event_name":"PermissionRequest"})";
  });
  EXPECT_EQ(asks, 5);
}

TEST_F(RelayTest, ToolCallsThatWaitLeaveTheHubToHooks) {
  auto tool = std::make_shared<WaitingTool>();
  hub->set_tool_handler(tool);
  const Env env = hub->agent_env("s1");
  // Built once and sent from threads of the test itself, which spares 64 child processes; entry 1
  // of env supplies the token.
  const std::string request =
      hub_client::build_request("/agent-tool", "Content-Type: application/json", "X-Tarn-Token: " + env[1].second,
                                R"({"sessionId":"s1","tool":"tarn_ask","arguments":{"waitSeconds":540}})");
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < 64; ++i) {
    calls.push_back(std::async(std::launch::async, [&] {
      // The read limit must outlast the time the calls are kept waiting, which includes up to 30 s
      // for all of them to come in. A failed exchange becomes an empty text and fails the check
      // for 200 at the end.
      return hub_client::exchange(env[2].second, request, {.write_limit = 2s, .read_limit = 60s}).value_or("");
    }));
  }
  // Needed when an assertion leaves the test early: the futures of std::async block in their
  // destructors until their calls return. Declared after calls, this is destroyed first and lets
  // the tool go, so the test fails instead of hanging.
  struct Release {
    WaitingTool& tool;
    ~Release() { tool.release(); }
  } release{*tool};
  // Without this wait the hook below could arrive before the tool places are full, and the test
  // would prove nothing.
  ASSERT_TRUE(tool->entered_within(64, 30s));

  EXPECT_EQ(tarn_ide({"--agent-hook", "codex", "Stop"}, env, "{}").code, 0);
  EXPECT_EQ(sink->events.size(), 1u);
  // Tool calls have their own places; one past them is told so at once.
  const Ran over = tarn_ide({"--cli", "tarn_ask", R"({"waitSeconds":540})"}, env);
  EXPECT_EQ(over.code, 1);
  EXPECT_EQ(over.err, "Tarn could not run the tool (HTTP/1.1 429 Too Many Requests).\n");

  // Released by hand so that the answers can be collected below; the guard's second release
  // changes nothing.
  tool->release();
  for (auto& call : calls) EXPECT_TRUE(call.get().starts_with("HTTP/1.1 200 OK\r\n"));
}

// A gate fails closed: whatever keeps it from getting a decision, the relay prints a denial that
// the engine can read.
TEST_F(RelayTest, GateDecisions) {
  Env gone = hub->agent_env("s1");
  gone[2].second += ".gone";
  EXPECT_EQ(tarn_ide({"--agent-gate", "claude"}, gone, "{}").out, kUnavailableDeny);
  // No gate handler is set up to this point, so the hub is reached but has no one to ask.
  EXPECT_EQ(tarn_ide({"--agent-gate", "codex"}, hub->agent_env("s1"), "{}").out, kUnavailableDeny);
  EXPECT_EQ(tarn_ide({"--agent-gate", "claude"}, hub->agent_env("s1"), "{}").out, kUnavailableDeny);  // 503
  // Set while the hub is running; from here the same relay command gets a real decision.
  hub->set_gate_handler(std::make_shared<AllowGate>());
  const Ran run = tarn_ide({"--agent-gate", "Claude"}, hub->agent_env("s1"), R"({"tool_name":"Bash"})");
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out,
            R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow","permissionDecisionReason":""}})"
            "\n");
}

// Allows the command "ok", denies the rest; "call" would run by a pass.
class CommandGate final : public GateHandler {
 public:
  // Three outcomes: "ok" is allowed, "call" is allowed with a pass, anything else is denied. A
  // missing or non-text command becomes an empty line and is denied too.
  GateDecision decide(const std::string&, const json::Value& payload) override {
    const json::Value* input = payload.as_object()->find("tool_input");
    const json::Value* command = input ? input->as_object()->find("command") : nullptr;
    const std::string line = command && command->as_string() ? *command->as_string() : "";
    // "call" keeps the reason "not approved" although it is allowed. That is the message the test
    // expects once the relay has turned it into a denial.
    GateDecision decision{.reason = line == "ok" ? "approved" : "not approved", .allow = line == "ok" || line == "call"};
    if (line == "call") decision.pass = tarn_core::agents::ToolPass{.tool = "t", .arguments = json::Object{}};
    return decision;
  }
};

// The permission Claude Code asks for after its hook let a call through is
// answered in the form it reads for that event, however the gate is reached.
TEST_F(RelayTest, APermissionTheEngineAsksForIsAnsweredInItsOwnForm) {
  // The doubled braces are fmt's way to write single ones. The command goes in without escaping,
  // so it must hold no quotes or backslashes.
  const auto asking = [](std::string_view command) {
    return fmt::format(R"({{"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{{"command":"{}"}}}})",
                       command);
  };
  // Same sentence as kUnavailableDeny, but placed under decision.message, where this event's form
  // has it.
  const std::string denied_unavailable =
      R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny",)"
      R"("message":"Tarn's approval check is unavailable, so this call did not run."}}})"
      "\n";
  Env gone = hub->agent_env("s1");
  gone[2].second += ".gone";
  // The relay takes the form from the event name in its own input, so it can answer correctly even
  // when no hub is there.
  EXPECT_EQ(tarn_ide({"--agent-gate", "claude"}, gone, asking("ok")).out, denied_unavailable);
  EXPECT_EQ(tarn_ide({"--agent-gate", "claude"}, hub->agent_env("s1"), asking("ok")).out, denied_unavailable);  // 503
  hub->set_gate_handler(std::make_shared<CommandGate>());
  // An approval carries no message, while a denial carries the gate's reason.
  struct Case {
    const char* command;
    std::string out;
  };
  const Case cases[] = {
      {"ok", R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})"
             "\n"},
      {"no", R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny",)"
             R"("message":"not approved"}}})"
             "\n"},
      // A permission never stands for a call run in place of the engine's own.
      {"call", R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny",)"
               R"("message":"not approved"}}})"
               "\n"},
  };
  for (const Case& c : cases) {
    // The hub and gate stay the same for all cases; only the command inside the request differs.
    const Ran run = tarn_ide({"--agent-gate", "claude"}, hub->agent_env("s1"), asking(c.command));
    EXPECT_EQ(run.code, 0) << c.command;
    EXPECT_EQ(run.out, c.out) << c.command;
  }
  // The pre-tool-use hook keeps its own form.
  EXPECT_EQ(tarn_ide({"--agent-gate", "claude"}, hub->agent_env("s1"),
                     R"({"hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ok"}})")
                .out,
            R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow",)"
            R"("permissionDecisionReason":"approved"}})"
            "\n");
}

// Records the tools it runs.
class CallsTool final : public ToolHandler {
 public:
  // The tool's name is the last parameter. An entry reads like tarn_team_read {"a":1}, so one
  // comparison checks name, arguments and number of calls.
  ToolOutcome call(const std::string&, const std::string&, const json::Value& arguments,
                   const std::string& tool) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(tool + " " + json::write(arguments));
    return json::Value(json::Object{{"content", json::Array{}}});
  }
  // Returns a copy made under the lock, as call() may run on another thread.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Admits every shell command; "call" calls a bot tool, which goes as a pass.
class PassingGate final : public tarn_core::agents::GateHandler {
 public:
  // Only the exact command "call" gets a pass; "ls" is allowed with none, so its command should
  // come back unchanged. A command that is present must be text, as it is read without a check.
  tarn_core::agents::GateDecision decide(const std::string&, const json::Value& payload) override {
    const json::Value* input = payload.as_object()->find("tool_input");
    const json::Value* command = input ? input->as_object()->find("command") : nullptr;
    tarn_core::agents::GateDecision decision{.reason = "admitted", .allow = true, .pass = std::nullopt};
    if (command && *command->as_string() == "call") {
      // The arguments come from the gate and not from the shell command, so the test can tell
      // which of the two the tool finally ran with.
      decision.pass = tarn_core::agents::ToolPass{.tool = "tarn_team_read", .arguments = json::Object{{"a", 1}}};
    }
    return decision;
  }
};

// A bot engine's admitted tool call comes back from its hook as the command
// that runs it by its pass, which the engine's shell runs where the hub is
// reached: once, and only the call the gate admitted.
TEST_F(RelayTest, AnAdmittedToolCallComesBackAsItsPassWhichRunsItOnce) {
  const std::string id = "bot:ana:t-1";
  // A bot's turn is registered by its own method, not as a terminal's session like "s1".
  hub->register_turn(id, sink);
  hub->set_gate_handler(std::make_shared<PassingGate>());
  auto tool = std::make_shared<CallsTool>();
  hub->set_tool_handler(tool);
  const Env env = hub->agent_env(id);
  const std::string program = (test_support::binary_dir() / "apps/tarn-ide/tarn-ide").string();

  const Ran plain = tarn_ide({"--agent-gate", "claude"}, env, R"({"tool_name":"Bash","tool_input":{"command":"ls"}})");
  // Without a pass the answer must not touch the input, so the engine runs its own command.
  EXPECT_EQ(plain.out.find("updatedInput"), std::string::npos) << plain.out;
  const Ran called = tarn_ide({"--agent-gate", "claude"}, env,
                              R"({"tool_name":"Bash","tool_input":{"command":"call","description":"reads the team"}})");
  auto line = json::parse(called.out);
  ASSERT_TRUE(line && line->is_object()) << called.out;
  // Read field by field, as the word of the pass is not known beforehand and the text cannot be
  // compared whole.
  const json::Object& output = *line->as_object()->find("hookSpecificOutput")->as_object();
  EXPECT_EQ(*output.find("permissionDecision")->as_string(), "allow");
  const json::Object& updated = *output.find("updatedInput")->as_object();
  EXPECT_EQ(*updated.find("description")->as_string(), "reads the team") << "the rest of the input stays";
  const std::string command = *updated.find("command")->as_string();
  // The program's path is in single quotes because the engine's shell reads this line.
  const std::string head = "'" + program + "' --tool-pass ";
  ASSERT_TRUE(command.starts_with(head)) << command;
  // Everything behind the option is the pass, so the length check below also shows that nothing
  // follows it.
  const std::string word = command.substr(head.size());
  EXPECT_EQ(word.size(), 32u);

  // Run with the turn's own environment, as the engine's shell would have it.
  const Ran ran = tarn_ide({"--tool-pass", word}, env);
  EXPECT_EQ(ran.code, 0) << ran.err;
  // The first run used the pass up, so the same word is now refused with 1 and the tool is not
  // reached.
  const Ran again = tarn_ide({"--tool-pass", word}, env);
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, "Tarn refused this call: a bot's tool runs only as its approval check admitted it, and only once.\n");
  // Nor does a call of the tool program itself run, for the turn speaks only through its gate.
  EXPECT_EQ(tarn_ide({"--cli", "tarn_team_read", "{}"}, env).code, 1);
  // Exactly one entry, though three commands tried to run a tool, and with the arguments the gate
  // put in the pass.
  EXPECT_EQ(tool->calls(), std::vector<std::string>{R"(tarn_team_read {"a":1})"});
  // "list" is a word of its own here and needs no pass.
  EXPECT_EQ(tarn_ide({"--tool-pass", "list"}, env).code, 0);
  // A word that cannot be a pass is a usage error with 2, unlike the spent pass above, which was
  // well formed and got 1.
  EXPECT_EQ(tarn_ide({"--tool-pass", "not-a-pass"}, env).code, 2);
}

TEST_F(RelayTest, ToolCommandLine) {
  // Help and the list need no session, so both run with an empty environment.
  const Ran usage = tarn_ide({"--cli"}, {});
  EXPECT_EQ(usage.code, 0);
  EXPECT_TRUE(usage.out.starts_with("usage: ")) << usage.out;

  const Ran list = tarn_ide({"--cli", "list"}, {});
  EXPECT_EQ(list.code, 0);
  auto tools = json::parse(list.out);
  ASSERT_TRUE(tools && tools->is_array()) << list.out;
  EXPECT_EQ(*tools->as_array()->front().as_object()->find("name")->as_string(), "browser_snapshot");
  // The whole catalogue, byte for byte: its texts are what agents read.
  const auto golden = test_support::source_dir() / "tests/golden/cli_list.json";
  // With this variable set the file is rewritten first and the comparison below cannot fail. The
  // first name and the number of tools are still checked.
  if (std::getenv("TARN_UPDATE_GOLDEN")) test_support::write_file(golden, list.out);
  EXPECT_EQ(list.out, test_support::read_file(golden));
  // Not covered by rewriting the golden file: change this by hand when a tool is added or removed.
  EXPECT_EQ(tools->as_array()->size(), 35u);

  // The argument is not JSON, which is a usage error with 2 even though the session is valid.
  EXPECT_EQ(tarn_ide({"--cli", "browser_navigate", "url"}, hub->agent_env("s1")).code, 2);
  const Ran no_session = tarn_ide({"--cli", "browser_snapshot"}, {});
  EXPECT_EQ(no_session.code, 1);
  EXPECT_TRUE(no_session.err.starts_with("The Tarn browser is only available to agents")) << no_session.err;

  // The session is known, but no tool handler is set yet, which has to read differently from
  // having no session at all.
  EXPECT_EQ(tarn_ide({"--cli", "browser_snapshot"}, hub->agent_env("s1")).err,
            "The Tarn browser is not ready yet. Try again in a moment.\n");
  // A dispatcher without any tools behind it, so the call gets past the hub and fails with the
  // dispatcher's own message.
  hub->set_tool_handler(make_tool_dispatcher({}));
  // With "-" the arguments come from standard input instead of the command line.
  const Ran call = tarn_ide({"--cli", "tarn_team_read", "-"}, hub->agent_env("s1"), R"({"a":1})");
  EXPECT_EQ(call.code, 1);
  EXPECT_EQ(call.err, "The Tarn team tools are not available in this build.\n");
  Env stale = hub->agent_env("s1");
  // Only the token is changed; session and socket stay right, so the message must speak of the
  // token and not of a missing hub.
  stale[1].second = "old";
  EXPECT_EQ(tarn_ide({"--cli", "browser_snapshot"}, stale).err,
            "Tarn refused this call: the terminal's token is stale. Restart the agent from Tarn.\n");
}

TEST_F(RelayTest, ABotsSessionListsTheBotsToolsAndATriggerRunItsOwn) {
  // This session was never registered with the hub: the list depends on the form of its id alone.
  const Ran bot = tarn_ide({"--cli", "list"}, hub->agent_env("bot:ana:t-1"));
  EXPECT_EQ(bot.code, 0) << bot.err;
  EXPECT_EQ(bot.out, json::write_pretty(json::Value(tarn::full_bot_tool_list())) + "\n");
  auto tools = json::parse(bot.out);
  ASSERT_TRUE(tools && tools->is_array()) << bot.out;
  std::vector<std::string> names;
  for (const json::Value& tool : *tools->as_array()) names.push_back(*tool.as_object()->find("name")->as_string());
  // The full text was compared above; these checks name the tools that tell a bot's list from an
  // agent's, so a wrong list is easy to recognise.
  EXPECT_EQ(names.back(), "tarn_task_command");
  EXPECT_NE(std::ranges::find(names, "bot_read_self"), names.end());
  EXPECT_EQ(std::ranges::find(names, "tarn_report"), names.end());
  EXPECT_EQ(std::ranges::find(names, "browser_snapshot"), names.end());

  // The last part, auto- with 32 hex digits, is what sets a trigger run apart from the turn t-1 of
  // the same bot.
  const Ran trigger = tarn_ide({"--cli", "list"}, hub->agent_env("bot:ana:auto-0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(trigger.code, 0);
  // Derived from the bot's full list, so a change there is followed here without editing the test.
  const json::Value trigger_tools(bots::bot_bridge::trigger_tool_list(tarn::full_bot_tool_list()));
  EXPECT_EQ(trigger.out, json::write_pretty(trigger_tools) + "\n");
  // A session that is no bot's still gets the agents' tools.
  const Ran agent = tarn_ide({"--cli", "list"}, hub->agent_env("s1"));
  // Compared with a run without any session, so a terminal's session must not change the list at
  // all.
  EXPECT_EQ(agent.out, tarn_ide({"--cli", "list"}, {}).out);
}

}  // namespace
}  // namespace tarn::agents
