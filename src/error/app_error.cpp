/*
 * Turns an AppError into the two things its receiver gets: a kind to branch on and a text to show.
 * Two overload sets, display and kind_of, hold one function for each type the variant can contain,
 * and std::visit picks the matching one for the value held. The public functions at the end are
 * thin wrappers over these sets, and ipc_error_from_app_error joins their results into one
 * IpcError. The functions share no state and only read the error, so text and kind can be asked
 * for in either order.
 */
#include "error/app_error.hpp"

#include <fmt/format.h>

namespace tarn::error {
namespace {

using E = AppError;

// One overload per variant, in declaration order: the text, then the kind.
std::string display(const E::NotAGitRepo& e) { return fmt::format("{} is not inside a git repository", e.path); }
std::string display(const E::BareRepo&) { return "bare repositories are not supported"; }
std::string display(const E::RepoNotFound& e) { return fmt::format("repository not found: {}", e.repo); }
std::string display(const E::WorktreeNotFound& e) { return fmt::format("worktree not found: {}", e.worktree); }
std::string display(const E::InvalidName& e) { return fmt::format("invalid name: {}", e.name); }
// The stored text is the whole message, with no prefix added, so whoever builds the value must
// supply a complete sentence. PushUnavailable, ChangeRefused and Carried work the same way.
std::string display(const E::InvalidCommit& e) { return e.fixed_text; }
std::string display(const E::AlreadyExists& e) { return fmt::format("{} already exists", e.what); }
std::string display(const E::WorktreeHasChanges&) { return "the worktree has uncommitted changes"; }
std::string display(const E::CannotRemoveMainWorktree&) { return "the main worktree cannot be removed"; }
std::string display(const E::FolderNotFound& e) { return fmt::format("folder not found: {}", e.folder); }
std::string display(const E::FolderCycle&) {
  return "a folder cannot be moved into itself or into one of its own folders";
}
std::string display(const E::FolderDepth&) { return "workspaces can contain only one level of groups"; }
std::string display(const E::PathNotFound& e) { return fmt::format("location not found: {}", e.location); }
std::string display(const E::NotADirectory& e) { return fmt::format("location is not a folder: {}", e.location); }
// The path comes first in the text although the error code is the first field of the struct. The
// reason is the error code's own message: permission_denied on /ro/x gives "could not create
// /ro/x: Permission denied".
std::string display(const E::CreateFailed& e) {
  return fmt::format("could not create {}: {}", e.path, e.error.message());
}
std::string display(const tarn_core::git::GitError& e) { return e.message(); }
// The text for a database failure comes from a free function of the persistence layer, where the
// other wrapped failures answer through their own message().
std::string display(const persistence::AppDatabaseError& e) { return persistence::fmt_database_error(e); }
std::string display(const tarn_core::file_image::PromptFileError& e) { return e.message(); }
std::string display(const tarn_core::files::FileError& e) { return e.message(); }
std::string display(const tarn_core::changes::DraftError& e) { return e.message(); }
std::string display(const tarn_core::pull_request::PullRequestLookupError& e) { return e.message(); }
std::string display(const tarn_core::pull_request::GhError& e) { return e.message(); }
std::string display(const tarn_core::pull_request::PullRequestCreateError& e) { return e.message(); }
std::string display(const tarn_core::agents::HookInstallError& e) { return e.message(); }
std::string display(const E::InvalidLink&) { return "only https links can be opened"; }
std::string display(const E::PushUnavailable& e) { return e.fixed_text; }
std::string display(const E::ChangeRefused& e) { return e.fixed_text; }
std::string display(const E::OpenLink& e) { return fmt::format("could not open the link: {}", e.reason); }
std::string display(const E::Carried& e) { return e.text; }
std::string display(const E::BackgroundTask& e) { return fmt::format("background task failed: {}", e.join_text); }

using K = IpcErrorKind;
K kind_of(const E::NotAGitRepo&) { return K::NotAGitRepo; }
K kind_of(const E::BareRepo&) { return K::BareRepo; }
K kind_of(const E::RepoNotFound&) { return K::RepoNotFound; }
K kind_of(const E::WorktreeNotFound&) { return K::WorktreeNotFound; }
K kind_of(const E::InvalidName&) { return K::InvalidName; }
K kind_of(const E::InvalidCommit&) { return K::InvalidCommit; }
K kind_of(const E::AlreadyExists&) { return K::AlreadyExists; }
K kind_of(const E::WorktreeHasChanges&) { return K::WorktreeHasChanges; }
K kind_of(const E::CannotRemoveMainWorktree&) { return K::CannotRemoveMainWorktree; }
K kind_of(const E::FolderNotFound&) { return K::FolderNotFound; }
K kind_of(const E::FolderCycle&) { return K::FolderCycle; }
K kind_of(const E::FolderDepth&) { return K::FolderDepth; }
K kind_of(const E::PathNotFound&) { return K::PathNotFound; }
K kind_of(const E::NotADirectory&) { return K::NotADirectory; }
// FileSystem is shared: prompt file failures, FileError's Io and OpenLink select it too. A
// receiver that needs to tell these apart has only the message to go by.
K kind_of(const E::CreateFailed&) { return K::FileSystem; }
K kind_of(const tarn_core::git::GitError&) { return K::Git; }
K kind_of(const persistence::AppDatabaseError&) { return K::Storage; }
K kind_of(const tarn_core::file_image::PromptFileError&) { return K::FileSystem; }
K kind_of(const tarn_core::files::FileError& e) {
  using F = tarn_core::files::FileError::Kind;
  // The cases are listed without a default, so a compiler that warns about unhandled enumerators
  // can point here when FileError gains a kind.
  switch (e.kind) {
    case F::InvalidPath:
    // Both path refusals select one kind and differ only in text: OutsideWorktree for out/x
    // arrives as InvalidPath with "out/x points outside the worktree".
    case F::OutsideWorktree: return K::InvalidPath;
    case F::NotFound: return K::PathNotFound;
    case F::NotAFolder: return K::NotADirectory;
    case F::NotAFile: return K::NotAFile;
    case F::TooLarge: return K::FileTooLarge;
    case F::NotText: return K::BinaryFile;
    case F::Changed: return K::FileChanged;
    case F::Io: return K::FileSystem;
  }
  // Reached when no case matches. Without this return, such a value would run off the end of a
  // non-void function, which is undefined behaviour.
  return K::FileSystem;
}
K kind_of(const tarn_core::changes::DraftError&) { return K::CommitDraft; }
K kind_of(const tarn_core::pull_request::PullRequestLookupError& e) {
  using L = tarn_core::pull_request::PullRequestLookupError::Kind;
  // A missing or logged-out gh selects the same two kinds here as in the GhError and
  // PullRequestCreateError overloads, so a receiver can handle those conditions once, whichever
  // call failed.
  switch (e.kind) {
    case L::NotInstalled: return K::GhNotInstalled;
    case L::NotLoggedIn: return K::GhNotLoggedIn;
    case L::NoRemote: return K::GhNoRemote;
    // The fallback differs by type: a lookup failure without its own case becomes PullRequest,
    // while the other two gh error types fall back to GitHub. A kind added to the enum later lands
    // here without a build error.
    default: return K::PullRequest;
  }
}
K kind_of(const tarn_core::pull_request::GhError& e) {
  using G = tarn_core::pull_request::GhError::Kind;
  switch (e.kind) {
    case G::NotInstalled: return K::GhNotInstalled;
    case G::NotLoggedIn: return K::GhNotLoggedIn;
    case G::Message: return K::InvalidRepoName;
    case G::RepositoryExists: return K::RemoteNameTaken;
    case G::RemoteExists: return K::RemoteAlreadyExists;
    default: return K::GitHub;
  }
}
K kind_of(const tarn_core::pull_request::PullRequestCreateError& e) {
  using C = tarn_core::pull_request::PullRequestCreateError::Kind;
  switch (e.kind) {
    case C::NotInstalled: return K::GhNotInstalled;
    case C::NotLoggedIn: return K::GhNotLoggedIn;
    case C::Invalid: return K::InvalidPullRequest;
    case C::AlreadyExists: return K::PullRequestExists;
    case C::NoCommits: return K::NoDifference;
    default: return K::GitHub;
  }
}
K kind_of(const tarn_core::agents::HookInstallError&) { return K::AgentHooks; }
K kind_of(const E::InvalidLink&) { return K::InvalidLink; }
K kind_of(const E::PushUnavailable&) { return K::PushUnavailable; }
K kind_of(const E::ChangeRefused&) { return K::ChangeRefused; }
K kind_of(const E::OpenLink&) { return K::FileSystem; }
// The only overload that reads the kind from a field of the value. The failure was classified
// before it got here, so its kind and text pass through unchanged: FileChanged goes in and
// FileChanged comes out.
K kind_of(const E::Carried& e) { return e.kind; }
K kind_of(const E::BackgroundTask&) { return K::Internal; }

}  // namespace

std::string display_text(const AppError& error) {
  // The lambda is instantiated for each alternative and the overload is chosen at compile time.
  // Overloads in the unnamed namespace must be declared above this point, since ordinary lookup
  // from the lambda does not see later ones.
  return std::visit([](const auto& variant) { return display(variant); }, error.value);
}

IpcErrorKind ipc_error_kind(const AppError& error) {
  return std::visit([](const auto& variant) { return kind_of(variant); }, error.value);
}

IpcError ipc_error_from_app_error(AppError error) {
  // Both calls take the error by const reference, so it is still whole when the second one reads
  // it. The initializer order must match the fields of IpcError, kind before message.
  IpcError converted{ipc_error_kind(error), display_text(error)};
  return converted;
}

}  // namespace tarn::error
