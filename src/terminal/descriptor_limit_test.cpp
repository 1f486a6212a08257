// In-process terminals and the process's descriptors: at the limit each
// start runs whole or is refused in plain words, every command is answered
// and the program keeps descriptors for the rest of its work; an ended
// terminal gives its descriptors back while its row and output stay.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <vector>

#include "app/command_list.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "terminal/in_process_pty.hpp"
#include "terminal/terminal_test_support.hpp"

namespace tarn::terminal {
namespace {

using namespace testing_support;
namespace json = tarn_core::json;

// The soft limit lowered for one test. The terminal code never raises it
// (only the program's start does), so this stands for a limit that cannot be raised.
class LowDescriptorLimit {
 public:
  explicit LowDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &before_);
    rlimit low = before_;
    low.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &low);
  }
  ~LowDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &before_); }

 private:
  rlimit before_{};
};

// Takes every descriptor left but `spare`, for as long as it lives.
class FullTable {
 public:
  explicit FullTable(std::size_t spare) : null_(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
    for (int fd; (fd = ::fcntl(null_, F_DUPFD_CLOEXEC, 0)) >= 0;) taken_.push_back(fd);
    for (std::size_t i = 0; i < spare && !taken_.empty(); ++i) {
      ::close(taken_.back());
      taken_.pop_back();
    }
  }
  ~FullTable() {
    for (int fd : taken_) ::close(fd);
    ::close(null_);
  }

 private:
  int null_;
  std::vector<int> taken_;
};

