#include "bots/engines/claude/claude_process.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "bots/engines/claude/engine_ledger.hpp"
#include "core/unique_fd.hpp"

namespace tarn::bots::claude {

namespace process = tarn_core::process;
using Clock = std::chrono::steady_clock;

namespace {

// Lines read by the output thread, waiting for the supervising loop.
class LineChannel {
 public:
  void push(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    ready_.notify_one();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_one();
  }
  /// Waits up to `limit` for a line or the close; answers what came.
  std::vector<std::string> take(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, limit, [&] { return !lines_.empty() || closed_; });
    std::vector<std::string> taken(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
    lines_.clear();
    return taken;
  }
  bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> lines_;
  bool closed_ = false;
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
                                                       const std::optional<std::filesystem::path>& ledger) {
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
    std::string partial;
    read_pipe_until_end(fd, quit, [&](std::string_view bytes) {
      for (;;) {
        const auto end = bytes.find('\n');
        if (end == std::string_view::npos) break;
        partial.append(bytes.substr(0, end));
        channel.push(std::exchange(partial, {}));
        bytes.remove_prefix(end + 1);
      }
      partial.append(bytes);
    });
    if (!partial.empty()) channel.push(std::move(partial));
    channel.close();
  });
  std::thread err_thread([&quit, fd = child.take_stderr()] { read_pipe_until_end(fd, quit, [](std::string_view) {}); });
  std::thread in_thread;
  if (input) in_thread = std::thread([fd = child.take_stdin(), &input] { write_stdin_whole(fd, *input); });

  auto hand_over = [&](std::chrono::milliseconds limit) {
    for (const auto& line : channel.take(limit)) on_line(line);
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
