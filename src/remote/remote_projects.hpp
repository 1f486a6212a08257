#pragma once
// How a checkout on an SSH host comes to be saved: an existing checkout the
// host inspects, a clone the host makes from an origin, a worktree of a
// local project prepared from a base already published on its origin, or a
// Team worker's worktree beside the Team's. One routine adds or refreshes a
// saved checkout under the registry lock.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/command.hpp"
#include "ipc/command_entry.hpp"
#include "remote/remote_state.hpp"

namespace tarn::remote {

/// What `save_checkout` sets beside the host's description.
struct CheckoutLinks {
  std::optional<std::string> linked_repo_id;
  std::optional<std::string> scope_id;
  std::optional<std::string> display_name;
};

/// Adds the checkout, or refreshes the saved one with the same host and
/// path (keeping its id and place). Refused when the host's alias changed,
/// the path now holds another repository, or 128 checkouts are saved.
std::expected<RemoteWorkspace, std::string> save_checkout(RemoteState& state, const RemoteHost& host,
                                                          remote_wire::RemoteCheckout checkout, CheckoutLinks links);

/// A new checkout made from `source`: its project and workspace links, no name.
std::expected<RemoteWorkspace, std::string> save_worktree_checkout(RemoteState& state, const RemoteHost& host,
                                                                   remote_wire::RemoteCheckout checkout,
                                                                   const RemoteWorkspace& source);

/// A worker's worktree "<parent of the Team's>/<branch>" on a new branch
/// "tarn-task-" and eight lower-case hex digits, saved like the Team's.
std::expected<RemoteWorkspace, std::string> create_worker_worktree(RemoteState& state, const RemoteHost& host,
                                                                   const RemoteWorkspace& team,
                                                                   const std::string& branch);

/// Checks the local project at `folder` (one origin, a named base published
/// there, a valid new branch), then asks the host to prepare the worktree.
std::expected<remote_wire::RemoteCheckout, std::string> bootstrap_local_project(
    server_connection::ConnectionSlot& slot, const std::filesystem::path& folder, std::string_view base,
    std::string_view branch);

/// The clone's name from its origin: the last '/' or ':' piece without
/// trailing slashes or ".git", at most 100 characters.
std::string clone_display_name(std::string_view url);

/// The `scopeId` unchanged, or "Choose a valid Projects workspace" when it is no UUID.
std::expected<std::optional<std::string>, std::string> validate_project_target(
    const std::optional<std::string>& scope_id);

using RemoteStateArg = ipc::State<RemoteState>;

/// Registers an existing checkout at `path` on the host.
std::expected<RemoteWorkspace, std::string> remote_project_import(const std::string& host_id, const std::string& path,
                                                                const std::optional<std::string>& scope_id,
                                                                RemoteStateArg state);
/// Asks the host to clone `url` into a folder it manages, and registers it.
std::expected<RemoteWorkspace, std::string> remote_project_clone(const std::string& host_id, const std::string& url,
                                                               const std::optional<std::string>& scope_id,
                                                               RemoteStateArg state);

extern const ipc::CommandEntry kRemoteProjectImportCommand;
extern const ipc::CommandEntry kRemoteProjectCloneCommand;

}  // namespace tarn::remote
