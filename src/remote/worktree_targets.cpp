/*
 * Converts between checkout ids and worktree paths, and resolves a path to a local string or to an
 * SSH checkout with its host and connection slot. resolve_worktree_target parses the id, looks up
 * the checkout and then asks host_slot for the connection; require_ssh_worktree builds on it and
 * refuses local paths.
 */
#include "remote/worktree_targets.hpp"

#include "remote_wire/uuid.hpp"

namespace tarn::remote {

std::string ssh_worktree_id(std::string_view checkout_id) {
  return std::string(kSshWorktreeScheme) + std::string(checkout_id);
}

std::optional<std::string> parse_ssh_worktree_id(std::string_view path) {
  if (!path.starts_with(kSshWorktreeScheme)) return std::nullopt;
  const std::string_view rest = path.substr(kSshWorktreeScheme.size());
  auto id = remote_wire::parse_uuid(rest);
  // Formatting the parsed id and comparing leaves one accepted spelling per checkout, so a UUID in
  // upper case is refused.
  if (!id || remote_wire::uuid_text(*id) != rest) return std::nullopt;
  return std::string(rest);
}

std::expected<std::shared_ptr<server_connection::ConnectionSlot>, std::string> host_slot(RemoteState& state,
                                                                                         const RemoteHost& host) {
  // The lock covers both the lookup and the slot, so a holder of the same lock can't remove the
  // host in between.
  std::lock_guard lock(state.registry_lock);
  auto found = registry::find_host(state.registry, host.id);
  if (!found) return std::unexpected(std::move(found.error()));
  return server_connection::slot_for_host(state.connections, *found);
}

std::expected<WorktreeTarget, std::string> resolve_worktree_target(RemoteState* state, std::string_view path,
                                                                   std::string_view missing) {
  // This prefix is shorter than the full scheme, so "tarn-ssh:/x" is refused as malformed instead
  // of passing for a local path.
  if (!path.starts_with("tarn-ssh:")) return WorktreeTarget(std::string(path));
  auto checkout_id = parse_ssh_worktree_id(path);
  // Checked before the state, so a malformed id gets its own message even when `state` is null.
  if (!checkout_id) return std::unexpected(std::string("The SSH worktree identifier is invalid"));
  if (!state) return std::unexpected(std::string(missing));
  auto resolved = registry::resolve_checkout(state->registry, *checkout_id);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  auto slot = host_slot(*state, resolved->host);
  if (!slot) return std::unexpected(std::move(slot.error()));
  return WorktreeTarget(SshWorktree{std::move(resolved->host), std::move(resolved->checkout), std::move(*slot)});
}

std::expected<SshWorktree, std::string> require_ssh_worktree(RemoteState* state, std::string_view path) {
  auto target = resolve_worktree_target(state, path, "SSH worktrees are unavailable.");
  if (!target) return std::unexpected(std::move(target.error()));
  if (auto* ssh = std::get_if<SshWorktree>(&*target)) return std::move(*ssh);
  return std::unexpected(std::string("This worktree is not on an SSH host"));
}

}  // namespace tarn::remote
