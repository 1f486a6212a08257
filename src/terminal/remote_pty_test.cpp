// The remote terminal reader against the scripted fake server: the hooks and
// tool calls that arrive on a terminal's stream act only for that terminal's
// own session, so a host cannot speak for another terminal through it; the
// end the host reports is reported under the terminal's lifecycle lock, its
// code read as unsigned; output waits for a page that has no room; a gap
// says how many bytes went.

#include "terminal/remote_pty.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "remote/fake_host_for_tests.hpp"
#include "support/temp_env.hpp"
#include "terminal/screen_reset.hpp"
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
// A sink that hears nothing; the ones below take what they look at.
class QuietSink : public SessionRecordSink {
 public:
  void on_output(const std::string&, std::uint32_t, std::string_view) override {}
  void on_exited(const std::string&, std::optional<std::int32_t>) override {}
  void on_lost(const std::string&, std::optional<std::int32_t>) override {}
  void on_created(const TerminalInfo&) override {}
  void on_closed(const std::string&) override {}
  void on_output_dropped(const std::string&, std::optional<std::uint64_t>) override {}
  void on_agent_status(const std::string&, std::optional<agents::HarnessId>, std::optional<agents::AgentStatus>) override {}
  void on_resume_id(const std::string&, agents::HarnessId, const std::string&) override {}
  void on_title(const std::string&, const std::string&) override {}
};

class Ends final : public QuietSink {
 public:
  explicit Ends(std::shared_ptr<std::mutex> lifecycle) : lifecycle_(std::move(lifecycle)) {}
  struct End {
    std::optional<std::int32_t> code;
    bool lost = false;
    bool under_lock = false;
  };
  void on_exited(const std::string&, std::optional<std::int32_t> code) override { record({code, false}); }
  void on_lost(const std::string&, std::optional<std::int32_t> code) override { record({code, true}); }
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

// A terminal session on the fake host's "main", reporting to `sink`; none when it could not start.
std::shared_ptr<TerminalSession> started_session(ShellHost& host, const std::shared_ptr<SessionRecordSink>& sink,
                                                 std::shared_ptr<std::mutex> lifecycle = nullptr) {
  auto session = spawn_session_reader(host.slot(), "main", {80, 24}, std::nullopt, ReaderContext{});
  if (!session) return nullptr;
  LaunchSpec spec;
  spec.shell = ShellCommand{"ssh", {}};
  auto started = TerminalSession::start(
      {"main", "/", spec, std::nullopt, std::nullopt, nullptr, nullptr, std::move(lifecycle)}, sink,
      remote_handles(*session, nullptr));
  return started ? *started : nullptr;
}

TEST(RemotePty, TheEndTheHostReportsIsReportedUnderTheLifecycleLockWithItsCodeCapped) {
  for (const auto& [sent, reported] : {std::pair{7L, 7}, std::pair{2147483646L, 2147483646},
                                       std::pair{-1L, 2147483647}, std::pair{-2147483648L, 2147483647}}) {
    ShellHost host;
    host.script("exit-code " + std::to_string(sent) + "\n");
    auto lifecycle = std::make_shared<std::mutex>();
    auto ends = std::make_shared<Ends>(lifecycle);
    auto started = started_session(host, ends, lifecycle);
    ASSERT_TRUE(started);
    ASSERT_TRUE(wait_for([&] { return !ends->ends().empty(); })) << sent;
    const auto seen = ends->ends();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].code, reported) << sent;
    EXPECT_FALSE(seen[0].lost);
    EXPECT_TRUE(seen[0].under_lock) << sent;
    EXPECT_FALSE(started->running());
  }
}

// What a session's page is given, and whether it has room: until `room` is
// set, every wait for it runs out.
class Page final : public QuietSink {
 public:
  void on_output(const std::string&, std::uint32_t, std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    taken_ += bytes;
  }
  bool await_page(const std::string&, std::chrono::milliseconds most) override {
    std::unique_lock lock(mutex_);
    ++asked_;
    changed_.notify_all();
    return changed_.wait_for(lock, most, [&] { return room_; });
  }

  void open() {
    std::lock_guard lock(mutex_);
    room_ = true;
    changed_.notify_all();
  }
  bool asked_twice() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return asked_ >= 2; });
  }
  std::string taken() {
    std::lock_guard lock(mutex_);
    return taken_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool room_ = false;
  int asked_ = 0;
  std::string taken_;
};

// The host keeps what the desktop has not taken: a terminal on it waits for
// its page, however far behind that is, rather than pass output on that the
// page would have to drop.
TEST(RemotePty, ATerminalOnAHostWaitsForItsPageAndGivesItEverything) {
  ShellHost host;
  // Fewer chunks than a stream's queue holds: the stand-in sends them all at
  // once, as a host within its credits would, and none is sent again.
  host.script("flood 30\noutput-bytes 10000\n");
  auto page = std::make_shared<Page>();
  auto session = started_session(host, page);
  ASSERT_TRUE(session);
  ASSERT_TRUE(page->asked_twice()) << "the output waits for the page";
  EXPECT_EQ(page->taken(), "") << "nothing went past a page without room";
  page->open();
  ASSERT_TRUE(wait_for([&] { return page->taken().size() == 300'000; })) << page->taken().size();
  EXPECT_EQ(page->taken(), std::string(300'000, 'x'));
  session->detach();
}

// A terminal attached before it printed anything starts with an empty screen
// that says where its output stands: a later gap says exactly how much went.
TEST(RemotePty, AGapAfterAnEmptyFirstScreenSaysHowManyBytesWent) {
  ShellHost host;
  host.script("empty-snapshot\nflood 3\noutput-bytes 10\ngap-bytes 1234\n");
  std::mutex told_mutex;
  std::vector<std::optional<std::uint64_t>> told;
  ReaderContext context;
  context.output_dropped = [&](const std::string&, std::optional<std::uint64_t> bytes) {
    std::lock_guard lock(told_mutex);
    told.push_back(bytes);
  };
  auto session = spawn_session_reader(host.slot(), "main", {80, 24}, std::nullopt, context);
  ASSERT_TRUE(session) << session.error();
  std::string seen;
  while (seen.find("kept") == std::string::npos) {
    auto next = (*session)->output.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    if (next.status != remote::ReceiveStatus::Item) break;
    seen += *next.item;
  }
  EXPECT_EQ(seen, std::string(30, 'x') + "\r\n" + dropped_output_line(1234) + "kept");
  std::lock_guard lock(told_mutex);
  EXPECT_EQ(told, (std::vector<std::optional<std::uint64_t>>{1234}));
  (*session)->released = true;
}

}  // namespace
}  // namespace tarn::terminal::remote_pty
