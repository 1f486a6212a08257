/*
 * Runs git as a child process with a second thread that polls it, so a caller blocked on a pipe is
 * freed when time runs out. WatchedGit::start spawns git, keeps the pipe ends for the caller and
 * hands the child to the watch thread. The caller reads and writes, may call cancel, and then
 * calls join for the result. The two threads share the cancel flag, guarded by the mutex, and the
 * outcome, which is read only after the thread has been joined. run_git_capture wraps this whole
 * sequence for commands that need no input.
 */
#include "bots/checks/git_run.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/thread_name.hpp"

namespace tarn::bots::trigger_checks {
namespace fs = std::filesystem;
namespace process = tarn_core::process;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kNotStarted = "Could not read the exact commit using /usr/bin/git.";
constexpr std::string_view kWatchFailed = "Could not monitor the isolated checkout preparation.";
constexpr std::string_view kPollFailed = "Could not monitor Git during checkout preparation.";
constexpr std::string_view kOverLimit = "Git returned data over the disposable checkout limit.";
constexpr auto kPollStep = std::chrono::milliseconds(25);

std::unexpected<std::string> git_refusal(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

struct WatchedGit::Watch {
  process::Child child;
  std::mutex mutex;
  std::condition_variable wake;
  bool cancelled = false;
  // Stays so when the watch ends abnormally.
  std::expected<int, std::string> outcome = git_refusal(kWatchFailed);
  std::thread thread;

  // True once a cancel arrived, waiting at most `step` for one.
  bool cancelled_within(Clock::duration step) {
    std::unique_lock lock(mutex);
    // The predicate is tested before sleeping and after each wake-up, so a cancel that came
    // earlier returns at once and a spurious wake-up does not count as one.
    return wake.wait_for(lock, step, [this] { return cancelled; });
  }

  // Waits after the kill so that the dead child is reaped, then gives `text` as the outcome in
  // place of a wait status.
  std::expected<int, std::string> kill_with(std::string_view text) {
    child.kill(SIGKILL);
    (void)child.wait();
    return git_refusal(text);
  }

  std::expected<int, std::string> watch(Deadline deadline) {
    for (;;) {
      // Asked before the deadline is looked at, so a git that has already ended keeps its own
      // status even if time has just run out.
      auto ended = child.try_wait();
      if (!ended) return kill_with(kPollFailed);
      if (*ended) return **ended;
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) return kill_with(kTimedOut);
      // Sleeps for the shorter of the two: with 10 ms left it waits 10 ms, not 25, and so does not
      // overshoot the deadline by a whole step.
      if (cancelled_within(std::min<Clock::duration>(left, kPollStep))) {
        child.kill(SIGKILL);
        auto waited = child.wait();
        if (!waited) return git_refusal(kCouldNotPrepare);
        // A cancelled git still yields its wait status, not a refusal. The caller that cancelled
        // has to remember its own reason and report it.
        return *waited;
      }
    }
  }
};

process::Command git_command(const fs::path& checkout) {
  process::Command command{.program = "/usr/bin/git"};
  command.cwd = "/";
  command.inherit_env = false;
  command.apply_child_env_edit = false;
  // An empty protocol list, protocol.allow=never and no lazy fetch: an
  // object that is not here is never fetched from anywhere.
  command.env.set = {{"PATH", "/usr/bin:/bin"},      {"LANG", "C"},
                     {"GIT_CONFIG_NOSYSTEM", "1"},   {"GIT_CONFIG_GLOBAL", "/dev/null"},
                     {"GIT_OPTIONAL_LOCKS", "0"},    {"GIT_NO_LAZY_FETCH", "1"},
                     {"GIT_ALLOW_PROTOCOL", ""},     {"GIT_TERMINAL_PROMPT", "0"}};
  // These are options of git itself and must stand before the subcommand, so callers append to
  // `args`. Replacement refs are ignored, so an object id yields that very object.
  command.args = {"--no-replace-objects", "-c", "protocol.allow=never", "-C", checkout.string()};
  return command;
}

std::expected<std::unique_ptr<WatchedGit>, std::string> WatchedGit::start(const process::Command& command,
                                                                          Deadline deadline) {
  if (Clock::now() >= deadline) return git_refusal(kTimedOut);
  auto child = process::spawn(command, {.in = process::Stdio::Pipe,
                                        .out = process::Stdio::Pipe,
                                        .err = process::Stdio::Null});
  if (!child) return git_refusal(kNotStarted);
  std::unique_ptr<WatchedGit> git(new WatchedGit());
  git->input_ = tarn_core::UniqueFd(child->take_stdin());
  git->output_ = tarn_core::UniqueFd(child->take_stdout());
  if (git->input_.get() < 0 || git->output_.get() < 0) {
    git->input_.reset();
    git->output_.reset();
    child->kill(SIGKILL);
    (void)child->wait();
    return git_refusal(kNotStarted);
  }
  git->watch_ = std::make_unique<Watch>();
  Watch& watch = *git->watch_;
  watch.child = std::move(*child);
  try {
    // The lambda keeps a reference to the Watch, which is on the heap and stays put. The
    // destructor joins the thread before that memory is released.
    watch.thread = std::thread([&watch, deadline] {
      tarn_core::name_this_thread("tarn-check-git");
      try {
        watch.outcome = watch.watch(deadline);
      } catch (...) {
        // The outcome stays the abnormal end.
      }
      watch.child = process::Child();  // closes what it still holds of git
    });
  } catch (const std::system_error&) {
    (void)watch.kill_with(kWatchFailed);
    return git_refusal(kWatchFailed);
  }
  return git;
}

WatchedGit::~WatchedGit() {
  if (watch_ && watch_->thread.joinable()) {
    cancel();
    watch_->thread.join();
  }
}

void WatchedGit::cancel() {
  {
    // Setting the flag under the lock keeps the wake-up from falling between the watch's test of
    // the flag and its sleep. This only asks for the kill; join tells when the watch is over.
    std::lock_guard lock(watch_->mutex);
    watch_->cancelled = true;
  }
  watch_->wake.notify_all();
}

std::expected<int, std::string> WatchedGit::join() {
  if (watch_->thread.joinable()) watch_->thread.join();
  return watch_->outcome;
}

std::expected<std::string, std::string> run_git_capture(const process::Command& command, Deadline deadline,
                                                        std::size_t limit) {
  auto git = WatchedGit::start(command, deadline);
  if (!git) return std::unexpected(std::move(git.error()));
  (*git)->input().reset();  // git reads end of file at once

  std::string bytes;
  std::optional<std::string_view> read_failure;
  char buffer[8192];
  for (;;) {
    // Room for one byte past the limit lets excess be noticed without reading it all: with a limit
    // of 16, a 17th byte is the proof. At least 1 is always asked for, as a read of 0 bytes would
    // look like end of file.
    const std::size_t room = std::min(sizeof buffer, limit + 1 - bytes.size());
    const ssize_t got = ::read((*git)->output().get(), buffer, room);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      read_failure = kCouldNotPrepare;
      break;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > limit) {
      read_failure = kOverLimit;
      break;
    }
  }
  if (read_failure) (*git)->cancel();
  auto status = (*git)->join();
  // The watch's refusal comes first, because a git killed at the deadline looks to the reader like
  // an ordinary end of output. The read failure comes next, since the cancel it caused also makes
  // the status non-zero.
  if (!status) return std::unexpected(std::move(status.error()));
  if (read_failure) return git_refusal(*read_failure);
  if (*status != 0) return git_refusal(kGitFailed);
  return bytes;
}

}  // namespace tarn::bots::trigger_checks