// Short of descriptors, an in-process terminal either starts whole (it can be
// let go of, which ends its reader) or is refused in plain words.
TEST(InProcessPtyAtTheLimit, EachStartRunsWholeOrSaysTarnHasRunOutOfDescriptors) {
  LowDescriptorLimit limit(128);
  LaunchSpec spec;
  spec.folder = test_support::make_temp_dir("worktree").string();
  spec.shell = {"/bin/sh", {}};
  int started = 0;
  int refused = 0;
  for (std::size_t spare = 0; spare <= 8; ++spare) {
    std::expected<std::unique_ptr<PtyHandles>, TerminalError> opened;
    {
      FullTable table(spare);
      opened = spawn_in_process_pty(spec);
    }
    if (!opened) {
      EXPECT_EQ(opened.error().message(), "could not start the terminal: Tarn has run out of file descriptors") << spare;
      ++refused;
      continue;
    }
    ++started;
    PtyHandles& handles = **opened;
    auto drained = std::async(std::launch::async, [&handles] {
      std::vector<char> buffer(4096);
      while (true) {
        auto got = handles.read(buffer);
        if (!got || *got == 0) return;
      }
    });
    handles.release();
    EXPECT_EQ(drained.wait_for(10s), std::future_status::ready) << "the reader did not stop, with " << spare << " spare";
    (void)handles.kill();
    EXPECT_TRUE(handles.wait()) << spare;
    if (drained.wait_for(10s) != std::future_status::ready) std::abort();
  }
  EXPECT_GT(started, 0);
  EXPECT_GT(refused, 0);
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

class InProcessTerminalsTest : public ::testing::Test {
 protected:
  // The sessions' threads report to the app's sinks: they end before the app goes.
  void TearDown() override {
    manager->drain_at_exit();
    EXPECT_TRUE(eventually([&] {
      return std::all_of(started.begin(), started.end(), [](const auto& session) { return session.expired(); });
    }, 20s));
  }

  ipc::InvokeReply create() {
    const std::string args =
        fmt::format(R"({{"worktreePath":{},"cols":80,"rows":24}})", json::to_json(worktree.string()));
    ipc::InvokeReply reply = call(dispatcher, "create_terminal", args);
    if (reply.ok) watch(json::from_json<TerminalInfo>(reply.json)->id);
    return reply;
  }

  void watch(const std::string& id) { started.push_back(*manager->live_session(id)); }

  std::filesystem::path worktree = test_support::make_temp_dir("worktree");
  test_support::TestApp app;
  std::shared_ptr<OutputChannels> channels = std::make_shared<OutputChannels>();
  // No daemon, so every terminal opens in this process; no database, whose
  // files would open with the first row.
  std::shared_ptr<TerminalManager> manager = [this] {
    auto made = make_manager(app, channels, std::nullopt, nullptr);
    app.state.manage(made);
    app.state.manage(channels);
    return made;
  }();
  ipc::Dispatcher dispatcher{app.handle, command_list()};
  std::vector<std::weak_ptr<TerminalSession>> started;
};

// 150 terminals under a limit of 512: each create is answered, with a
// terminal or the shortage; the program can still run git; listing and
// closing answer; once closed terminals are gone a new one opens. (Twice
// the limit and the terminals show the same, at twice the time.)
TEST_F(InProcessTerminalsTest, AtTheDescriptorLimitEveryCommandIsAnsweredAndTheProgramKeepsRoom) {
  LowDescriptorLimit limit(512);
  const std::string refusal =
      R"({"kind":"terminal","message":"could not start the terminal: Tarn has run out of file descriptors"})";
  std::vector<std::string> ids;
  int refused = 0;
  for (int i = 0; i < 150; ++i) {
    const ipc::InvokeReply reply = create();
    ASSERT_FALSE(reply.json.empty()) << "create " << i << " was not answered";
    if (reply.ok) {
      ids.push_back(json::from_json<TerminalInfo>(reply.json)->id);
    } else {
      EXPECT_EQ(reply.json, refusal) << i;
      ++refused;
    }
  }
  // Each terminal holds a few descriptors: fewer than ten leave room for this many.
  EXPECT_GT(ids.size(), 45u);
  EXPECT_GT(refused, 0);

  tarn_core::process::Command git{.program = "git", .args = {"--version"}};
  auto ran = tarn_core::process::run(git);
  EXPECT_TRUE(ran && ran->success()) << (ran ? ran->stderr_bytes : ran.error().message);

  const ipc::InvokeReply listed = call(dispatcher, "list_terminals", "{}");
  ASSERT_TRUE(listed.ok) << listed.json;
  EXPECT_EQ(json::from_json<std::vector<TerminalInfo>>(listed.json)->size(), ids.size());
  for (const auto& id : ids) {
    const ipc::InvokeReply closed = call(dispatcher, "close_terminal", fmt::format(R"({{"id":"{}"}})", id));
    ASSERT_TRUE(closed.ok) << closed.json;
  }
  EXPECT_TRUE(eventually([&] { return create().ok; }, 20s)) << "the closed terminals' descriptors came back";
}

// A shell that exits gives back its terminal, pipes and wake signal; its
// row keeps what it printed and how it ended.
TEST_F(InProcessTerminalsTest, AnEndedTerminalGivesBackItsDescriptorsAndKeepsItsOutput) {
  const std::size_t before = open_descriptors();
  // No member: the team's files stay as they are.
  auto info = manager->create_session(new_session_id(), worktree.string(), "echo lea''ving; exit 3", 80, 24,
                                      MemberBinding::ephemeral());
  ASSERT_TRUE(info) << info.error().message();
  watch(info->id);
  ASSERT_TRUE(app.events.wait_for("terminal-exit", 1, 10s));
  EXPECT_TRUE(eventually([&] { return open_descriptors() <= before; }))
      << open_descriptors() << " open, " << before << " before the terminal";

  auto listed = manager->session_info(info->id);
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->running);
  EXPECT_EQ(listed->exit_code, 3);
  auto snapshot = manager->snapshot(info->id);
  ASSERT_TRUE(snapshot);
  EXPECT_NE(snapshot->data.find("leaving"), std::string::npos) << snapshot->data;
  EXPECT_EQ(manager->write_input(info->id, "x").error().kind, TerminalError::Kind::Exited);
  EXPECT_TRUE(manager->resize_session(info->id, 100, 30));
  EXPECT_EQ(manager->snapshot(info->id)->cols, 100);
  EXPECT_TRUE(manager->close_session(info->id));
}

}  // namespace
}  // namespace tarn::terminal
