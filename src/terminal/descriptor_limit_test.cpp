// In-process terminals against the process's descriptor limit.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "terminal/in_process_pty.hpp"
#include "support/temp_env.hpp"

namespace tarn::terminal {
namespace {

using namespace std::chrono_literals;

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

}  // namespace
}  // namespace tarn::terminal
