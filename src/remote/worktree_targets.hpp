#pragma once
// Where a worktree named by the UI lives: a local path, or a saved checkout
// on an SSH host ("tarn-ssh://" and the checkout's id) with the host and its
// connection slot, ready for the request routine.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "remote/remote_state.hpp"

namespace tarn::remote {

inline constexpr std::string_view kSshWorktreeScheme = "tarn-ssh://";

/// A worktree on an SSH host, resolved for one call.
struct SshWorktree {
  RemoteHost host;
  RemoteWorkspace checkout;
  std::shared_ptr<server_connection::ConnectionSlot> slot;
};

/// A local path (as given), or an SSH worktree.
using WorktreeTarget = std::variant<std::string, SshWorktree>;

/// "tarn-ssh://" and the checkout id.
std::string ssh_worktree_id(std::string_view checkout_id);
/// The checkout id of "tarn-ssh://" and a UUID that reads back exactly as
/// written (lower case, hyphenated); none for anything else.
std::optional<std::string> parse_ssh_worktree_id(std::string_view path);

/// The host's connection slot, made under the registry lock after the host
/// is looked up again: "No remote host has that ID" once it is gone.
std::expected<std::shared_ptr<server_connection::ConnectionSlot>, std::string> host_slot(RemoteState& state,
                                                                                         const RemoteHost& host);

/// A path that does not begin with "tarn-ssh:" is local. Otherwise: "The SSH
/// worktree identifier is invalid" for a malformed id, `missing` without a
/// remote state, else the saved checkout, its host and the host's slot (or
/// the lookups' texts).
std::expected<WorktreeTarget, std::string> resolve_worktree_target(RemoteState* state, std::string_view path,
                                                                   std::string_view missing);

/// The worktree must lie on an SSH host: "This worktree is not on an SSH host" otherwise.
std::expected<SshWorktree, std::string> require_ssh_worktree(RemoteState* state, std::string_view path);

}  // namespace tarn::remote
