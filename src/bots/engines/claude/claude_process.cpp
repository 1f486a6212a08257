#include "bots/engines/claude/claude_process.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bots/engines/claude/engine_ledger.hpp"
#include "core/unique_fd.hpp"

namespace tarn::bots::claude {

namespace process = tarn_core::process;
using Clock = std::chrono::steady_clock;

namespace {

// The bytes of lines that may wait for the supervising loop before reading
// waits for it: a flood of output is not held in memory.
constexpr std::size_t kMaxWaitingBytes = 1024 * 1024;

// Lines read by the output thread, waiting for the supervising loop; none
// stands for a line too long to keep.
class LineChannel {
 public:
  void push(std::optional<std::string> line) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queued_bytes_ < kMaxWaitingBytes || abandoned_; });
    if (abandoned_) return;
    queued_bytes_ += line ? line->size() : 0;
    lines_.push_back(std::move(line));
    ready_.notify_one();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_one();
  }
  /// Nobody takes lines any more: a waiting push returns.
  void abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    room_.notify_all();
  }
  /// Waits up to `limit` for a line or the close; answers what came.
  std::vector<std::optional<std::string>> take(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, limit, [&] { return !lines_.empty() || closed_; });
    std::vector<std::optional<std::string>> taken(std::make_move_iterator(lines_.begin()),
                                                  std::make_move_iterator(lines_.end()));
    lines_.clear();
    queued_bytes_ = 0;
    room_.notify_all();
    return taken;
  }
  bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::optional<std::string>> lines_;
  std::size_t queued_bytes_ = 0;
  bool closed_ = false;
  bool abandoned_ = false;
};

// Splits output into lines; a line past kMaxLineBytes is dropped as it comes
// and stands as none, once its end is seen.
class LineSplitter {
 public:
  explicit LineSplitter(LineChannel& channel) : channel_(channel) {}
  void bytes(std::string_view bytes) {
    for (;;) {
      const auto end = bytes.find('\n');
      take(bytes.substr(0, end));
      if (end == std::string_view::npos) return;
      if (overlong_) {
        channel_.push(std::nullopt);
      } else {
        channel_.push(std::exchange(partial_, {}));
      }
      overlong_ = false;
      bytes.remove_prefix(end + 1);
    }
  }
  void end() {
    if (overlong_) {
      channel_.push(std::nullopt);
    } else if (!partial_.empty()) {
      channel_.push(std::move(partial_));
    }
    channel_.close();
  }

 private:
  void take(std::string_view piece) {
    if (overlong_) return;
    if (partial_.size() + piece.size() > kMaxLineBytes) {
      overlong_ = true;
      std::string().swap(partial_);
      return;
    }
    partial_.append(piece);
  }

  LineChannel& channel_;
  std::string partial_;
  bool overlong_ = false;
};

// Reads `fd` to its end, or until `quit`: a descendant that escaped the kill
// could hold the pipe open for ever.
void read_pipe_until_end(int fd, const std::atomic<bool>& quit, const std::function<void(std::string_view)>& on_bytes) {
  tarn_core::UniqueFd owned(fd);
  char buffer[65536];
  while (!quit.load()) {
    pollfd poll_fd{fd, POLLIN, 0};
    const int ready = ::poll(&poll_fd, 1, static_cast<int>(kPollInterval.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return;
    if (ready == 0) continue;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    on_bytes(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
}

// Runs on a thread of its own, which keeps SIGPIPE blocked: a program that
// ends before reading all of it must not end this process, and a signal left
// pending on the thread goes with it.
void write_stdin_whole(int fd, std::string_view bytes) {
  tarn_core::UniqueFd owned(fd);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &block, nullptr);
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

}  // namespace

std::expected<RunEnd, process::Error> supervise_claude(const process::Command& command,
                                                       const std::optional<std::string>& input,
                                                       const std::atomic<bool>* stop_flag,
                                                       std::chrono::milliseconds time_limit,
                                                       const std::function<void(std::string_view)>& on_line,
                                                       const std::optional<std::filesystem::path>& ledger,
                                                       const std::function<void()>& on_overlong_line) {
  auto spawned = process::spawn(command, {.in = input ? process::Stdio::Pipe : process::Stdio::Null,
                                          .out = process::Stdio::Pipe, .err = process::Stdio::Pipe});
  if (!spawned) return std::unexpected(spawned.error());
  process::Child child = std::move(*spawned);
  // Dropped after the child is reaped, at every return below.
  EngineRecord record;
  if (ledger) {
    auto written = EngineRecord::write(*ledger, child.pid());
    if (!written) {
      child.kill_tree();
      (void)child.wait();
      return std::unexpected(process::Error{
          process::ErrorKind::Io, {}, fmt::format("could not record the running Claude Code: {}", written.error())});
    }
    record = std::move(*written);
  }
  const auto started = Clock::now();

  LineChannel channel;
  std::atomic<bool> quit{false};
  std::thread out_thread([&channel, &quit, fd = child.take_stdout()] {
    LineSplitter lines(channel);
    read_pipe_until_end(fd, quit, [&](std::string_view bytes) { lines.bytes(bytes); });
    lines.end();
  });
  std::thread err_thread([&quit, fd = child.take_stderr()] { read_pipe_until_end(fd, quit, [](std::string_view) {}); });
  std::thread in_thread;
  if (input) in_thread = std::thread([fd = child.take_stdin(), &input] { write_stdin_whole(fd, *input); });

  auto hand_over = [&](std::chrono::milliseconds limit) {
    for (const auto& line : channel.take(limit)) {
      if (line) {
        on_line(*line);
      } else if (on_overlong_line) {
        on_overlong_line();
      }
    }
  };
  // What is left once the program is gone; bounded, for a pipe held open by
  // something that outlived it.
  auto hand_over_rest = [&] {
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (!channel.closed() && Clock::now() < until) hand_over(kPollInterval);
    quit = true;
    hand_over(std::chrono::milliseconds(0));
  };
  auto finish = [&](std::expected<RunEnd, process::Error> end) {
    quit = true;
    channel.abandon();
    out_thread.join();
    err_thread.join();
    if (in_thread.joinable()) in_thread.join();
    return end;
  };

  for (;;) {
    hand_over(kPollInterval);
    auto status = child.try_wait();
    if (!status) {
      child.kill_tree();
      (void)child.wait();
      return finish(std::unexpected(status.error()));
    }
    if (status->has_value()) {
      hand_over_rest();
      return finish(RunEnd::Exited);
    }
    if (stop_flag && stop_flag->load()) {
      child.kill_tree();
      (void)child.wait();
      hand_over_rest();
      return finish(RunEnd::Stopped);
    }
    if (Clock::now() - started >= time_limit) {
      child.kill_tree();
      (void)child.wait();
      return finish(RunEnd::TimedOut);
    }
    if (channel.closed()) std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace tarn::bots::claude
