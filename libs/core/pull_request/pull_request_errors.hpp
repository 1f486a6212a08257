#pragma once
// The failures of the gh calls behind pull requests, each with the English
// text the user reads, and the classification of gh's standard error.

#include <string>
#include <string_view>

#include "core/gh.hpp"

namespace tarn_core::pull_request {

/// The failure of looking up a branch's pull request.
struct PullRequestLookupError {
  enum class Kind { NotInstalled, NotLoggedIn, NoRemote, TimedOut, Failed, Unparsable };
  Kind kind = Kind::Failed;
  std::string text;  // Failed: gh's trimmed message or the system error

  /// The display text shown to the user.
  std::string message() const;
  bool operator==(const PullRequestLookupError&) const = default;
};

/// The failure of the other gh calls: actions, merge methods, logs,
/// discussion, files, the account and repository creation.
struct GhError {
  enum class Kind { NotInstalled, NotLoggedIn, Message, RepositoryExists, RemoteExists, TimedOut, Failed };
  Kind kind = Kind::Failed;
  std::string text;  // Message: the sentence; Failed: the text after "gh failed: "

  /// The display text shown to the user.
  std::string message() const;
  bool operator==(const GhError&) const = default;

  static GhError failed(std::string text) { return {Kind::Failed, std::move(text)}; }
};

/// The failure of opening a pull request.
struct PullRequestCreateError {
  enum class Kind { NotInstalled, NotLoggedIn, Invalid, AlreadyExists, NoCommits, TimedOut, Failed };
  Kind kind = Kind::Failed;
  std::string text;  // Invalid: the rule's sentence; Failed: the text after "gh failed: "

  /// The display text shown to the user.
  std::string message() const;
  bool operator==(const PullRequestCreateError&) const = default;
};

inline constexpr std::string_view kNotInstalledText = "the GitHub CLI (gh) is not installed or not on PATH";
inline constexpr std::string_view kNotLoggedInText = "the GitHub CLI is not logged in";
inline constexpr std::string_view kTimedOutText = "gh did not answer in time";

/// True when lowercased gh stderr asks the user to sign in.
bool asks_for_login(std::string_view lowered_stderr);

/// The GhError of a failed gh exit, by the phrases of its standard error.
GhError classify_gh_failure(std::string_view stderr_text);

/// The GhError of any gh outcome: not found, system error, time-out, exit.
GhError gh_error_of(const gh::GhOutcome& outcome);

}  // namespace tarn_core::pull_request
