#pragma once
// The values that come back in `Ok`, besides the shared records of core that
// the operations answer as they are (pull requests, changes, files): the
// answers of the terminal and prompt requests, of "removeWorktree" and of
// "status".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/changes/change_records.hpp"
#include "core/files/directory_listing.hpp"
#include "core/files/file_content.hpp"
#include "core/files/file_image.hpp"
#include "core/files/file_search.hpp"
#include "core/pull_request/pull_request_records.hpp"
#include "remote_wire/record_mapping.hpp"

namespace remote_wire {

/// The answer of terminalCreate: none when the session existed already or the
/// host's terminal daemon gave no process id.
struct TerminalCreated {
  std::optional<std::uint32_t> pid;
  friend bool operator==(const TerminalCreated&, const TerminalCreated&) = default;
};

/// The answer of preparePrompt: the stored prompt file and the host's shell.
struct PreparedPrompt {
  std::string path;
  std::string shell;
  friend bool operator==(const PreparedPrompt&, const PreparedPrompt&) = default;
};

/// The answer of "removeWorktree". A branch that stays is no failure.
struct RemovedWorktree {
  std::optional<std::string> branch;  // none when the worktree was on no branch
  bool branch_deleted = false;
  std::optional<std::string> branch_kept_reason;
  friend bool operator==(const RemovedWorktree&, const RemovedWorktree&) = default;
};

/// The answer of "status": the changed files, then HEAD (none before the first commit).
using WorktreeStatus = std::pair<std::vector<tarn_core::changes::ChangedFile>, std::optional<std::string>>;

/// Reads the `Ok` value of a response as its answer record, by the link's
/// rules (objects, or an array for a checkout; unknown members skipped); the
/// failure is the reader's text.
template <typename T>
std::expected<T, std::string> read_answer(const tarn_core::json::Value& ok) {
  auto answer = tarn_core::json::from_value<T>(ok, {.objects_only = true});
  if (!answer) return std::unexpected(std::move(answer.error().message));
  return std::move(*answer);
}

}  // namespace remote_wire

TARN_WIRE_RECORD(remote_wire::TerminalCreated, "TerminalCreated", field("pid", &R::pid))
TARN_WIRE_RECORD(remote_wire::PreparedPrompt, "PreparedPrompt", field("path", &R::path), field("shell", &R::shell))
TARN_WIRE_RECORD(remote_wire::RemovedWorktree, "RemovedWorktree", field("branch", &R::branch),
                 field("branchDeleted", &R::branch_deleted), field("branchKeptReason", &R::branch_kept_reason))
