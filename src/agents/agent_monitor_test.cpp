/*
 * Drives the monitor's decisions mostly without its thread: a test hands messages and chosen time
 * points to `handle`, then compares what reached the recording sink and the shared `AgentState`.
 * The foreground is a stub whose answers a test changes between messages, so a look at the
 * terminal gives a known result. The two last tests start the real thread instead, feed it through
 * `MonitorHookSink` and poll the sink, since reports then arrive on another thread.
 */
#include "agents/agent_monitor.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tarn::agents {

using tarn_core::agents::HarnessId;

using tarn_core::agents::HookEvent;
namespace {

using namespace std::chrono_literals;
namespace json = tarn_core::json;
using Status = std::optional<AgentStatus>;
using Kind = std::optional<HarnessId>;

// Keeps the reports in arrival order. The lock matters in the threaded tests, where the monitor's
// thread appends while the test thread polls `status_count`; the other tests read the vectors
// directly because everything runs on one thread.
class ReportSink final : public AgentRecordSink {
 public:
  void on_agent_status(const std::string&, Kind harness, Status status) override {
    std::lock_guard lock(mutex);
    statuses.emplace_back(harness, status);
  }
  void on_resume_id(const std::string&, HarnessId, const std::string& id) override {
    std::lock_guard lock(mutex);
    resume_ids.push_back(id);
  }
  void on_title(const std::string&, const std::string&) override {}

  std::size_t status_count() {
    std::lock_guard lock(mutex);
    return statuses.size();
  }

  std::mutex mutex;
  std::vector<std::pair<Kind, Status>> statuses;
  std::vector<std::string> resume_ids;
};

// Both answers are public, so a test can swap them between two looks. `shell` starts as none,
// which stands for a shell that cannot be read.
class FixedForeground final : public ForegroundReader {
 public:
  ForegroundAnswer read() override { return answer; }
  std::optional<ShellState> shell_state() override { return shell; }
  ForegroundAnswer answer;
  std::optional<ShellState> shell;
};

monitor_message::Hook hook(HarnessId kind, std::string_view payload) {
  auto value = json::parse(payload);
  // An unparsable payload fails the test but does not stop it: the hook then carries a default
  // JSON value, and the failure text shows the payload.
  EXPECT_TRUE(value) << payload;
  return {kind, value ? *value : json::Value()};
}

// `extra` is pasted as it is after the event name, so it must begin with a comma. `claude("Stop")`
// gives `{"hook_event_name":"Stop"}`; the doubled braces in the format are literal ones.
monitor_message::Hook claude(std::string_view event, std::string_view extra = "") {
  return hook(HarnessId::Claude, fmt::format(R"({{"hook_event_name":"{}"{}}})", event, extra));
}

struct MonitorFixture {
  // `state` and `sink` must stay declared before `monitor`, which is built from them and reads the
  // state in its constructor. With no harness there, the monitor does not count as launched with
  // an agent.
  std::shared_ptr<AgentState> state = std::make_shared<AgentState>(std::nullopt);
  std::shared_ptr<ReportSink> sink = std::make_shared<ReportSink>();
  AgentMonitor monitor{"t1", state, sink};
  // Time stands still unless a test moves it, so looks at the foreground depend on the test's
  // steps and not on how fast it runs.
  Clock::time_point now = Clock::now();

