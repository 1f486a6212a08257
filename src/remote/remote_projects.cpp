#include "remote/remote_projects.hpp"

#include <algorithm>

#include "core/git.hpp"
#include "core/text_rules.hpp"
#include "remote/git_checks.hpp"
#include "remote/remote_commands.hpp"
#include "remote/remote_request.hpp"
#include "remote/worktree_targets.hpp"
#include "remote_wire/uuid.hpp"

namespace tarn::remote {
namespace {

namespace wire = remote_wire;
using namespace std::chrono_literals;

constexpr std::string_view kFull = "Remove a saved checkout before adding another";
constexpr std::size_t kMaxDisplayChars = 100;
constexpr auto kLocalGitLimit = 10s;

template <typename T>
std::expected<T, std::string> request_failure(const server_connection::ConnectionError& error) {
  return std::unexpected(server_connection::fmt_connection_error(error));
}

std::expected<std::size_t, std::string> saved_count(RemoteState& state) {
  auto checkouts = registry::list_checkouts(state.registry);
  if (!checkouts) return std::unexpected(registry::fmt_registry_error(checkouts.error()));
  return checkouts->size();
}

bool is_hex_name(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace

std::expected<RemoteWorkspace, std::string> save_checkout(RemoteState& state, const RemoteHost& host,
                                                          wire::RemoteCheckout checkout, CheckoutLinks links) {
  std::lock_guard lock(state.registry_lock);
  auto current = registry::find_host(state.registry, host.id);
  if (!current) return std::unexpected(std::move(current.error()));
  if (current->alias != host.alias) {
    return std::unexpected(std::string("The remote host changed while opening this checkout"));
  }
  auto checkouts = registry::list_checkouts(state.registry);
  if (!checkouts) return std::unexpected(registry::fmt_registry_error(checkouts.error()));
  auto same = std::find_if(checkouts->begin(), checkouts->end(), [&](const RemoteWorkspace& saved) {
    return saved.host_id == current->id && saved.checkout.path == checkout.path;
  });
  RemoteWorkspace record;
  if (same != checkouts->end()) {
    if (same->checkout.git_common_dir != checkout.git_common_dir ||
        same->checkout.git_identity != checkout.git_identity) {
      return std::unexpected(
          std::string("This path now points to a different repository. Remove the old checkout first"));
    }
    same->checkout = std::move(checkout);
    same->linked_repo_id = std::move(links.linked_repo_id);
    same->scope_id = std::move(links.scope_id);
    if (links.display_name) same->display_name = std::move(links.display_name);
    record = *same;
  } else {
    if (checkouts->size() >= kMaxCheckouts) return std::unexpected(std::string(kFull));
    record = RemoteWorkspace{wire::uuid_text(wire::random_uuid()), current->id, std::move(checkout),
                             std::move(links.linked_repo_id), std::move(links.scope_id),
                             std::move(links.display_name)};
    checkouts->push_back(record);
  }
  if (auto saved = registry::save_checkouts(state.registry, *checkouts); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return record;
}

std::expected<RemoteWorkspace, std::string> save_worktree_checkout(RemoteState& state, const RemoteHost& host,
                                                                   wire::RemoteCheckout checkout,
                                                                   const RemoteWorkspace& source) {
  return save_checkout(state, host, std::move(checkout), {source.linked_repo_id, source.scope_id, std::nullopt});
}

std::expected<RemoteWorkspace, std::string> create_worker_worktree(RemoteState& state, const RemoteHost& host,
                                                                   const RemoteWorkspace& team,
                                                                   const std::string& branch) {
  auto count = saved_count(state);
  if (!count) return std::unexpected(std::move(count.error()));
  if (*count >= kMaxCheckouts) {
    return std::unexpected(std::string("Remove an SSH checkout before starting a worker in a new worktree."));
  }
  constexpr std::string_view kPrefix = "tarn-task-";
  const bool well_formed = branch.size() == kPrefix.size() + 8 && branch.starts_with(kPrefix) &&
                           std::all_of(branch.begin() + kPrefix.size(), branch.end(),
                                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (!well_formed) return std::unexpected(std::string("Invalid worker branch."));
  const auto slash = team.checkout.path.rfind('/');
  if (slash == std::string::npos) return std::unexpected(std::string("The remote worktree has no parent folder."));
  const std::string parent = team.checkout.path.substr(0, slash);
  auto slot = host_slot(state, host);
  if (!slot) return std::unexpected(std::move(slot.error()));
  wire::Request request{wire::request::Worktree{
      team.checkout, wire::Operation{wire::operation::CreateWorktree{parent + "/" + branch, branch}}}};
  auto made = server_connection::call<wire::RemoteCheckout>(**slot, std::move(request));
  if (!made) return request_failure<RemoteWorkspace>(made.error());
  return save_worktree_checkout(state, host, std::move(*made), team);
}

std::expected<wire::RemoteCheckout, std::string> bootstrap_local_project(server_connection::ConnectionSlot& slot,
                                                                         const std::filesystem::path& folder,
                                                                         std::string_view base,
                                                                         std::string_view branch) {
  namespace git = tarn_core::git;
  auto urls = git::run_command(
      git::GitCommand(folder).args({"config", "--local", "--null", "--get-all", "remote.origin.url"}).time_limit(
          kLocalGitLimit));
  if (!urls) {
    return std::unexpected(
        std::string("This project needs a Git remote named origin before it can be prepared on another machine."));
  }
  std::string origin = std::move(*urls);
  if (!origin.ends_with('\0') || (origin.pop_back(), origin.find('\0') != std::string::npos) ||
      git::lossy_utf8(origin) != origin) {
    return std::unexpected(std::string("The project must have exactly one Git origin URL."));
  }
  auto checked = check_origin_url(origin);
  if (!checked) return std::unexpected(std::move(checked.error()));

  std::string_view name = base;
  bool origin_branch = true;
  if (name.starts_with("refs/remotes/origin/")) {
    name.remove_prefix(std::string_view("refs/remotes/origin/").size());
  } else if (name.starts_with("origin/")) {
    name.remove_prefix(std::string_view("origin/").size());
  } else {
    origin_branch = false;
    if (name.starts_with("refs/heads/")) name.remove_prefix(std::string_view("refs/heads/").size());
  }
  if (name == "HEAD" || name.starts_with("refs/")) {
    return std::unexpected(std::string("Choose a named branch published on origin."));
  }
  if (auto valid = check_branch_name(folder, name); !valid) return std::unexpected(std::move(valid.error()));
  std::optional<std::string> expected_base;
  if (!origin_branch) {
    const std::string ref = "refs/heads/" + std::string(name) + "^{commit}";
    auto commit =
        git::output_text(git::GitCommand(folder).args({"rev-parse", "--verify", "--quiet", ref}).time_limit(
            kLocalGitLimit));
    if (!commit) {
      return std::unexpected(
          std::string("Choose a local branch published on origin, or select an origin branch directly."));
    }
    if (!is_hex_name(*commit)) return std::unexpected(std::string("The local branch did not resolve to a Git commit."));
    expected_base = std::move(*commit);
  }
  if (auto valid = check_branch_name(folder, branch); !valid) return std::unexpected(std::move(valid.error()));
  wire::Request request{
      wire::request::Bootstrap{std::move(origin), std::string(name), std::move(expected_base), std::string(branch)}};
  auto made = server_connection::call<wire::RemoteCheckout>(slot, std::move(request));
  if (!made) return request_failure<wire::RemoteCheckout>(made.error());
  return std::move(*made);
}

std::string clone_display_name(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  if (const auto cut = url.find_last_of("/:"); cut != std::string_view::npos) url.remove_prefix(cut + 1);
  if (url != ".git" && url.ends_with(".git")) url.remove_suffix(4);
  return std::string(tarn_core::text::first_chars(url, kMaxDisplayChars));
}

std::expected<std::optional<std::string>, std::string> validate_project_target(
    const std::optional<std::string>& scope_id) {
  if (scope_id && !wire::parse_uuid(*scope_id)) return std::unexpected(std::string("Choose a valid Projects workspace"));
  return scope_id;
}

std::expected<RemoteWorkspace, std::string> remote_project_import(const std::string& host_id, const std::string& path,
                                                                  const std::optional<std::string>& scope_id,
                                                                  RemoteStateArg state) {
  auto scope = validate_project_target(scope_id);
  if (!scope) return std::unexpected(std::move(scope.error()));
  auto host = registry::find_host(state->registry, host_id);
  if (!host) return std::unexpected(std::move(host.error()));
  auto slot = host_slot(*state, *host);
  if (!slot) return std::unexpected(std::move(slot.error()));
  // The host checks the path itself.
  auto checkout = server_connection::call<wire::RemoteCheckout>(**slot, wire::Request{wire::request::Inspect{path}});
  if (!checkout) return request_failure<RemoteWorkspace>(checkout.error());
  return save_checkout(*state, *host, std::move(*checkout), {std::nullopt, std::move(*scope), std::nullopt});
}

std::expected<RemoteWorkspace, std::string> remote_project_clone(const std::string& host_id, const std::string& url,
                                                                 const std::optional<std::string>& scope_id,
                                                                 RemoteStateArg state) {
  auto scope = validate_project_target(scope_id);
  if (!scope) return std::unexpected(std::move(scope.error()));
  auto host = registry::find_host(state->registry, host_id);
  if (!host) return std::unexpected(std::move(host.error()));
  auto count = saved_count(*state);
  if (!count) return std::unexpected(std::move(count.error()));
  if (*count >= kMaxCheckouts) return std::unexpected(std::string(kFull));
  if (auto checked = check_origin_url(url); !checked) return std::unexpected(std::move(checked.error()));
  auto slot = host_slot(*state, *host);
  if (!slot) return std::unexpected(std::move(slot.error()));
  auto checkout = server_connection::call<wire::RemoteCheckout>(**slot, wire::Request{wire::request::Clone{url}});
  if (!checkout) return request_failure<RemoteWorkspace>(checkout.error());
  return save_checkout(*state, *host, std::move(*checkout), {std::nullopt, std::move(*scope), clone_display_name(url)});
}

constinit const ipc::CommandEntry kRemoteProjectImportCommand = ipc::command<&remote_project_import>(
    {.name = "remote_project_import",
     .args = {"host_id", "path", "scope_id"},
     .run = ipc::RunMode::Blocking,
     .doc = "Registers a Git checkout that already exists on the SSH host.",
     .failed_job_text = kRemoteJobFailed});
constinit const ipc::CommandEntry kRemoteProjectCloneCommand = ipc::command<&remote_project_clone>(
    {.name = "remote_project_clone",
     .args = {"host_id", "url", "scope_id"},
     .run = ipc::RunMode::Blocking,
     .doc = "Clones a Git origin on the SSH host into a folder it manages, and registers it.",
     .failed_job_text = kRemoteJobFailed});

}  // namespace tarn::remote
