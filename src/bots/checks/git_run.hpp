#pragma once
// Git as the disposable checkout runs it: the one program at its fixed path,
// no inherited environment or system and global configuration, no way to
// fetch, and every run watched against one shared deadline.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "core/process.hpp"
#include "core/unique_fd.hpp"

namespace tarn::bots::trigger_checks {

using Deadline = std::chrono::steady_clock::time_point;

inline constexpr std::string_view kTimedOut = "Preparing the disposable checkout timed out.";
inline constexpr std::string_view kCouldNotPrepare = "Could not prepare a disposable checkout for trigger checks.";
inline constexpr std::string_view kGitFailed = "Git could not read the exact local commit; no test ran.";

/// The hardened git command for the checkout at `checkout`, its subcommand
/// still to add, and then to pass through `git::keep_to_itself`.
tarn_core::process::Command git_command(const std::filesystem::path& checkout);

/// One started git with the thread that watches it: the thread alone waits
/// for git and kills it at the deadline or when the reading side cancels.
class WatchedGit {
 public:
  /// Starts `command` with its input and output on pipes, standard error
  /// discarded; the refusal when the deadline passed or git cannot start.
  static std::expected<std::unique_ptr<WatchedGit>, std::string> start(const tarn_core::process::Command& command,
                                                                      Deadline deadline);
  ~WatchedGit();  // cancels and joins a watch not yet joined
  WatchedGit(const WatchedGit&) = delete;
  WatchedGit& operator=(const WatchedGit&) = delete;

  tarn_core::UniqueFd& input() { return input_; }
  tarn_core::UniqueFd& output() { return output_; }
  /// Tells the watch to kill git.
  void cancel();
  /// Waits for the watch: git's wait status, or the watch's own refusal.
  std::expected<int, std::string> join();

  struct Watch;

 private:
  WatchedGit() = default;
  tarn_core::UniqueFd input_;
  tarn_core::UniqueFd output_;
  std::unique_ptr<Watch> watch_;
};

/// Runs `command` to its end with empty input and answers its output, which
/// may be at most `limit` bytes; a non-zero exit is a refusal.
std::expected<std::string, std::string> run_git_capture(const tarn_core::process::Command& command, Deadline deadline,
                                                        std::size_t limit);

}  // namespace tarn::bots::trigger_checks