  void send(MonitorMessage message) { monitor.handle(std::move(message), now); }
};

// Eleven messages give seven reports. SessionStart accounts for the first two, Unknown on adoption
// and then Idle; PreToolUse, Notification, the second Stop, the Codex hook and the second Seen add
// none, because they leave the status as it was.
TEST(AgentMonitor, ClaudeTurnThroughItsHooks) {
  MonitorFixture f;
  f.send(claude("SessionStart", R"(,"source":"startup","session_id":"conv-1")"));
  f.send(claude("UserPromptSubmit", R"(,"session_id":"conv-1")"));
  f.send(claude("PreToolUse", R"(,"tool_name":"Bash")"));
  f.send(claude("PermissionRequest"));
  f.send(claude("Notification"));  // no signal
  f.send(claude("PostToolUse"));
  f.send(claude("Stop"));
  f.send(claude("Stop"));
  // Claude holds the terminal, so a Codex hook may change neither the status nor the conversation
  // id; "other" must not show up in `resume_ids`.
  f.send(hook(HarnessId::Codex, R"({"hook_event_name":"UserPromptSubmit","session_id":"other"})"));
  f.send(monitor_message::Seen{});
  f.send(monitor_message::Seen{});
  const Kind c = HarnessId::Claude;
  const std::vector<std::pair<Kind, Status>> expected = {
      {c, AgentStatus::Unknown}, {c, AgentStatus::Idle},    {c, AgentStatus::Working}, {c, AgentStatus::NeedsYou},
      {c, AgentStatus::Working}, {c, AgentStatus::Done},    {c, AgentStatus::Idle},
  };
  EXPECT_EQ(f.sink->statuses, expected);
  // Two hooks carry "conv-1", yet the id is reported once.
  EXPECT_EQ(f.sink->resume_ids, std::vector<std::string>{"conv-1"});
  EXPECT_EQ(f.state->get().harness, HarnessId::Claude);
  EXPECT_EQ(f.state->get().status, AgentStatus::Idle);

  f.send(claude("SessionEnd"));
  // The end of the session is reported as null and null, the form of a plain shell.
  EXPECT_EQ(f.sink->statuses.back(), (std::pair<Kind, Status>{std::nullopt, std::nullopt}));
  EXPECT_FALSE(f.state->get().harness);
}

TEST(AgentMonitor, FinishedAfterAdoptionIsIdleAndEndWithoutAgentIsIgnored) {
  MonitorFixture f;
  f.send(claude("SessionEnd"));
  EXPECT_TRUE(f.sink->statuses.empty());
  // Stop is the first thing heard of this agent. No working turn was seen, so the result is Idle,
  // not the Done that Stop gives after Working.
  f.send(hook(HarnessId::Codex, R"({"hook_event_name":"Stop"})"));
  EXPECT_EQ(f.sink->statuses, (std::vector<std::pair<Kind, Status>>{{HarnessId::Codex, AgentStatus::Unknown},
                                                                    {HarnessId::Codex, AgentStatus::Idle}}));
}

TEST(AgentMonitor, ForegroundRecognisesAgentsAndTheirEnd) {
  MonitorFixture f;
  auto reader = std::make_shared<FixedForeground>();
  // The program is `node`; the agent has to be recognised from the script it runs.
  reader->answer = {ForegroundAnswer::Kind::CommandLine, {"node", "/usr/lib/node_modules/claude.js"}};
  f.send(monitor_message::Output{"no line yet"});  // no agent yet and no line feed: no look
  f.send(monitor_message::Foreground{reader});
  // The line feed is what allows a look while the terminal has no agent, and the look adopts
  // Claude without a hook.
  f.send(monitor_message::Output{"claude\r\n"});
  ASSERT_EQ(f.sink->statuses.size(), 1u);
  EXPECT_EQ(f.sink->statuses[0], (std::pair<Kind, Status>{HarnessId::Claude, AgentStatus::Unknown}));

  // A hook of another agent than the one in the foreground is dropped.
  f.state->set({std::nullopt, AgentStatus::Unknown});
  // The state was emptied behind the monitor's back, so only the foreground, still showing Claude,
  // speaks against this Codex hook.
  f.send(hook(HarnessId::Codex, R"({"hook_event_name":"UserPromptSubmit"})"));
  ASSERT_EQ(f.sink->statuses.size(), 1u);
  f.state->set({HarnessId::Claude, AgentStatus::Unknown});

  // Back at the shell after the agent was seen there: the agent has left.
  reader->answer = {ForegroundAnswer::Kind::Shell, {}};
  // Looks are rate-limited; moving the time on by 600ms lets the next output cause a new one.
  f.now += 600ms;
  f.send(monitor_message::Output{"$ "});
  EXPECT_EQ(f.sink->statuses.back(), (std::pair<Kind, Status>{std::nullopt, std::nullopt}));
}

// The agent a terminal was started with, never seen in the foreground: it has
// ended only once the shell is past its command line and keeps no process of it.
TEST(AgentMonitor, AStartedAgentNeverSeenHasEndedOnlyOnceTheShellHoldsNoneOfIt) {
  // `shell` is what the reader tells about the shell, none when it cannot be read; `ended` is
  // whether the monitor may conclude that the agent has gone.
  struct Case {
    const char* what;
    std::optional<ShellState> shell;
    bool ended;
  };
  const std::vector<std::string> stopped_claude = {"/opt/bin/claude", "--resume", "c1"};
  const Case cases[] = {
      {"the shell is past its line with no job", ShellState{false, {}}, true},
      {"another job is no agent", ShellState{false, {{"sleep", "30"}}}, true},
      {"the line is not read yet", ShellState{true, {}}, false},
      {"the agent is still a job of the shell, stopped", ShellState{false, {stopped_claude}}, false},
      {"the shell cannot be read", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MonitorFixture f;
    f.state->set({HarnessId::Claude, AgentStatus::Unknown});
    // The fixture's own monitor was built while the state had no harness. Whether an agent was
    // launched with the terminal is read in the constructor, so a second monitor is built after
    // the state names Claude.
    AgentMonitor monitor{"t1", f.state, f.sink};
    auto reader = std::make_shared<FixedForeground>();
    reader->answer = {ForegroundAnswer::Kind::Shell, {}};
    reader->shell = c.shell;
    monitor.handle(monitor_message::Foreground{reader}, f.now);
    monitor.handle(monitor_message::Output{"$ "}, f.now);
    // One look may fall between the shell's reading the line and its starting
    // the agent; a second is due even when nothing more is printed.
    EXPECT_EQ(f.state->get().harness, HarnessId::Claude);
    // After the first look a timed second one is pending only where that look found the shell idle
    // and without the agent. In the other cases the loop may wait without limit.
    EXPECT_EQ(monitor.wait_limit().has_value(), c.ended);
    monitor.timed_out(f.now + 600ms);
    // Further looks at 1200, 1800 and 2400ms show that the agent is kept however often the shell
    // is seen in the cases that must not end.
    for (int look = 2; look <= 4; ++look) monitor.handle(monitor_message::Output{"$ "}, f.now + look * 600ms);
    EXPECT_EQ(f.state->get().harness.has_value(), !c.ended);
    if (c.ended) {
      // The end is reported once, although looks went on after it.
      EXPECT_EQ(f.sink->statuses, (std::vector<std::pair<Kind, Status>>{{std::nullopt, std::nullopt}}));
    }
  }

  // An agent its hooks brought in keeps the rule of being seen first.
  MonitorFixture hooked;
  auto reader = std::make_shared<FixedForeground>();
  reader->answer = {ForegroundAnswer::Kind::Shell, {}};
  // The same shell state ended the agent in the first case above. Here the monitor started without
  // an agent and got it from a hook, so four looks at the shell, from 0 to 1800ms, must not end
  // it.
  reader->shell = ShellState{false, {}};
  hooked.send(monitor_message::Foreground{reader});
  hooked.send(claude("SessionStart", R"(,"source":"startup")"));
  ASSERT_EQ(hooked.state->get().harness, HarnessId::Claude);
  for (int look = 0; look <= 3; ++look) {
    hooked.monitor.handle(monitor_message::Output{"\r\n"}, hooked.now + look * 600ms);
  }
  EXPECT_EQ(hooked.state->get().harness, HarnessId::Claude);
}

// Escape sequences are skipped and the rest is judged: a Ctrl+Right followed by Enter answers
// because of the Enter, and a bracketed paste because of the text between its markers. A lone
// Escape, Ctrl+C and Delete do not count.
TEST(AgentMonitor, KeysThatCanAnswerAPrompt) {
  const std::pair<std::string_view, bool> cases[] = {
      {"1", true},         {"y", true},           {"\r", true},          {"\x1b[200~yes\x1b[201~", true},
      {"\x1b[B", false},  {"\x1bOA", false},     {"\x1b[I", false},     {"\x1b", false},
      {"\x03", false},    {"\x1b[1;5C\r", true}, {"", false},           {"\x7f", false},
  };
  // The keys are printed as JSON so that control characters are readable in a failure.
  for (const auto& [keys, answers] : cases) EXPECT_EQ(keys_answer(keys), answers) << json::write(json::Value(keys));
}

// Leaving NeedsYou without a hook takes three things in order: keys that can answer, output after
// them, and the agent still in the foreground. Each part of the test withholds one of them.
TEST(AgentMonitor, AnAnsweredPromptWorksOnceTheAgentKeepsRunning) {
  MonitorFixture f;
  auto reader = std::make_shared<FixedForeground>();
  reader->answer = {ForegroundAnswer::Kind::CommandLine, {"/opt/bin/claude", "--permission-mode", "default"}};
  f.send(monitor_message::Foreground{reader});
  f.send(claude("UserPromptSubmit"));
  f.send(claude("PermissionRequest"));
  ASSERT_EQ(f.state->get().status, AgentStatus::NeedsYou);

  // Output alone, or moving through the choices, is no answer.
  f.send(monitor_message::Output{"redraw"});
  f.send(monitor_message::Typed{"\x1b[B"});
  f.send(monitor_message::Output{"redraw"});
  EXPECT_EQ(f.state->get().status, AgentStatus::NeedsYou);

  f.send(monitor_message::Typed{"1"});
  EXPECT_EQ(f.state->get().status, AgentStatus::NeedsYou);  // not until the agent answers on screen
  f.send(monitor_message::Output{"Running"});
  EXPECT_EQ(f.state->get().status, AgentStatus::Working);

  // A declined prompt: the agent's own hook ends the turn.
  f.send(claude("PermissionRequest"));
  // A bare Escape is no answer, so the output after it must not bring back Working; the Interrupt
  // hook then moves the status to Done.
  f.send(monitor_message::Typed{"\x1b"});
  f.send(monitor_message::Output{"Interrupted"});
  EXPECT_EQ(f.state->get().status, AgentStatus::NeedsYou);
  f.send(claude("Interrupt", R"(,"reason":"permission_denied")"));
  EXPECT_EQ(f.state->get().status, AgentStatus::Done);

  // Keys typed while the agent was not waiting, or answered by another program, change nothing.
  f.send(monitor_message::Typed{"y"});
  f.send(claude("PermissionRequest"));
  f.send(monitor_message::Output{"prompt"});
  EXPECT_EQ(f.state->get().status, AgentStatus::NeedsYou);
  f.send(monitor_message::Typed{"y"});
  // `less` holds the foreground when the output after the answer arrives. The status must stay
  // NeedsYou even with Claude back in front, so the earlier answer may not take effect late.
  reader->answer = {ForegroundAnswer::Kind::CommandLine, {"less", "notes.txt"}};
  f.send(monitor_message::Output{"notes"});
  reader->answer = {ForegroundAnswer::Kind::CommandLine, {"/opt/bin/claude"}};
  f.send(monitor_message::Output{"more"});
  EXPECT_EQ(f.state->get().status, AgentStatus::NeedsYou);
}

// A held hook is judged from the saved status. Codex saved as Working and then sending Stop ends
// as Done; without the restore, Stop as its first hook would give Idle.
TEST(AgentMonitor, ARestoredStatusIsWhereHeldHooksStart) {
  struct Case {
    HarnessId harness;
    AgentStatus saved;
    std::string_view held;  // a hook that came while the desktop was away, or none
    AgentStatus shown;
  };
  const Case cases[] = {
      {HarnessId::Codex, AgentStatus::Working, R"({"hook_event_name":"Stop"})", AgentStatus::Done},
      {HarnessId::Opencode, AgentStatus::Working, R"({"type":"session.idle"})", AgentStatus::Done},
      {HarnessId::Claude, AgentStatus::Done, "", AgentStatus::Done},
      {HarnessId::Claude, AgentStatus::Idle, "", AgentStatus::Idle},
      {HarnessId::Claude, AgentStatus::NeedsYou, R"({"hook_event_name":"Interrupt"})", AgentStatus::Done},
  };
  for (const Case& c : cases) {
    MonitorFixture f;
    f.state->set({c.harness, AgentStatus::Unknown});
    f.send(monitor_message::Restore{c.saved});
    if (!c.held.empty()) f.send(hook(c.harness, c.held));
    EXPECT_EQ(f.state->get().status, c.shown) << c.held;
    // The saved status is the first report, with no Unknown before it.
    EXPECT_EQ(f.sink->statuses.front(), (std::pair<Kind, Status>{c.harness, c.saved}));
  }
  // A terminal without an agent has no status to take.
  MonitorFixture bare;
  bare.send(monitor_message::Restore{AgentStatus::Done});
  EXPECT_TRUE(bare.sink->statuses.empty());
}

TEST(AgentMonitor, HubHooksReachTheMonitorThread) {
  auto state = std::make_shared<AgentState>(std::nullopt);
  auto sink = std::make_shared<ReportSink>();
  auto monitor = spawn_agent_monitor("t2", state, sink);
  ASSERT_TRUE(monitor);
  // The hub sink shares the monitor's sender, so a delivery takes the same queue as any other
  // message.
  MonitorHookSink hub_sink(monitor->sender);
  EXPECT_TRUE(hub_sink.deliver(HookEvent{HarnessId::Omp, *json::parse(R"({"hook_event_name":"agent_start"})")}));
  // Waits up to two seconds, 200 times 10ms, for two reports: Unknown on adoption, then Working.
  for (int i = 0; i < 200 && sink->status_count() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(state->get().status, AgentStatus::Working);
}

TEST(AgentMonitor, AStoppedMonitorHasLetGoOfItsSinkAndTakesNoMoreMessages) {
  auto state = std::make_shared<AgentState>(std::nullopt);
  auto sink = std::make_shared<ReportSink>();
  auto monitor = spawn_agent_monitor("t3", state, sink);
  ASSERT_TRUE(monitor);
  MonitorHookSink hub_sink(monitor->sender);
  const auto start = [] { return HookEvent{HarnessId::Omp, *json::parse(R"({"hook_event_name":"agent_start"})")}; };
  ASSERT_TRUE(hub_sink.deliver(start()));
  for (int i = 0; i < 200 && sink->status_count() < 2; ++i) std::this_thread::sleep_for(10ms);
  // Fixes the count before the stop, so the last check can tell that the refused hook added
  // nothing.
  ASSERT_EQ(sink->status_count(), 2u);

  // A sender is still there, yet the thread has ended and dropped its hold on the sink.
  monitor->thread->stop();
  EXPECT_TRUE(monitor->thread->finished());
  // `stop` has waited for the thread's end, so the count is settled: the one owner left is this
  // test's own `sink`.
  EXPECT_EQ(sink.use_count(), 1);
  // The sender still exists, but the receiving side has closed, so delivery answers false instead
  // of queueing a hook for nobody.
  EXPECT_FALSE(hub_sink.deliver(start()));
  EXPECT_EQ(sink->status_count(), 2u);
}

}  // namespace
}  // namespace tarn::agents
