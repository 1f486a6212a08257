/*
 * Adds and removes worktrees and lands a worker's branch, running git only after a series of
 * checks. Creating resolves the target's parent directory and runs git worktree add. Removing
 * finds the checkout in git's own list, takes it away from the main worktree's side, then deals
 * with its branch. Landing compares two checkouts and hands them to merge_worker. No state is kept
 * between calls: what each one knows comes from its arguments, git and the disk.
 */
#include "server/worktree_operations.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "core/git.hpp"
#include "core/json_record.hpp"
#include "core/worktree_list.hpp"
#include "core/worktree_manager.hpp"
#include "remote_wire/answers.hpp"
#include "server/branch_pull_request.hpp"
#include "server/checkout_git.hpp"
#include "server/checkout_inspect.hpp"
#include "server/dispatch_checks.hpp"
#include "server/land_merge.hpp"
#include "server/operation_failure.hpp"
#include "server/state_folder.hpp"

namespace tarn_server::dispatch {
namespace fs = std::filesystem;
namespace wm = tarn_core::git::worktree_manager;
using checkout::CheckoutError;

namespace {

// Falls back to the path as given when it can't be resolved, so an entry whose directory is gone
// can still be compared.
fs::path canonical_or_same(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

// Compares whole components, not text: /a/bc is not within /a/b, since bc differs from b. A folder
// counts as within itself.
bool lies_within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f) {
    // A trailing slash gives an empty last component, so /a/b/ has to match like /a/b.
    if (f->empty()) continue;
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != *f) return false;
    ++p;
  }
  return true;
}

}  // namespace

std::expected<remote_wire::RemoteCheckout, CheckoutError> create_worktree(const fs::path& worktree,
                                                                          const std::string& path,
                                                                          const std::string& branch) {
  if (auto named = checkout::require_branch_name(worktree, branch); !named) return std::unexpected(named.error());
  if (!checkout::is_absolute_host_path(path)) return std::unexpected(CheckoutError::refusal(checkout::kAbsolutePath));
  // With a trailing slash the filename would be empty: /a/b// becomes /a/b, named b. The size test
  // keeps a lone / from becoming an empty string.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const fs::path name = fs::path(trimmed).filename();
  if (trimmed == "/" || name.empty() || name == "." || name == "..") {
    return std::unexpected(CheckoutError::refusal("Choose a new worktree directory."));
  }
  const fs::path parent = fs::path(trimmed).parent_path();
  if (parent.empty()) return std::unexpected(CheckoutError::refusal("Choose a worktree with a parent directory."));
  // Only the parent is resolved, as the new directory must not exist yet. If /w/link points to
  // /srv/trees, /w/link/new becomes /srv/trees/new, and the checks below see the real place. A
  // missing parent fails here.
  char* resolved = ::realpath(parent.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(CheckoutError::io(os_error_text(errno)));
  const fs::path new_path = fs::path(resolved) / name;
  // realpath allocated this buffer; new_path already holds its own copy.
  std::free(resolved);
  struct stat info {};
  // lstat does not follow a final symlink, so even a dangling link counts as an existing entry and
  // is refused.
  if (lies_within(new_path, worktree) || checkout::has_git_component(new_path) ||
      ::lstat(new_path.c_str(), &info) == 0) {
    return std::unexpected(CheckoutError::refusal("Choose a new directory outside the current worktree."));
  }
  auto add = checkout::filter_safe_git(worktree);
  if (!add) return std::unexpected(add.error());
  // -b makes git fail if the branch already exists, and -- ends the options before the path.
  add->args({"worktree", "add", "-b", branch, "--", new_path.native(), "HEAD"});
  if (auto added = checkout::git_output(*add); !added) return std::unexpected(added.error());
  auto text = checkout::path_text(new_path);
  if (!text) return std::unexpected(text.error());
  return checkout::absolute_remote_path(*text);
}

std::expected<tarn_core::json::Value, remote_wire::RpcFailure> remove_worktree(
    const fs::path& worktree, bool force, const std::optional<std::string>& merged_head) {
  // The caller may name the head it believes was merged. That claim is checked against the pull
  // request before anything is removed; without a head this check is skipped.
  if (merged_head) {
    // The hash is compared as a whole string below, so an abbreviated one could not match.
    if (!is_full_commit_hash(*merged_head)) return std::unexpected(refused("the pull request is not merged"));
    auto found = lookup_pull_request(worktree);
    if (!found) return std::unexpected(lookup_failure(found.error()));
    // The lookup can succeed and still find no pull request, which is refused like an unmerged one
    // or another head.
    if (!*found || (*found)->state != tarn_core::pull_request::PullRequestState::Merged ||
        (*found)->head_sha != *merged_head) {
      return std::unexpected(refused("the pull request is not merged"));
    }
  }
  auto listing = tarn_core::git::output_text(worktree, {"worktree", "list", "--porcelain"});
  if (!listing) return std::unexpected(git_failure(listing.error()));
  const std::vector<wm::WorktreeEntry> entries = wm::parse_worktree_list(*listing);
  const fs::path wanted = canonical_or_same(worktree);
  // The list's size stands for "not found", as no valid index can equal it.
  std::size_t index = entries.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Both sides are resolved, so a worktree reached through a symlink still matches its entry.
    if (checkout::same_components(canonical_or_same(entries[i].path), wanted)) {
      index = i;
      break;
    }
  }
  if (index == entries.size()) return std::unexpected(refused("that worktree is not in this repository"));
  // Git lists the main worktree first, so index 0 is the one that holds the repository itself.
  if (index == 0) return std::unexpected(refused("the main worktree cannot be removed"));
  const wm::WorktreeEntry& entry = entries[index];
  // Git runs from the main worktree from here on, because the directory being removed can't serve
  // as its working folder afterwards.
  const fs::path main = entries.front().path;
  // Git marks an entry prunable when its checkout is already gone, so only the leftover record
  // needs clearing.
  if (entry.prunable) {
    if (auto pruned = wm::prune_worktrees(main); !pruned) return std::unexpected(git_failure(pruned.error()));
  } else {
    tarn_core::git::GitCommand remove(main);
    remove.args({"worktree", "remove"});
    if (force) remove.arg("--force");
    remove.arg(entry.path);
    if (auto removed = tarn_core::git::run_command(remove); !removed) {
      // Without --force git refuses a changed worktree with this text. It gets its own failure
      // kind so the caller can tell it from other git failures.
      if (removed.error().stderr_contains("modified or untracked files")) {
        return std::unexpected(remote_wire::RpcFailure{remote_wire::RpcFailureKind::WorktreeHasChanges,
                                                       "the worktree has uncommitted changes"});
      }
      return std::unexpected(git_failure(removed.error()));
    }
  }
  remote_wire::RemovedWorktree answer{entry.branch, false, std::nullopt};
  // The branch comes after the worktree, as git won't delete a branch that is still checked out.
  // An entry with no branch, such as a detached HEAD, answers with no deletion and no reason.
  if (entry.branch) {
    const std::string& branch = *entry.branch;
    // The full ref name keeps a tag of the same name from being picked up.
    auto tip = tarn_core::git::output_text(main, {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch + "^{commit}"});
    // A squash merge leaves the branch's commits unmerged in git's eyes, so force is needed, but
    // only while the tip is exactly the merged head. One more commit after the merge changes the
    // tip and leads to the ordinary delete below.
    if (merged_head && tip && *tip == *merged_head) {
      auto deleted = wm::force_delete_branch(main, branch);
      answer.branch_deleted = deleted.has_value();
      if (!deleted) answer.branch_kept_reason = deleted.error().message();
    } else {
      auto deleted = wm::delete_branch(main, branch);
      if (!deleted) {
        // The worktree is already gone here, so a failed delete is reported as a kept branch and
        // not as a failed call.
        answer.branch_kept_reason = deleted.error().message();
      } else if (*deleted == wm::BranchDelete::NotMerged) {
        answer.branch_kept_reason = "the branch has commits that are not merged";
      } else {
        answer.branch_deleted = true;
      }
    }
  }
  return tarn_core::json::to_value(answer);
}

