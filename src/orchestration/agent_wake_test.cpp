/*
 * Tests the wake service against in-memory terminals and a report source that holds one batch.
 * Deliveries run on detached threads, so tests that expect a write wait on a condition variable,
 * and tests that expect none sleep briefly and then look. The pure draft rule is tested directly,
 * without terminals.
 */
#include "orchestration/agent_wake.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

namespace tarn::orchestration {
namespace {

using namespace std::chrono_literals;
using tarn_core::agents::AgentStatus;

// Terminals whose state the test sets; every write is kept.
class Terminals final : public WakeTerminals {
 public:
  std::optional<Info> info(const std::string& id) override {
    std::lock_guard lock(mutex_);
    auto found = infos_.find(id);
    return found == infos_.end() ? std::nullopt : std::optional<Info>(found->second);
  }
  std::expected<void, terminal::TerminalError> write(const std::string& id, std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    if (!infos_.contains(id)) return std::unexpected(terminal::TerminalError::not_found(id));
    // One list serves all terminals, in order of arrival, so a test can check the person's keys
    // and the pastes against each other.
    writes_.emplace_back(bytes);
    changed_.notify_all();
    return {};
  }
  // Always true, so the foreground checks pass and status and drafts alone decide in these tests.
  bool agent_in_foreground(const std::string&) override { return true; }
  std::vector<std::string> session_ids() override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> ids;
    for (const auto& [id, info] : infos_) ids.push_back(id);
    return ids;
  }
  void set(const std::string& id, std::optional<AgentStatus> status, bool running = true) {
    std::lock_guard lock(mutex_);
    infos_[id] = Info{running, status};
  }
  /// Waits until `count` writes arrived and answers them.
  std::vector<std::string> writes(std::size_t count) {
    std::unique_lock lock(mutex_);
    // After 20 seconds it returns what there is, so a missing write fails the comparison instead
    // of hanging the test.
    changed_.wait_for(lock, 20s, [&] { return writes_.size() >= count; });
    return writes_;
  }
  std::vector<std::string> writes_now() {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Info> infos_;
  std::vector<std::string> writes_;
};

// Holds a single batch: taking it empties the source, and a failed delivery puts it back.
class Reports final : public ReportSource {
 public:
  std::optional<TakenReports> take_reports(const std::string&) override {
    std::lock_guard lock(mutex);
    if (!waiting) return std::nullopt;
    waiting = false;
    ++taken;
    return TakenReports{{team::TeamMessage{"m1", "w1", team::TeamMessageKind::Done, "ok", 0}}, text};
  }
  void reports_delivered(const std::vector<team::TeamMessage>&) override {
    std::lock_guard lock(mutex);
    ++delivered;
  }
  void reports_not_delivered(const std::vector<team::TeamMessage>&) override {
    std::lock_guard lock(mutex);
    waiting = true;
  }
  std::mutex mutex;
  bool waiting = true;
  int taken = 0;
  // Atomic because the first test polls it without the mutex while the delivery thread adds to it.
  std::atomic<int> delivered = 0;
  // The line ending and the embedded paste end marker show the cleaning: the expected write has
  // "\n" and a single marker, at its end.
  std::string text = "Relatório\r\nfeito \x1b[201~";
};

// No database, so drafts stay in memory, and a pause of 1 ms keeps the tests quick.
struct Wake {
  std::shared_ptr<Terminals> terminals = std::make_shared<Terminals>();
  std::shared_ptr<Reports> reports = std::make_shared<Reports>();
  std::shared_ptr<AgentWake> wake = AgentWake::create(terminals, reports, nullptr, 1ms);
};

TEST(AgentWake, AnIdleCoordinatorGetsTheDigestAsOnePasteAndThenEnter) {
  Wake w;
  w.terminals->set("orch", AgentStatus::Idle);
  w.wake->note_reports("orch");
  EXPECT_EQ(w.terminals->writes(2), (std::vector<std::string>{"\x1b[200~Relatório\nfeito \x1b[201~", "\r"}));
  // The delivery is confirmed after Enter is written, so both writes can be visible before the
  // count rises. This polls for up to 2000 × 10 ms, or 20 seconds.
  for (int i = 0; i < 2000 && w.reports->delivered == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(w.reports->delivered, 1);
}

// Two holds are lifted in turn. The status goes from Working to Idle while "abc" is still a draft,
// so nothing is pasted; Enter then clears the draft, and write_terminal_input itself starts the
// delivery.
TEST(AgentWake, AWorkingAgentAndAPersonsDraftHoldTheWakeUntilEnter) {
  Wake w;
  w.terminals->set("orch", AgentStatus::Working);
  w.wake->note_reports("orch");
  ASSERT_TRUE(w.wake->write_terminal_input("orch", "abc"));
  EXPECT_TRUE(w.wake->has_draft("orch"));
  w.terminals->set("orch", AgentStatus::Idle);
  w.wake->on_agent_status("orch");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(w.terminals->writes_now(), std::vector<std::string>{"abc"});
  ASSERT_TRUE(w.wake->write_terminal_input("orch", "\r"));
  EXPECT_FALSE(w.wake->has_draft("orch"));
  // Four writes in order: "abc", the person's Enter, the paste and the service's Enter.
  const auto writes = w.terminals->writes(4);
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_TRUE(writes[2].starts_with("\x1b[200~"));
  EXPECT_EQ(writes[3], "\r");
}

// Arrow keys are skipped as escape sequences, and 127 and 8 match no branch. In the last case 'O'
// is consumed with its Escape, so the earlier draft remains.
TEST(AgentWake, KeysThatTypeNothingMakeNoDraft) {
  EXPECT_FALSE(agent_wake::draft_after(false, "\x1b[A\x1b[B\x7f\b"));
  EXPECT_TRUE(agent_wake::draft_after(false, "é"));
  EXPECT_FALSE(agent_wake::draft_after(true, "abc\x15"));
  EXPECT_FALSE(agent_wake::draft_after(true, "x\x03"));
  EXPECT_TRUE(agent_wake::draft_after(true, "\x1bO"));
}

TEST(AgentWake, AGoneTerminalOrAPlainShellGetsNoPaste) {
  Wake w;
  w.wake->note_reports("gone");
  std::this_thread::sleep_for(50ms);
  // For an unknown terminal the delivery ends before take_reports, so the batch stays with its
  // source.
  EXPECT_EQ(w.reports->taken, 0);
  // A plain shell has no agent status: it never gets a paste.
  w.terminals->set("shell", std::nullopt);
  w.wake->note_reports("shell");
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(w.terminals->writes_now().empty());
  EXPECT_EQ(w.reports->taken, 0);
}

}  // namespace
}  // namespace tarn::orchestration
