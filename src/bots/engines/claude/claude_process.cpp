#include "bots/engines/claude/claude_process.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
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

// What a run holds until its program is reaped, shared with the thread that
// waits for the program's exit once its answer is in.
struct Running {
  process::Child child;
  EngineRecord record;
  tarn_core::UniqueFd exit_fd;  // readable once the child has ended; -1 when the kernel has none
  LineChannel channel;
  std::atomic<bool> quit{false};
  std::optional<std::string> input;
  std::thread out_thread;
  std::thread err_thread;
  std::thread in_thread;
  std::string err_tail;  // the end of what it wrote to its standard error; the error thread's until joined

  /// Waits up to `limit`, woken at once when the child ends.
  void wait_exit(std::chrono::milliseconds limit) const {
    if (exit_fd.get() < 0) {
      std::this_thread::sleep_for(limit);
      return;
    }
    pollfd poll_fd{exit_fd.get(), POLLIN, 0};
    (void)::poll(&poll_fd, 1, static_cast<int>(limit.count()));
  }
  void join() {
    quit = true;
    channel.abandon();
    out_thread.join();
    err_thread.join();
    if (in_thread.joinable()) in_thread.join();
  }
  /// Waits for the child's exit, ending it with what it started once `grace` has passed.
  void reap(std::chrono::milliseconds grace) {
    const auto until = Clock::now() + grace;
    for (;;) {
      auto status = child.try_wait();
      if (!status || status->has_value()) break;
      if (Clock::now() >= until) {
        child.kill_tree();
        (void)child.wait();
        break;
      }
      wait_exit(kPollInterval);
    }
    join();
  }
};

// The working folders whose last program is still ending. The next run in one
// waits for it, so it never resumes a session that program is still writing.
class EndingRuns {
 public:
  void add(const std::string& folder) {
    std::lock_guard lock(mutex_);
    ++counts_[folder];
  }
  void remove(const std::string& folder) {
    {
      std::lock_guard lock(mutex_);
      if (auto found = counts_.find(folder); found != counts_.end() && --found->second == 0) counts_.erase(found);
    }
    changed_.notify_all();
  }
  /// Waits up to `limit`, and no longer once `closing` is set.
  void wait_until_ended(const std::string& folder, std::chrono::milliseconds limit,
                        const std::atomic<bool>* closing) {
    const auto until = Clock::now() + limit;
    std::unique_lock lock(mutex_);
    while (counts_.contains(folder) && Clock::now() < until && !(closing && closing->load())) {
      changed_.wait_for(lock, kPollInterval);
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> counts_;
};

// Never destroyed: a reaping thread may still finish while the program exits.
EndingRuns& ending_runs() {
  static EndingRuns* const runs = new EndingRuns;
  return *runs;
}

// The answer is in: the program's own teardown goes on without the turn.
void reap_in_background(std::shared_ptr<Running> run, std::string folder) {
  // Nothing after the answer is read: the output thread drops it rather than wait.
  run->channel.abandon();
  ending_runs().add(folder);
  try {
    std::thread([run, folder] {
      run->reap(kExitGrace);
      ending_runs().remove(folder);
    }).detach();
  } catch (const std::system_error&) {
    run->reap(kExitGrace);
    ending_runs().remove(folder);
  }
}

}  // namespace

bool ended_by_signal(int wait_status) {
  if (WIFSIGNALED(wait_status)) return true;
  if (!WIFEXITED(wait_status)) return false;
  // Claude Code exits so on SIGTERM, SIGINT and SIGHUP, and Bubblewrap so for
  // a program a signal ended, SIGKILL included.
  const int code = WEXITSTATUS(wait_status);
  return code > 128 && code - 128 < NSIG;
}

std::expected<RunEnd, process::Error> supervise_claude(const process::Command& command,
                                                       const std::optional<std::string>& input,
                                                       const std::atomic<bool>* stop_flag,
                                                       std::chrono::milliseconds time_limit,
                                                       const std::function<void(std::string_view)>& on_line,
                                                       const std::optional<std::filesystem::path>& ledger,
                                                       const std::function<void()>& on_overlong_line,
                                                       const std::function<bool()>& answered,
                                                       const std::atomic<bool>* closing, std::string* error_tail) {
  const auto is_closing = [closing] { return closing && closing->load(); };
  const std::string folder = command.cwd ? command.cwd->string() : std::string();
  ending_runs().wait_until_ended(folder, kExitGrace + std::chrono::seconds(1), closing);
  if (is_closing()) return RunEnd::Closing;
  auto spawned = process::spawn(command, {.in = input ? process::Stdio::Pipe : process::Stdio::Null,
                                          .out = process::Stdio::Pipe,
                                          .err = process::Stdio::Pipe,
                                          .die_with_parent = true});
  if (!spawned) return std::unexpected(spawned.error());
  auto run = std::make_shared<Running>();
  run->child = std::move(*spawned);
  process::Child& child = run->child;
  // Dropped after the child is reaped, on every way out.
  if (ledger) {
    auto written = EngineRecord::write(*ledger, child.pid());
    if (!written) {
      child.kill_tree();
      (void)child.wait();
      return std::unexpected(process::Error{
          process::ErrorKind::Io, {}, fmt::format("could not record the running Claude Code: {}", written.error())});
    }
    run->record = std::move(*written);
  }
  run->exit_fd = tarn_core::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));
  const auto started = Clock::now();

  Running& r = *run;
  r.out_thread = std::thread([&r, fd = child.take_stdout()] {
    LineSplitter lines(r.channel);
    read_pipe_until_end(fd, r.quit, [&](std::string_view bytes) { lines.bytes(bytes); });
    lines.end();
  });
  r.err_thread = std::thread([&r, fd = child.take_stderr()] {
    read_pipe_until_end(fd, r.quit, [&r](std::string_view bytes) {
      r.err_tail.append(bytes);
      if (r.err_tail.size() > kErrorTailBytes) r.err_tail.erase(0, r.err_tail.size() - kErrorTailBytes);
    });
  });
  if (input) {
    r.input = input;
    r.in_thread = std::thread([&r, fd = child.take_stdin()] { write_stdin_whole(fd, *r.input); });
  }

  auto hand_over = [&](std::chrono::milliseconds limit) {
    for (const auto& line : r.channel.take(limit)) {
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
    while (!r.channel.closed() && Clock::now() < until) hand_over(kPollInterval);
    r.quit = true;
    hand_over(std::chrono::milliseconds(0));
  };
  auto finish = [&](std::expected<RunEnd, process::Error> end) {
    r.join();
    if (error_tail) *error_tail = std::move(r.err_tail);
    return end;
  };

  for (;;) {
    hand_over(kPollInterval);
    if (answered && answered()) {
      reap_in_background(std::move(run), folder);
      return RunEnd::Exited;
    }
    auto status = child.try_wait();
    if (!status) {
      child.kill_tree();
      (void)child.wait();
      return finish(std::unexpected(status.error()));
    }
    if (status->has_value()) {
      hand_over_rest();
      return finish(ended_by_signal(**status) ? RunEnd::Killed : RunEnd::Exited);
    }
    if (is_closing()) {
      child.kill_tree();
      (void)child.wait();
      return finish(RunEnd::Closing);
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
    // Its output has ended: the exit follows, and wakes this wait.
    if (r.channel.closed()) r.wait_exit(kPollInterval);
  }
}

}  // namespace tarn::bots::claude