std::expected<std::string, remote_wire::RpcFailure> land_worker(const remote_wire::RemoteCheckout& from,
                                                                const remote_wire::RemoteCheckout& record,
                                                                const fs::path& worktree) {
  auto worker = verify_checkout(from);
  if (!worker) return std::unexpected(checkout_failure(worker.error()));
  // Both records must name the same repository, while the two paths must differ, or the worktree
  // would be merged into itself.
  if (from.git_identity != record.git_identity || from.git_common_dir != record.git_common_dir ||
      checkout::same_components(*worker, worktree)) {
    return std::unexpected(refused("Landing requires two distinct worktrees in the same repository."));
  }
  if (auto busy = checkout::busy_markers(*worker); !busy) return std::unexpected(busy.error());
  if (auto busy = checkout::busy_markers(worktree); !busy) return std::unexpected(busy.error());
  // Matches keys such as merge.ours.driver but not merge.conflictstyle. Success means at least one
  // driver is configured.
  auto drivers = tarn_core::git::output_text(worktree, {"config", "--name-only", "--get-regexp", "^merge\\..*\\.driver$"});
  if (drivers) {
    return std::unexpected(refused("This worktree has a custom merge driver. Land the worker from its SSH terminal."));
  }
  // Git config exits with an error and prints nothing when no key matches. That silent failure is
  // the wanted result here; any other one is real.
  if (!(drivers.error().kind == tarn_core::git::GitError::Kind::Failed && drivers.error().stderr.empty())) {
    return std::unexpected(git_failure(drivers.error()));
  }
  // Both sides are checked, and their options stay apart in LandOptions.
  auto worker_options = checkout::refuse_filter_drivers(*worker);
  if (!worker_options) return std::unexpected(checkout_failure(worker_options.error()));
  auto team_options = checkout::refuse_filter_drivers(worktree);
  if (!team_options) return std::unexpected(checkout_failure(team_options.error()));
  return checkout::merge_worker(*worker, worktree,
                                checkout::LandOptions{*worker, std::move(*worker_options), std::move(*team_options)});
}

}  // namespace tarn_server::dispatch
