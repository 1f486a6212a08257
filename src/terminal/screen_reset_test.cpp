#include "terminal/screen_reset.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/process.hpp"
#include "pty_daemon/pty.hpp"
#include "support/machine_needs.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn::terminal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ScreenReset, TheDroppedLineGoesAboveTheCurrentLineUnlessAFullScreenProgramHoldsTheScreen) {
  const std::string line = "\r[1,234,567 bytes of older output were dropped]\r\n";
  EXPECT_EQ(reset_to_snapshot("1\r\n2\r\n$ ls", 1'234'567), "\x1b" "c1\r\n2\r\n" + line + "$ ls");
  EXPECT_EQ(reset_to_snapshot("$ ls\r\n", 1'234'567), "\x1b" "c$ ls\r\n" + line) << "the current line is empty";
  EXPECT_EQ(reset_to_snapshot("12345", 1'234'567), "\x1b" "c" + line + "12345") << "one line alone";
  // A line end inside a control sequence is no line start: the line goes
  // before the last one outside it, so the sequence reaches the screen whole.
  EXPECT_EQ(reset_to_snapshot("a\r\nb\x1b[3\n1mc", 1'234'567), "\x1b" "ca\r\n" + line + "b\x1b[3\n1mc");
  EXPECT_EQ(reset_to_snapshot("a\r\nb\x1b[3", 1'234'567), "\x1b" "ca\r\n" + line + "b\x1b[3")
      << "the output that follows finishes the sequence";
  EXPECT_EQ(reset_to_snapshot("\x1b[?1049hmenu", 1'234'567), "\x1b" "c" + line + "\x1b[?1049hmenu");
  EXPECT_EQ(reset_to_snapshot("\x1b[?1049hmenu\x1b[?1049l$ ", 1'234'567),
            "\x1b" "c" + line + "\x1b[?1049hmenu\x1b[?1049l$ ");
  EXPECT_EQ(reset_to_snapshot("$ ", 0), "\x1b" "c$ ") << "nothing was dropped";
  EXPECT_EQ(reset_to_snapshot("$ ", std::nullopt), "\x1b" "c\r[Older output was dropped]\r\n$ ");
  EXPECT_EQ(dropped_output_line(999), "\r[999 bytes of older output were dropped]\r\n");
  EXPECT_EQ(dropped_output_line(1000), "\r[1,000 bytes of older output were dropped]\r\n");
}

// Output missed before a snapshot whose own rows fill what the view keeps
// was out of the person's reach anyway; a full-screen program's rows go to
// no scrollback and do not count.
TEST(ScreenReset, MissedOutputCountsOnlyWhileTheSnapshotLeavesSomeOfTheViewsRowsFree) {
  struct Case {
    std::optional<std::uint64_t> missed;
    std::string_view snapshot;
    std::uint64_t reach;
    std::optional<std::uint64_t> said;
  };
  const Case cases[] = {
      {500, "a\r\nb\r\n$ ", 2, 0},
      {500, "a\r\nb\r\n$ ", 3, 500},
      {std::nullopt, "a\r\nb\r\n$ ", 2, 0},
      {std::nullopt, "a\r\n$ ", 2, std::nullopt},
      {0, "", 1, 0},
      {500, "\x1b[?1049ha\r\nb\r\n", 2, 500},
      {500, "\x1b[?1049ha\r\n\x1b[?1049lb\r\nc\r\n", 2, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(missed_within_reach(c.missed, c.snapshot, c.reach), c.said) << c.snapshot << " reach " << c.reach;
  }
}

// A terminal emulator to read the screen from: a tmux pane that shows the
// bytes written to its FIFO as they are.
class TmuxScreen {
 public:
  TmuxScreen(std::uint16_t cols, std::uint16_t rows) {
    const fs::path fifo = folder_ / "screen";
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string show = "stty raw -echo; exec cat " + fifo.string();
    started_ = tmux({"new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(rows), show, ";", "set",
                     "-g", "status", "off"});
    // Opened once cat reads it; a pane that never starts is no reason to hang.
    if (started_) {
      (void)test_support::wait_for([&] { return (fd_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; });
    }
    if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  }
  ~TmuxScreen() {
    if (fd_ >= 0) ::close(fd_);
    if (started_) (void)tmux({"kill-server"});
  }
  bool ready() const { return fd_ >= 0; }
  void show(std::string_view bytes) { ASSERT_TRUE(pty_daemon::pty::write_all(fd_, bytes)); }
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    tarn_core::process::Command capture = command({"capture-pane", "-p"});
    auto ran = tarn_core::process::run(capture);
    if (!ran || !ran->success()) return out;
    std::string row;
    for (char c : ran->stdout_bytes) {
      if (c != '\n') {
        row += c;
        continue;
      }
      out.push_back(row);
      row.clear();
    }
    return out;
  }

 private:
  tarn_core::process::Command command(std::vector<std::string> args) {
    tarn_core::process::Command run{"tmux", {"-S", (folder_ / "socket").string(), "-f", "/dev/null"}};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.env.unset = {"TMUX"};
    run.time_limit = 20s;
    return run;
  }
  bool tmux(std::vector<std::string> args) {
    auto ran = tarn_core::process::run(command(std::move(args)));
    return ran && ran->success();
  }

  fs::path folder_ = test_support::make_temp_dir("tmux-screen");
  bool started_ = false;
  int fd_ = -1;
};

// bash at its prompt on a pseudo-terminal; what it prints is kept.
class Bash {
 public:
  Bash(std::uint16_t cols, std::uint16_t rows) {
    pty_daemon::pty::Command bash{"bash", {"--norc", "--noprofile", "-i"}, home_.string(), {}};
    bash.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", home_.string()}, {"TERM", "xterm-256color"}, {"PS1", "me@box:~$ "}};
    auto child = pty_daemon::pty::spawn(bash, rows, cols);
    EXPECT_TRUE(child) << child.error();
    if (!child) return;
    child_ = *child;
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const ssize_t got = ::read(child_.master, buffer, sizeof buffer);
        if (got <= 0) return;
        std::lock_guard lock(mutex_);
        printed_.append(buffer, static_cast<std::size_t>(got));
      }
    });
  }
  ~Bash() {
    if (child_.pid > 0) {
      ::kill(child_.pid, SIGKILL);
      (void)pty_daemon::pty::wait_exit(child_.pid);
    }
    if (reader_.joinable()) reader_.join();
    if (child_.master >= 0) ::close(child_.master);
  }
  void type(std::string_view keys) { ASSERT_TRUE(pty_daemon::pty::write_all(child_.master, keys)); }
  void resize(std::uint16_t cols, std::uint16_t rows) { ASSERT_TRUE(pty_daemon::pty::resize(child_.master, rows, cols)); }
  std::string printed() {
    std::lock_guard lock(mutex_);
    return printed_;
  }
  // What was printed since the last call.
  std::string take() {
    std::lock_guard lock(mutex_);
    std::string fresh = printed_.substr(taken_);
    taken_ = printed_.size();
    return fresh;
  }
  // Waits until what it printed since the last `take` holds `done`.
  template <typename Done>
  bool prints(Done done) {
    return test_support::wait_for([&] {
      std::lock_guard lock(mutex_);
      return done(std::string_view(printed_).substr(taken_));
    });
  }

 private:
  fs::path home_ = test_support::make_temp_dir("bash-home");
  pty_daemon::pty::Child child_;
  std::thread reader_;
  std::mutex mutex_;
  std::string printed_;
  std::size_t taken_ = 0;
};

