// The remote terminal reader against the scripted fake server: the hooks and
// tool calls that arrive on a terminal's stream act only for that terminal's
// own session, so a host cannot speak for another terminal through it; the
// end the host reports is reported under the terminal's lifecycle lock, its
// code read as unsigned.

#include "terminal/remote_pty.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "remote/fake_host_for_tests.hpp"
#include "support/temp_env.hpp"
#include "terminal/terminal_session.hpp"

namespace tarn::terminal::remote_pty {
namespace {

namespace agents = tarn_core::agents;
using remote::test_hosts::ShellHost;
using remote::test_hosts::wait_for;

class CountedHooks final : public agents::HookSink {
 public:
  bool deliver(agents::HookEvent) override {
    std::lock_guard lock(mutex_);
    ++count_;
    return true;
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  int count_ = 0;
};

class RecordedTools final : public remote::AgentToolRoute {
 public:
  std::expected<tarn_core::json::Value, std::string> route_tool_request(const std::string& session,
                                                                        const std::string& tool,
                                                                        const tarn_core::json::Value&) override {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(session, tool);
    return tarn_core::json::Value("done");
  }
  std::vector<std::pair<std::string, std::string>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> calls_;
};

TEST(RemotePty, HooksAndToolCallsOfAnotherSessionAreNotActedOn) {
  ShellHost host;
  host.script("agent-calls\n");
  auto hub = agents::HookHub::start(test_support::make_temp_dir("reader-hub"));
  auto own = std::make_shared<CountedHooks>();
  auto other = std::make_shared<CountedHooks>();
  hub->register_session("main", own);
  hub->register_session("other", other);
  auto tools = std::make_shared<RecordedTools>();
  ReaderContext context;
  context.hub = hub;
  context.tools = [tools] { return tools; };

  auto session = spawn_session_reader(host.slot(), "main", {80, 24}, std::nullopt, context);
  ASSERT_TRUE(session) << session.error();
  // The other session's events come first on the stream: once the own ones
  // have been acted on and no call runs, any taken of the other would show.
  ASSERT_TRUE(wait_for([&] { return own->count() == 1 && !host.logged("reply").empty(); }));
  ASSERT_TRUE(wait_for([&] { return (*session)->tool_calls->load() == 0; }));
  EXPECT_EQ(own->count(), 1) << "the other session's hook is not passed on as this one's";
  EXPECT_EQ(other->count(), 0);
  EXPECT_EQ(tools->calls(), (std::vector<std::pair<std::string, std::string>>{{"main", "tarn_status"}}));
  EXPECT_EQ(host.logged("reply"), std::vector<std::string>{"00000000-0000-4000-8000-0000000000a2 \"done\""});

  (*session)->released = true;
  auto code = (*session)->exit.receive();
  ASSERT_TRUE(code) << "a released session ends with one value";
  EXPECT_FALSE(*code) << "and without an exit code";
  hub->stop();
}

// A host may send hooks of any size a frame holds; the desktop takes no more
// than its hub's socket takes from an agent here.
TEST(RemotePty, AHookLargerThanTheHubTakesIsDropped) {
  for (const auto& [bytes, delivered] : {std::pair{remote::server_connection::kMaxToolArgumentBytes + 1, 0},
                                         std::pair{remote::server_connection::kMaxToolArgumentBytes, 1}}) {
    ShellHost host;
    host.script("agent-calls\nhook-bytes " + std::to_string(bytes) + "\n");
    auto hub = agents::HookHub::start(test_support::make_temp_dir("reader-hub"));
    auto own = std::make_shared<CountedHooks>();
    hub->register_session("main", own);
    ReaderContext context;
    context.hub = hub;
    context.tools = [] { return std::make_shared<RecordedTools>(); };

    auto session = spawn_session_reader(host.slot(), "main", {80, 24}, std::nullopt, context);
    ASSERT_TRUE(session) << session.error();
    // The session's tool call follows its hook on the stream, megabytes
    // through the fake host, which the sanitizers slow a lot under load.
    ASSERT_TRUE(wait_for([&] { return !host.logged("reply").empty(); }, std::chrono::seconds(60))) << bytes;
    EXPECT_EQ(own->count(), delivered) << bytes;
    (*session)->released = true;
    (void)(*session)->exit.receive();
    hub->stop();
  }
}

// The ends a session reports, each with whether the terminal's lifecycle
// lock was held meanwhile (asked from another thread: the reporter may hold it).
class Ends final : public SessionRecordSink {
 public:
  explicit Ends(std::shared_ptr<std::mutex> lifecycle) : lifecycle_(std::move(lifecycle)) {}
  struct End {
    std::optional<std::int32_t> code;
    bool lost = false;
    bool under_lock = false;
  };
  void on_exited(const std::string&, std::optional<std::int32_t> code) override { record({code, false}); }
  void on_lost(const std::string&, std::optional<std::int32_t> code) override { record({code, true}); }
  void on_output(const std::string&, std::uint32_t, std::string_view) override {}
  void on_created(const TerminalInfo&) override {}
  void on_closed(const std::string&) override {}
  void on_output_dropped(const std::string&, std::optional<std::uint64_t>) override {}
  void on_agent_status(const std::string&, std::optional<agents::HarnessId>, std::optional<agents::AgentStatus>) override {}
  void on_resume_id(const std::string&, agents::HarnessId, const std::string&) override {}
  void on_title(const std::string&, const std::string&) override {}
  std::vector<End> ends() {
    std::lock_guard lock(mutex_);
    return ends_;
  }

 private:
  void record(End end) {
    end.under_lock = !std::async(std::launch::async, [this] {
                        const bool free = lifecycle_->try_lock();
                        if (free) lifecycle_->unlock();
                        return free;
                      }).get();
    std::lock_guard lock(mutex_);
    ends_.push_back(end);
  }
  std::shared_ptr<std::mutex> lifecycle_;
  std::mutex mutex_;
  std::vector<End> ends_;
};

TEST(RemotePty, TheEndTheHostReportsIsReportedUnderTheLifecycleLockWithItsCodeCapped) {
  for (const auto& [sent, reported] : {std::pair{7L, 7}, std::pair{2147483646L, 2147483646},
                                       std::pair{-1L, 2147483647}, std::pair{-2147483648L, 2147483647}}) {
    ShellHost host;
    host.script("exit-code " + std::to_string(sent) + "\n");
    auto lifecycle = std::make_shared<std::mutex>();
    auto ends = std::make_shared<Ends>(lifecycle);
    auto session = spawn_session_reader(host.slot(), "main", {80, 24}, std::nullopt, ReaderContext{});
    ASSERT_TRUE(session) << session.error();
    LaunchSpec spec;
    spec.shell = ShellCommand{"ssh", {}};
    auto started = TerminalSession::start({"main", "/", spec, std::nullopt, std::nullopt, nullptr, nullptr, lifecycle},
                                          ends, remote_handles(*session, nullptr));
    ASSERT_TRUE(started) << started.error().message();
    ASSERT_TRUE(wait_for([&] { return !ends->ends().empty(); })) << sent;
    const auto seen = ends->ends();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].code, reported) << sent;
    EXPECT_FALSE(seen[0].lost);
    EXPECT_TRUE(seen[0].under_lock) << sent;
    EXPECT_FALSE((*started)->running());
  }
}

}  // namespace
}  // namespace tarn::terminal::remote_pty
