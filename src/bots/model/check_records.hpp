#pragma once
// An admitted check: the command profile the runner's owner wrote for it, and
// what one run of it on a pull request's commit gave back to the bot.

#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace tarn::bots {

/// The command of an admitted check and the registered checkout it takes the commit from.
struct CheckProfile {
  std::string projectId;
  std::string worktree;           // the exact path of a registered local checkout
  std::vector<std::string> argv;  // the executable, then literal arguments; never a shell line
  friend bool operator==(const CheckProfile&, const CheckProfile&) = default;
};

/// One check run on an exact commit, as the bot reads it.
struct CheckRun {
  std::string sha;
  bool passed = false;              // exited normally with status 0
  std::optional<int> exitCode;      // none when a signal ended it
  std::string stdout_text;          // at most 16,384 bytes of UTF-8
  std::string stderr_text;
  friend bool operator==(const CheckRun&, const CheckRun&) = default;
};

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::CheckProfile> {
  using T = tarn::bots::CheckProfile;
  static constexpr std::string_view name = "CheckProfile";
  static constexpr auto fields = std::tuple{
      field("projectId", &T::projectId),
      field("worktree", &T::worktree),
      field("argv", &T::argv),
  };
  static constexpr bool deny_unknown = true;
};

template <>
struct tarn_core::json::Mapping<tarn::bots::CheckRun> {
  using T = tarn::bots::CheckRun;
  static constexpr std::string_view name = "CheckRun";
  static constexpr auto fields = std::tuple{
      field("sha", &T::sha),
      field("passed", &T::passed),
      field("exitCode", &T::exitCode),
      field("stdout", &T::stdout_text),
      field("stderr", &T::stderr_text),
  };
};
