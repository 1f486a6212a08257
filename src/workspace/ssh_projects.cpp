/*
 * Groups the saved SSH checkouts under project keys and runs worktree commands against their
 * hosts. The workspace commands begin with a fresh listing that combines the local projects with
 * the remote registry, and look their project up in it. Creating and removing then resolve a
 * listed worktree id to a host and checkout, send the operation to that host, and change the
 * registry only once the host has answered with success. Registry and target failures arrive as
 * plain text and are wrapped for callers that return Result; the command that prepares a worktree
 * of a local project keeps them as text.
 */
#include "workspace/ssh_projects.hpp"

#include <algorithm>
#include <set>

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "core/text_rules.hpp"
#include "ipc/command.hpp"
#include "remote/checkout_removal.hpp"
#include "remote/remote_commands.hpp"
#include "remote/remote_projects.hpp"
#include "workspace/project_commands.hpp"
#include "workspace/workspace_errors.hpp"
#include "workspace/worktree_target.hpp"

namespace tarn::workspace::projects {
namespace {

namespace wire = remote_wire;
using error::AppError;


// A display name wins over the folder; otherwise the part after the last slash is used, so
// "/srv/code/app" gives "app". A path without a slash is returned whole.
std::string name_of(const remote::RemoteWorkspace& checkout) {
  if (checkout.display_name) return *checkout.display_name;
  const std::string& path = checkout.checkout.path;
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The remote registry read with the local projects, as the worktree commands need it.
Result<RemoteProjects> read_remote(WorkspaceService& service) {
  if (!service.remote()) return std::unexpected(worktree_target::ssh_unavailable());
  // The local projects are needed because a checkout's link counts only while its project is still
  // listed here.
  auto local = workspace_commands::list_projects(service);
  if (!local) return std::unexpected(local.error());
  auto listed = list_remote_projects(*service.remote(), *local);
  if (!listed) return std::unexpected(remote_failure(std::move(listed.error())));
  return std::move(*listed);
}

// The folder part of a new SSH worktree: the first 80 characters, each one
// outside ASCII letters, digits, '_' and '-' written as '-'.
std::string folder_part(std::string_view name) {
  std::string out;
  std::size_t at = 0;
  // The 80 limit counts code points while `at` moves by bytes, so a multi-byte character is never
  // split and costs one place. For example "é/x" becomes "--x".
  for (std::size_t count = 0; at < name.size() && count < 80; ++count) {
    const std::size_t start = at;
    const char32_t c = tarn_core::text::next_code_point(name, at);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    // A kept character is ASCII and so one byte long, which is why copying a single byte from
    // `start` is enough.
    out += keep ? name.substr(start, 1) : std::string_view("-");
  }
  return out;
}

// A name-based UUID depends only on its input, so the same project and name give the same eight
// hex digits each time. It tells apart names that folder_part folds together: "a/b" and "a-b" both
// become "a-b", but are hashed unfolded.
std::string name_suffix(const std::string& repo_id, std::string_view name) {
  boost::uuids::name_generator_sha1 generate(boost::uuids::ns::url());
  return boost::uuids::to_string(generate(repo_id + "/" + std::string(name))).substr(0, 8);
}

}  // namespace

std::vector<std::string> project_ids(const std::vector<Repo>& projects) {
  std::vector<std::string> ids;
  ids.reserve(projects.size());
  for (const auto& project : projects) ids.push_back(project.id);
  return ids;
}

// `path` holds an id made from the checkout's id, not a folder; the folder on the host goes into
// `destination`. The create and remove commands hand this id to resolve_worktree_target, so it
// must keep the form ssh_worktree_id gives it.
WorktreeInfo checkout_worktree_info(const remote::RemoteWorkspace& checkout, const remote::RemoteHost& host,
                                    bool is_main) {
  WorktreeInfo info;
  info.path = remote::ssh_worktree_id(checkout.id);
  info.name = name_of(checkout);
  info.branch = checkout.checkout.branch;
  info.head = checkout.checkout.head;
  info.is_main = is_main;
  info.destination = WorktreeDestination{host.id, host.label, checkout.checkout.path};
  return info;
}

std::expected<RemoteProjects, std::string> list_remote_projects(remote::RemoteState& state,
                                                                const std::vector<Repo>& local) {
  // The lock spans both reads, so a writer that takes it cannot change the registry between the
  // host list and the checkout list.
  std::lock_guard lock(state.registry_lock);
  auto hosts = remote::registry::list_hosts(state.registry);
  if (!hosts) return std::unexpected(remote::registry::fmt_registry_error(hosts.error()));
  auto checkouts = remote::registry::list_checkouts(state.registry);
  if (!checkouts) return std::unexpected(remote::registry::fmt_registry_error(checkouts.error()));
  std::set<std::string> local_ids;
  for (const auto& project : local) local_ids.insert(project.id);
  RemoteProjects out;
  for (const auto& checkout : *checkouts) {
    auto host = std::find_if(hosts->begin(), hosts->end(), [&](const auto& h) { return h.id == checkout.host_id; });
    if (host == hosts->end()) continue;
    // A link to a project that is no longer listed is ignored, and the checkout falls back to its
    // SSH project key instead of vanishing from the listing.
    const bool linked = checkout.linked_repo_id && local_ids.contains(*checkout.linked_repo_id);
    const std::string key = linked ? *checkout.linked_repo_id : remote::ssh_project_id(checkout);
    // Only the first checkout of an SSH project is main. With A linked to local p1, and B and C
    // sharing SSH key s, the result is p1: [A], s: [B main, C], and one SSH project s. The test
    // must come before the push below, which creates the key.
    const bool main = !linked && !out.worktrees.contains(key);
    auto info = checkout_worktree_info(checkout, *host, main);
    if (main) {
      // The project takes its path from the first checkout's worktree id. This has to read `info`
      // before it is moved into the map.
      out.ssh_projects.push_back(
          Repo{key, checkout.display_name.value_or(info.name), info.path, checkout.scope_id, std::nullopt, false});
    }
    out.worktrees[key].push_back(std::move(info));
  }
  return out;
}

std::expected<bool, std::string> host_registered(remote::RemoteState& state, const std::string& host_id) {
  auto hosts = remote::registry::list_hosts(state.registry);
  if (!hosts) return std::unexpected(remote::registry::fmt_registry_error(hosts.error()));
  return std::any_of(hosts->begin(), hosts->end(), [&](const auto& h) { return h.id == host_id; });
}

// An unknown key gives an empty list, not an error, so a local project without SSH checkouts and
// an id that does not exist look the same to the caller.
Result<std::vector<WorktreeInfo>> ssh_worktrees_of(WorkspaceService& service, const std::string& key) {
  auto listed = read_remote(service);
  if (!listed) return std::unexpected(listed.error());
  auto found = listed->worktrees.find(key);
  if (found == listed->worktrees.end()) return std::vector<WorktreeInfo>{};
  return std::move(found->second);
}

Result<RepoRefs> ssh_repo_refs(WorkspaceService& service, const std::string& project_id) {
  auto worktrees = ssh_worktrees_of(service, project_id);
  if (!worktrees) return std::unexpected(worktrees.error());
  // An SSH project with no checkouts and one whose first checkout has no branch get the same
  // refusal, since neither offers a branch to start from.
  if (worktrees->empty() || !worktrees->front().branch) {
    return std::unexpected(AppError::ChangeRefused{"Open a named remote branch first."});
  }
  const std::string branch = *worktrees->front().branch;
  // The single branch is both the default base and the whole list, matching create_ssh_worktree,
  // which accepts no other base.
  return RepoRefs{branch, {branch}};
}

Result<WorktreeInfo> create_ssh_worktree(WorkspaceService& service, const std::string& project_id,
                                         const std::string& name, const std::optional<std::string>& base_ref) {
  auto listed = read_remote(service);
  if (!listed) return std::unexpected(listed.error());
  auto found = listed->worktrees.find(project_id);
  if (found == listed->worktrees.end() || found->second.empty()) {
    return std::unexpected(AppError::RepoNotFound{project_id});
  }
  // The first checkout serves as the source: its host runs the operation and its parent folder
  // receives the new worktree.
  const std::string first = found->second.front().path;
  auto target = remote::resolve_worktree_target(service.remote(), first, worktree_target::kNoRemote);
  if (!target) return std::unexpected(remote_failure(std::move(target.error())));
  // `source` points into `target`, so `target` must stay alive until the end of the function.
  const auto* source = std::get_if<remote::SshWorktree>(&*target);
  if (!source) return std::unexpected(AppError::WorktreeNotFound{first});
  // The trimmed name feeds the folder, the suffix and the operation alike, so " x " and "x" lead
  // to the same destination.
  const std::string trimmed(tarn_core::text::trim_unicode(name));
  // Without a base the check is skipped. A given base must equal the source's branch exactly, and
  // is refused whenever the source has no branch.
  if (base_ref && (!source->checkout.checkout.branch || *base_ref != *source->checkout.checkout.branch)) {
    return std::unexpected(
        AppError::ChangeRefused{"Choose the current branch of this remote project as the starting point."});
  }
  const std::string& path = source->checkout.checkout.path;
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    return std::unexpected(AppError::ChangeRefused{"This SSH project has no usable parent folder."});
  }
  // For "/srv/app" and the name "fix/login" this gives "/srv/tarn-fix-login-" followed by the
  // eight digits from name_suffix.
  const std::string destination =
      fmt::format("{}/tarn-{}-{}", path.substr(0, slash), folder_part(trimmed), name_suffix(project_id, trimmed));
  auto made = worktree_target::send_operation<wire::RemoteCheckout>(
      *source, wire::operation::CreateWorktree{destination, trimmed});
  if (!made) return std::unexpected(made.error());
  // Saving uses the checkout the host reported, and runs only after the host succeeded, so a
  // refused operation leaves no saved entry.
  auto saved = remote::save_worktree_checkout(*service.remote(), source->host, std::move(*made), source->checkout);
  if (!saved) return std::unexpected(remote_failure(std::move(saved.error())));
  return checkout_worktree_info(*saved, source->host, false);
}

Result<RemoveWorktreeResult> remove_ssh_worktree(WorkspaceService& service, const std::string& repo_id,
                                                 const std::string& worktree_path, bool force) {
  auto listed = read_remote(service);
  if (!listed) return std::unexpected(listed.error());
  // The search stays within the worktrees of `repo_id`, so an id belonging to another project
  // counts as not found. `info` points into `listed`.
  const WorktreeInfo* info = nullptr;
  if (auto found = listed->worktrees.find(repo_id); found != listed->worktrees.end()) {
    for (const auto& w : found->second) {
      if (w.path == worktree_path) info = &w;
    }
  }
  if (!info) return std::unexpected(AppError::WorktreeNotFound{worktree_path});
  // For an SSH project this protects its first checkout; worktrees linked to a local project are
  // never marked main.
  if (info->is_main) return std::unexpected(AppError::CannotRemoveMainWorktree{});
  auto target = remote::resolve_worktree_target(service.remote(), worktree_path, worktree_target::kNoRemote);
  if (!target) return std::unexpected(remote_failure(std::move(target.error())));
  const auto* ssh = std::get_if<remote::SshWorktree>(&*target);
  if (!ssh) return std::unexpected(AppError::WorktreeNotFound{worktree_path});
  auto removed = worktree_target::send_operation<RemoveWorktreeResult>(
      *ssh, wire::operation::RemoveWorktree{force, std::nullopt});
  // A refusal by the host returns before the registry is touched, so the worktree remains listed
  // and can be tried again.
  if (!removed) return removed;
  // Removed on the host; the saved checkout stays while a terminal still works in it.
  if (auto forgotten = remote::registry::forget_checkout(*service.remote(), ssh->checkout.id); !forgotten) {
    return std::unexpected(remote_failure(std::move(forgotten.error())));
  }
  return removed;
}

std::expected<remote::RemoteWorkspace, std::string> remote_create_project_worktree(
    WorkspaceService& service, const std::string& repo_id, const std::string& host_id, const std::string& base,
    const std::string& branch) {
  remote::RemoteState* state = service.remote();
  if (!state) return std::unexpected(std::string(worktree_target::kNoRemote));
  auto host = remote::registry::find_host(state->registry, host_id);
  if (!host) return std::unexpected(std::move(host.error()));
  auto projects = workspace_commands::list_projects(service);
  if (!projects) return std::unexpected(error::display_text(projects.error()));
  // Only local projects are searched, because the bootstrap below starts from the project's path
  // on this machine.
  auto project = std::find_if(projects->begin(), projects->end(), [&](const Repo& r) { return r.id == repo_id; });
  if (project == projects->end()) return std::unexpected(std::string("That local project is no longer available"));
  auto checkouts = remote::registry::list_checkouts(state->registry);
  if (!checkouts) return std::unexpected(remote::registry::fmt_registry_error(checkouts.error()));
  // The limit is checked before any work on the host, so a full registry does not leave a new
  // remote worktree that cannot be saved.
  if (checkouts->size() >= remote::kMaxCheckouts) {
    return std::unexpected(std::string("Remove a saved checkout before adding another"));
  }
  auto slot = remote::host_slot(*state, *host);
  if (!slot) return std::unexpected(std::move(slot.error()));
  auto made = remote::bootstrap_local_project(**slot, project->path, base, branch);
  if (!made) return std::unexpected(std::move(made.error()));
  return remote::save_checkout(*state, *host, std::move(*made), {repo_id, std::nullopt, std::nullopt});
}

namespace {

// Adapts the function above to the command form: the four text arguments come first, in the order
// of the entry's `args`, and the service is injected as state rather than sent by the caller.
std::expected<remote::RemoteWorkspace, std::string> remote_create_project_worktree_job(
    const std::string& repo_id, const std::string& host_id, const std::string& base, const std::string& branch,
    ipc::State<WorkspaceService> projects) {
  return remote_create_project_worktree(*projects, repo_id, host_id, base, branch);
}

}  // namespace

// constinit makes the entry ready before any dynamic initialisation, so code that collects entries
// at startup does not depend on file order.
constinit const ipc::CommandEntry kRemoteCreateProjectWorktreeCommand = ipc::command<&remote_create_project_worktree_job>(
    {.name = "remote_create_project_worktree",
     .args = {"repo_id", "host_id", "base", "branch"},
     .run = ipc::RunMode::Blocking,
     .doc = "Prepares a worktree of a local project on the SSH host, from a base published on its origin.",
     .failed_job_text = remote::kRemoteJobFailed});

}  // namespace tarn::workspace::projects
