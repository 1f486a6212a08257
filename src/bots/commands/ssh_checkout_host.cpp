/*
 * Turns an SSH worktree id into facts about its checkout: the id is parsed, the checkout is looked
 * up in the remote registry, and the host id or the project id is read from the result. Both
 * lookups share one resolving step, so they fail with the same two messages.
 */
#include "bots/commands/ssh_checkout_host.hpp"

#include "remote/checkouts.hpp"
#include "remote/registry.hpp"
#include "remote/worktree_targets.hpp"

namespace tarn::bots {
namespace {

constexpr std::string_view kSshHostMissing = "The worktree's registered SSH host is missing.";

std::expected<remote::registry::ResolvedCheckout, std::string> resolve(remote::RemoteState& remote,
                                                                       std::string_view worktree) {
  const auto checkout_id = remote::parse_ssh_worktree_id(worktree);
  if (!checkout_id) return std::unexpected(std::string("The SSH worktree identifier is invalid"));
  auto resolved = remote::registry::resolve_checkout(remote.registry, *checkout_id);
  // The registry's own error is dropped here, so every failed lookup reads as a missing host.
  if (!resolved) return std::unexpected(std::string(kSshHostMissing));
  return std::move(*resolved);
}

}  // namespace

team::SshCheckoutHost checkout_host_of(remote::RemoteState* remote) {
  if (!remote) return nullptr;
  // Captures the bare pointer, so the remote state must outlive the returned function. Each call
  // resolves afresh and sees the registry as it is then.
  return [remote](std::string_view worktree) -> std::expected<std::string, std::string> {
    auto resolved = resolve(*remote, worktree);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    return resolved->host.id;
  };
}

std::expected<std::string, std::string> checkout_project_of(remote::RemoteState& remote, std::string_view worktree) {
  auto resolved = resolve(remote, worktree);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  if (resolved->checkout.linked_repo_id) return *resolved->checkout.linked_repo_id;
  return remote::ssh_project_id(resolved->checkout);
}

}  // namespace tarn::bots
