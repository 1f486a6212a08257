#include "remote/checkout_removal.hpp"

#include <algorithm>

#include "remote/worktree_targets.hpp"

namespace tarn::remote::registry {
namespace {

constexpr std::string_view kNoProject = "That SSH project is no longer registered";

bool linked_to_local(const RemoteWorkspace& checkout, const std::vector<std::string>& local_project_ids) {
  return checkout.linked_repo_id &&
         std::find(local_project_ids.begin(), local_project_ids.end(), *checkout.linked_repo_id) !=
             local_project_ids.end();
}

}  // namespace

bool belongs_to_project(const RemoteWorkspace& checkout, std::string_view project_id,
                        const std::vector<std::string>& local_project_ids) {
  return ssh_project_id(checkout) == project_id && !linked_to_local(checkout, local_project_ids);
}

std::expected<void, std::string> check_checkout_terminals(RemoteState& state, std::string_view checkout_id) {
  bool used = false;
  {
    std::lock_guard lock(state.checkout_uses_lock);
    used = state.checkout_uses.contains(checkout_id);
  }
  if (used || state.worktree_has_terminals(ssh_worktree_id(checkout_id))) {
    return std::unexpected(std::string("Close the SSH terminals before forgetting this checkout."));
  }
  return {};
}

std::expected<bool, std::string> forget_checkout(RemoteState& state, std::string_view checkout_id) {
  std::lock_guard lock(state.registry_lock);
  auto checkouts = list_checkouts(state.registry);
  if (!checkouts) return std::unexpected(fmt_registry_error(checkouts.error()));
  const auto dropped = std::erase_if(*checkouts, [&](const RemoteWorkspace& c) { return c.id == checkout_id; });
  if (dropped == 0) return false;
  if (auto free = check_checkout_terminals(state, checkout_id); !free) return std::unexpected(free.error());
  if (auto saved = save_checkouts(state.registry, *checkouts); !saved) return std::unexpected(saved.error());
  return true;
}

std::expected<void, std::string> forget_project(RemoteState& state, std::string_view project_id,
                                                const std::vector<std::string>& local_project_ids) {
  std::lock_guard lock(state.registry_lock);
  auto checkouts = list_checkouts(state.registry);
  if (!checkouts) return std::unexpected(fmt_registry_error(checkouts.error()));
  std::vector<RemoteWorkspace> kept;
  std::vector<std::string> taken;
  for (auto& checkout : *checkouts) {
    if (belongs_to_project(checkout, project_id, local_project_ids)) {
      taken.push_back(checkout.id);
    } else {
      kept.push_back(std::move(checkout));
    }
  }
  if (taken.empty()) return std::unexpected(std::string(kNoProject));
  for (const auto& id : taken) {
    if (auto free = check_checkout_terminals(state, id); !free) return std::unexpected(free.error());
  }
  return save_checkouts(state.registry, kept);
}

std::expected<void, std::string> set_project_scope(RemoteState& state, std::string_view project_id,
                                                   const std::optional<std::string>& scope_id,
                                                   const std::vector<std::string>& local_project_ids) {
  std::lock_guard lock(state.registry_lock);
  auto checkouts = list_checkouts(state.registry);
  if (!checkouts) return std::unexpected(fmt_registry_error(checkouts.error()));
  bool any = false;
  for (auto& checkout : *checkouts) {
    if (!belongs_to_project(checkout, project_id, local_project_ids)) continue;
    checkout.scope_id = scope_id;
    checkout.linked_repo_id.reset();
    any = true;
  }
  if (!any) return std::unexpected(std::string(kNoProject));
  return save_checkouts(state.registry, *checkouts);
}

}  // namespace tarn::remote::registry
