#pragma once
// Taking saved checkouts out of the registry: one checkout (a removed SSH
// worktree), or every checkout of an SSH project, refused while a terminal
// still works in one of them; and moving an SSH project to another Projects
// workspace. Each holds the registry lock for its whole read-modify-write.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/remote_state.hpp"

namespace tarn::remote::registry {

/// Whether `checkout` is part of SSH project `project_id`: its project id is
/// that one and it is linked to none of `local_project_ids`.
bool belongs_to_project(const RemoteWorkspace& checkout, std::string_view project_id,
                        const std::vector<std::string>& local_project_ids);

/// "Close the SSH terminals before forgetting this checkout." while a
/// terminal session holds the checkout or the terminal manager still lists one in it.
std::expected<void, std::string> check_checkout_terminals(RemoteState& state, std::string_view checkout_id);

/// True when the checkout was removed, false when none had that id.
std::expected<bool, std::string> forget_checkout(RemoteState& state, std::string_view checkout_id);

/// Removes every checkout of the SSH project; nothing changes when one of
/// them is refused. "That SSH project is no longer registered" when none belongs.
std::expected<void, std::string> forget_project(RemoteState& state, std::string_view project_id,
                                                const std::vector<std::string>& local_project_ids);

/// Puts every checkout of the SSH project into `scope_id` (none: no
/// workspace) and drops their links to local projects.
std::expected<void, std::string> set_project_scope(RemoteState& state, std::string_view project_id,
                                                   const std::optional<std::string>& scope_id,
                                                   const std::vector<std::string>& local_project_ids);

}  // namespace tarn::remote::registry
