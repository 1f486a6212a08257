#include "server/operation_failure.hpp"

#include <variant>

namespace tarn_server::dispatch {
namespace pr = tarn_core::pull_request;
using remote_wire::RpcFailureKind;
using tarn_core::changes::ChangeError;
using tarn_core::files::FileError;

RpcFailure refused(std::string text) { return {RpcFailureKind::ChangeRefused, std::move(text)}; }

RpcFailure git_failure(const tarn_core::git::GitError& error) { return {RpcFailureKind::Git, error.message()}; }

RpcFailure file_failure(const FileError& error) {
  RpcFailureKind kind = RpcFailureKind::FileSystem;
  switch (error.kind) {
    case FileError::Kind::InvalidPath:
    case FileError::Kind::OutsideWorktree: kind = RpcFailureKind::InvalidPath; break;
    case FileError::Kind::NotFound: kind = RpcFailureKind::PathNotFound; break;
    case FileError::Kind::NotAFolder: kind = RpcFailureKind::NotADirectory; break;
    case FileError::Kind::NotAFile: kind = RpcFailureKind::NotAFile; break;
    case FileError::Kind::TooLarge: kind = RpcFailureKind::FileTooLarge; break;
    case FileError::Kind::NotText: kind = RpcFailureKind::BinaryFile; break;
    case FileError::Kind::Changed: kind = RpcFailureKind::FileChanged; break;
    case FileError::Kind::Io: kind = RpcFailureKind::FileSystem; break;
  }
  return {kind, error.message()};
}

RpcFailure change_failure(const ChangeError& error) {
  switch (error.kind) {
    case ChangeError::Kind::Git: return git_failure(error.git);
    case ChangeError::Kind::Path: return file_failure(error.file);
    case ChangeError::Kind::InvalidPath: return {RpcFailureKind::InvalidPath, error.message()};
    case ChangeError::Kind::InvalidMessage: return {RpcFailureKind::InvalidCommit, error.message()};
    case ChangeError::Kind::SyncUnavailable: return {RpcFailureKind::PushUnavailable, error.message()};
    case ChangeError::Kind::Refused:
    case ChangeError::Kind::Interrupted: return refused(error.message());
  }
  return refused(error.message());
}

RpcFailure lookup_failure(const pr::PullRequestLookupError& error) {
  using Kind = pr::PullRequestLookupError::Kind;
  switch (error.kind) {
    case Kind::NotInstalled: return {RpcFailureKind::GhNotInstalled, error.message()};
    case Kind::NotLoggedIn: return {RpcFailureKind::GhNotLoggedIn, error.message()};
    case Kind::NoRemote: return {RpcFailureKind::GhNoRemote, error.message()};
    case Kind::TimedOut:
    case Kind::Failed:
    case Kind::Unparsable: return {RpcFailureKind::PullRequest, error.message()};
  }
  return {RpcFailureKind::PullRequest, error.message()};
}

RpcFailure gh_failure(const pr::GhError& error) {
  using Kind = pr::GhError::Kind;
  switch (error.kind) {
    case Kind::NotInstalled: return {RpcFailureKind::GhNotInstalled, error.message()};
    case Kind::NotLoggedIn: return {RpcFailureKind::GhNotLoggedIn, error.message()};
    default: return {RpcFailureKind::GitHub, error.message()};
  }
}

RpcFailure create_failure(const pr::PullRequestCreateError& error) {
  using Kind = pr::PullRequestCreateError::Kind;
  switch (error.kind) {
    case Kind::NotInstalled: return {RpcFailureKind::GhNotInstalled, error.message()};
    case Kind::NotLoggedIn: return {RpcFailureKind::GhNotLoggedIn, error.message()};
    case Kind::Invalid: return {RpcFailureKind::InvalidPullRequest, error.message()};
    case Kind::AlreadyExists: return {RpcFailureKind::PullRequestExists, error.message()};
    case Kind::NoCommits: return {RpcFailureKind::NoDifference, error.message()};
    case Kind::TimedOut:
    case Kind::Failed: return {RpcFailureKind::GitHub, error.message()};
  }
  return {RpcFailureKind::GitHub, error.message()};
}

RpcFailure draft_failure(const tarn_core::changes::DraftError& error) {
  return {RpcFailureKind::CommitDraft, error.message()};
}

RpcFailure pull_request_failure(const pr::PullRequestFailure& failure) {
  return std::visit(
      [](const auto& error) -> RpcFailure {
        using E = std::decay_t<decltype(error)>;
        if constexpr (std::is_same_v<E, ChangeError>) return change_failure(error);
        if constexpr (std::is_same_v<E, pr::PullRequestLookupError>) return lookup_failure(error);
        if constexpr (std::is_same_v<E, pr::GhError>) return gh_failure(error);
        if constexpr (std::is_same_v<E, pr::PullRequestCreateError>) return create_failure(error);
        if constexpr (std::is_same_v<E, tarn_core::changes::DraftError>) return draft_failure(error);
      },
      failure.value);
}

RpcFailure checkout_failure(const checkout::CheckoutError& error) { return refused(error.message()); }

}  // namespace tarn_server::dispatch
