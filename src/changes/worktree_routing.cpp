/*
 * Reads a worktree's changes from the local folder or over the SSH link, and gives both the same
 * result and error types, so callers need not know where the worktree lives.
 */
#include "changes/worktree_routing.hpp"

#include "core/changes/change_list.hpp"

namespace tarn::changes {
namespace {

using error::AppError;
using error::IpcErrorKind;
using Kind = tarn_core::changes::ChangeError::Kind;

}  // namespace

AppError app_error_of(tarn_core::changes::ChangeError error) {
  // There is no default case; a value outside the listed kinds drops to the return after the
  // switch and becomes a background task error with the general message.
  switch (error.kind) {
    case Kind::Git: return std::move(error.git);
    case Kind::InvalidPath: return AppError::Carried{IpcErrorKind::InvalidPath, std::move(error.text)};
    case Kind::InvalidMessage: return AppError::InvalidCommit{std::move(error.text)};
    case Kind::SyncUnavailable: return AppError::PushUnavailable{std::move(error.text)};
    case Kind::Refused: return AppError::ChangeRefused{std::move(error.text)};
    case Kind::Interrupted: return AppError::BackgroundTask{std::move(error.text)};
    case Kind::Path: return std::move(error.file);
  }
  return AppError::BackgroundTask{error.message()};
}

Result<tarn_core::changes::WorktreeChanges> read_changes(const WorktreeTarget& target) {
  using Pair = std::pair<std::vector<tarn_core::changes::ChangedFile>, std::optional<std::string>>;
  if (const auto* ssh = std::get_if<SshWorktree>(&target)) {
    // The host answers the files and HEAD as a pair, repacked here into the local form. Its error
    // is already an AppError, so only the local branch converts.
    auto pair = workspace::worktree_target::send_operation<Pair>(*ssh, remote_wire::operation::Status{});
    if (!pair) return std::unexpected(pair.error());
    return tarn_core::changes::WorktreeChanges{std::move(pair->first), std::move(pair->second)};
  }
  auto read = tarn_core::changes::read_worktree_changes(std::get<std::string>(target));
  if (!read) return std::unexpected(app_error_of(std::move(read.error())));
  return std::move(*read);
}

}  // namespace tarn::changes
