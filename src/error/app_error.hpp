#pragma once
// The one internal failure of the desktop's command bodies. It holds the
// program's own refusals and, whole, the failures of the subsystems below the
// command layer; at the command boundary it becomes exactly one IpcError.
//
// A wrapped failure type (GitError, DatabaseError, TerminalError, ...) joins
// with its owner: include its header here and add the type itself to
// `Variant` at its place in the order below, then give it a `display` and a
// `kind_of` overload in app_error.cpp (the build fails until both exist). Its
// display text is its own text, unchanged; its kind follows the rule noted
// at its place.

#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/agents/hook_files.hpp"
#include "core/changes/commit_message_draft.hpp"
#include "core/files/file_error.hpp"
#include "core/git.hpp"
#include "core/prompt_file.hpp"
#include "core/pull_request/pull_request_errors.hpp"
#include "error/ipc_error.hpp"
#include "persistence/app_database.hpp"

namespace tarn::error {

struct AppError {
  struct NotAGitRepo { std::string path; };            // "{} is not inside a git repository"
  struct BareRepo {};                                  // "bare repositories are not supported"
  struct RepoNotFound { std::string repo; };           // "repository not found: {}"
  struct WorktreeNotFound { std::string worktree; };   // "worktree not found: {}"
  struct InvalidName { std::string name; };            // "invalid name: {}"
  struct InvalidCommit { std::string fixed_text; };    // the fixed text
  struct AlreadyExists { std::string what; };          // "{} already exists"
  struct WorktreeHasChanges {};
  struct CannotRemoveMainWorktree {};
  struct FolderNotFound { std::string folder; };       // "folder not found: {}"
  struct FolderCycle {};
  struct FolderDepth {};
  struct PathNotFound { std::string location; };       // "location not found: {}"
  struct NotADirectory { std::string location; };      // "location is not a folder: {}"
  struct CreateFailed { std::error_code error; std::string path; };  // "could not create {path}: {error}"
  struct InvalidLink {};                               // "only https links can be opened"
  struct PushUnavailable { std::string fixed_text; };
  struct ChangeRefused { std::string fixed_text; };
  struct OpenLink { std::string reason; };             // "could not open the link: {}"
  struct Carried { IpcErrorKind kind; std::string text; };  // a failure that arrived with its kind
  struct BackgroundTask { std::string join_text; };    // "background task failed: {}"

  using Variant = std::variant<
      NotAGitRepo, BareRepo, RepoNotFound, WorktreeNotFound, InvalidName, InvalidCommit, AlreadyExists,
      WorktreeHasChanges, CannotRemoveMainWorktree, FolderNotFound, FolderCycle, FolderDepth, PathNotFound,
      NotADirectory, CreateFailed,
      // Wrapped failures, joining here in this order with their owners:
      //   Git (GitError) -> git;  Database (DatabaseError) -> storage;
      //   Terminal (TerminalError) -> not found terminalNotFound, exited terminalNotRunning, else terminal;
      //   Orchestration (OrchestrationError) -> orchestration;
      //   Config (ConfigError) -> not valid JSON brokenConfigFile, validation invalidConfig, access storage;
      //   File (FileError) -> outside-path and escaping invalidPath, missing pathNotFound, not-a-folder
      //     notADirectory, not-a-file notAFile, too large fileTooLarge, not text binaryFile,
      //     changed fileChanged, read failure fileSystem;
      //   CommitDraft (DraftError) -> commitDraft;
      //   Gh (PullRequestLookupError) -> not installed ghNotInstalled, not logged in ghNotLoggedIn, no remote
      //     ghNoRemote, else pullRequest;
      //   CreateRemote (GhError, every other gh call) -> ghNotInstalled, ghNotLoggedIn, invalid name
      //     invalidRepoName, name taken remoteNameTaken, origin exists remoteAlreadyExists, else gitHub;
      //   PromptFile (PromptFileError) -> fileSystem;
      //   CreatePullRequest (PullRequestCreateError) -> ghNotInstalled, ghNotLoggedIn, invalid
      //     invalidPullRequest, exists pullRequestExists, no difference noDifference, else gitHub.
      //   (The workspace's LinkedFolderError arrives Carried, kind linkedFolder.)
      tarn_core::git::GitError, persistence::AppDatabaseError, tarn_core::files::FileError,
      tarn_core::changes::DraftError, tarn_core::file_image::PromptFileError,
      tarn_core::pull_request::PullRequestLookupError,
      tarn_core::pull_request::GhError, tarn_core::pull_request::PullRequestCreateError,
      InvalidLink, PushUnavailable, ChangeRefused, OpenLink,
      tarn_core::agents::HookInstallError,
      // Wrapped failures, joining here in this order with their owners:
      //   Browser (BrowserError) -> engine missing browserEngineMissing, out of date
      //     browserEngineOutdated, else browser;
      //   Update (UpdateError) -> update;
      //   Bot (BotError) -> busy botBusy, interrupted turnInterrupted, not interrupted
      //     turnNotInterrupted, not queued turnNotQueued, else invalidBot;
      //   Team (TeamError) -> not found teamNotFound, malformed teamInvalid, rule refusals
      //     teamRefused, storage storage.
      Carried, BackgroundTask>;

  Variant value;

  /// Any variant, or a wrapped failure as a whole value, converts implicitly.
  template <typename V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, AppError> && std::is_constructible_v<Variant, V &&>)
  AppError(V&& v) : value(std::forward<V>(v)) {}
};

/// The error's display text: the whole message, nothing added.
std::string display_text(const AppError& error);

/// The kind that the error's variant (and, for wrapped failures, which failure
/// of the wrapped type) selects.
IpcErrorKind ipc_error_kind(const AppError& error);

/// The IpcError of a failure: its kind and its display text. Cannot fail.
IpcError ipc_error_from_app_error(AppError error);

/// The same conversion under the name the runners find by argument lookup.
inline IpcError to_ipc_error(AppError error) { return ipc_error_from_app_error(std::move(error)); }

}  // namespace tarn::error