// bash redraws its prompt and what was typed, counting from where it left the
// cursor: the dropped line must leave the cursor where bash put it, and stand
// on a line of its own that the redraw never reaches.
TEST(ScreenReset, BashRedrawingItsLongPromptLineKeepsTheDroppedLine) {
  TARN_NEED_PROGRAMS("bash", "tmux");
  constexpr std::uint16_t kCols = 60;
  constexpr std::uint16_t kRows = 12;
  const std::string prompt = "me@box:~$ ";
  // The prompt, `count` times, and each x typed after the last one.
  const auto prompted = [&](std::size_t count) {
    return [&, count](std::string_view fresh) {
      std::size_t found = 0;
      std::size_t last = std::string_view::npos;
      for (auto at = fresh.find(prompt); at != std::string_view::npos; at = fresh.find(prompt, at + 1)) {
        ++found;
        last = at;
      }
      return found >= count && std::ranges::count(fresh.substr(last), 'x') >= 52;
    };
  };
  Bash bash(kCols, kRows);
  ASSERT_TRUE(bash.prints([&](std::string_view fresh) { return fresh.ends_with(prompt); })) << bash.printed();
  bash.type("seq 1 30\r");
  ASSERT_TRUE(bash.prints([&](std::string_view fresh) { return fresh.ends_with("30\r\n\x1b[?2004h" + prompt); }))
      << ::testing::PrintToString(bash.printed());
  // The host's copy of the screen, as the view gets it after a long cut.
  const std::string copy = bash.take();

  TmuxScreen screen(kCols, kRows);
  ASSERT_TRUE(screen.ready());
  screen.show(reset_to_snapshot(copy, 1234));
  // Longer than the prompt's line leaves: bash takes it as two lines.
  const std::string typed = "echo " + std::string(52, 'x');
  bash.type(typed);
  ASSERT_TRUE(bash.prints([](std::string_view fresh) { return std::ranges::count(fresh, 'x') >= 52; }))
      << ::testing::PrintToString(bash.printed());
  screen.show(bash.take());
  // Another width and back again: bash redraws at each.
  bash.resize(kCols + 1, kRows);
  ASSERT_TRUE(bash.prints(prompted(1))) << ::testing::PrintToString(bash.printed());
  screen.show(bash.take());
  bash.resize(kCols, kRows);
  ASSERT_TRUE(bash.prints(prompted(1))) << ::testing::PrintToString(bash.printed());
  screen.show(bash.take());

  const std::string whole = prompt + typed;
  const std::vector<std::string> expected{
      "22", "23", "24", "25", "26", "27", "28", "29", "30", "[1,234 bytes of older output were dropped]",
      whole.substr(0, kCols), whole.substr(kCols)};
  std::vector<std::string> rows;
  EXPECT_TRUE(test_support::wait_for([&] { return (rows = screen.rows()) == expected; }, 5s))
      << ::testing::PrintToString(rows);
}

}  // namespace
}  // namespace tarn::terminal
