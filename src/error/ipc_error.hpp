#pragma once
// The one error record that commands answer the UI with: a stable kind to
// branch on and an English message shown unchanged.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json_record.hpp"

namespace tarn::error {

/// The closed list of failure kinds, in their fixed order. JSON spells each as
/// its name with a lower-case first letter ("notAGitRepo").
enum class IpcErrorKind {
  NotAGitRepo,
  BareRepo,
  RepoNotFound,
  WorktreeNotFound,
  InvalidName,
  InvalidCommit,
  CommitDraft,
  GhNotInstalled,
  GhNotLoggedIn,
  GhNoRemote,
  PullRequest,
  InvalidLink,
  PushUnavailable,
  ChangeRefused,
  InvalidRepoName,
  InvalidPullRequest,
  PullRequestExists,
  NoDifference,
  RemoteNameTaken,
  RemoteAlreadyExists,
  GitHub,
  AlreadyExists,
  WorktreeHasChanges,
  CannotRemoveMainWorktree,
  FolderNotFound,
  FolderCycle,
  FolderDepth,
  LinkedFolder,
  Git,
  Storage,
  InvalidConfig,
  InvalidPath,
  PathNotFound,
  NotADirectory,
  NotAFile,
  FileTooLarge,
  BinaryFile,
  FileChanged,
  FileSystem,
  BrokenConfigFile,
  TerminalNotFound,
  TerminalNotRunning,
  Terminal,
  Orchestration,
  AgentHooks,
  BrowserEngineMissing,
  BrowserEngineOutdated,
  Browser,
  Update,
  InvalidBot,
  BotBusy,
  TurnInterrupted,
  TurnNotInterrupted,
  TurnNotQueued,
  TeamNotFound,
  TeamInvalid,
  TeamRefused,
  Internal,
};

inline constexpr std::size_t kIpcErrorKindCount = 58;

/// The JSON name of every kind, indexed by the kind's position.
inline constexpr std::array<std::string_view, kIpcErrorKindCount> kIpcErrorKindNames = {
    "notAGitRepo",          "bareRepo",
    "repoNotFound",         "worktreeNotFound",
    "invalidName",          "invalidCommit",
    "commitDraft",          "ghNotInstalled",
    "ghNotLoggedIn",        "ghNoRemote",
    "pullRequest",          "invalidLink",
    "pushUnavailable",      "changeRefused",
    "invalidRepoName",      "invalidPullRequest",
    "pullRequestExists",    "noDifference",
    "remoteNameTaken",      "remoteAlreadyExists",
    "gitHub",               "alreadyExists",
    "worktreeHasChanges",   "cannotRemoveMainWorktree",
    "folderNotFound",       "folderCycle",
    "folderDepth",          "linkedFolder",
    "git",                  "storage",
    "invalidConfig",        "invalidPath",
    "pathNotFound",         "notADirectory",
    "notAFile",             "fileTooLarge",
    "binaryFile",           "fileChanged",
    "fileSystem",           "brokenConfigFile",
    "terminalNotFound",     "terminalNotRunning",
    "terminal",             "orchestration",
    "agentHooks",           "browserEngineMissing",
    "browserEngineOutdated", "browser",
    "update",               "invalidBot",
    "botBusy",              "turnInterrupted",
    "turnNotInterrupted",   "turnNotQueued",
    "teamNotFound",         "teamInvalid",
    "teamRefused",          "internal",
};

/// The kind's JSON name ("worktreeHasChanges").
std::string_view json_name(IpcErrorKind kind);

/// The kind whose JSON name is exactly `name`; none for any other text.
std::optional<IpcErrorKind> kind_from_json_name(std::string_view name);

/// The catalogue's documentation text of a kind; empty for the kinds without one.
std::string_view kind_doc(IpcErrorKind kind);

/// Error as the frontend sees it: a stable `kind` to branch on and a message to show.
struct IpcError {
  static constexpr std::string_view kDoc =
      "Error as the frontend sees it: a stable `kind` to branch on and a message to show.";

  IpcErrorKind kind = IpcErrorKind::Internal;
  std::string message;

  friend bool operator==(const IpcError&, const IpcError&) = default;
};

/// An IpcError converts to itself, so the runners accept it as a job's error.
inline IpcError to_ipc_error(IpcError error) { return error; }

/// The record's JSON: an object with `kind` then `message`, both strings.
std::string ipc_error_json(const IpcError& error);

}  // namespace tarn::error

template <>
struct tarn_core::json::Mapping<tarn::error::IpcErrorKind> {
  static constexpr std::string_view name = "IpcErrorKind";
  static constexpr auto names = [] {
    std::array<EnumName<tarn::error::IpcErrorKind>, tarn::error::kIpcErrorKindCount> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = {static_cast<tarn::error::IpcErrorKind>(i), tarn::error::kIpcErrorKindNames[i]};
    }
    return out;
  }();
};

template <>
struct tarn_core::json::Mapping<tarn::error::IpcError> {
  static constexpr std::string_view name = "IpcError";
  static constexpr auto fields = std::tuple{
      field("kind", &tarn::error::IpcError::kind),
      field("message", &tarn::error::IpcError::message),
  };
};
