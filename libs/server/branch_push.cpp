/*
 * Decides whether a host checkout may push or pull, and does the push. push_branch reads the
 * branch's sync state, settles the remote from it or from git's configuration, and adds a lease
 * when forcing; git runs the push only after every refusal has been ruled out. history_holds backs
 * the lease by comparing the upstream's extra commits with HEAD's reflog.
 */
#include "server/branch_push.hpp"

#include <set>

#include "core/changes/branch_sync.hpp"
#include "core/changes/change_list.hpp"
#include "core/git.hpp"
#include "server/dispatch_checks.hpp"
#include "server/land_merge.hpp"
#include "server/operation_failure.hpp"

namespace tarn_server::dispatch {
namespace fs = std::filesystem;

namespace {

std::set<std::string> lines(const std::string& text) {
  std::set<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    // A last line without a line feed ends at the text's size; `at` then passes the size and the
    // loop stops. Empty lines are dropped.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (end > at) out.insert(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Every commit the upstream has beyond HEAD was once at HEAD here.
bool history_holds(const fs::path& worktree, const std::string& commit) {
  auto remote_only = tarn_core::git::output_text(worktree, {"rev-list", "HEAD.." + commit});
  // After commit A is pushed and amended to B, HEAD..A lists A and the reflog still has it, so the
  // answer is true. Only 300 entries are read: a commit last seen earlier counts as unknown, as
  // does a failure of either command.
  auto reflog = tarn_core::git::output_text(worktree, {"reflog", "show", "--format=%H", "-n", "300", "HEAD"});
  if (!remote_only || !reflog) return false;
  const std::set<std::string> seen = lines(*reflog);
  for (const std::string& line : lines(*remote_only)) {
    if (!seen.contains(line)) return false;
  }
  return true;
}

}  // namespace

std::expected<void, remote_wire::RpcFailure> push_branch(const fs::path& worktree, bool force) {
  auto sync = tarn_core::changes::read_branch_sync(worktree);
  if (!sync) return std::unexpected(change_failure(sync.error()));
  if (!sync->branch) return std::unexpected(refused("Choose a named Git branch before pushing."));
  const std::string& branch = *sync->branch;
  tarn_core::git::GitCommand push(worktree);
  push.args({"push", "--no-follow-tags", "--recurse-submodules=no"}).time_limit(tarn_core::changes::kSyncTimeLimit);
  std::string remote;
  // With no upstream there is no remote commit to lease, so a first push is never forced.
  if (!sync->upstream) {
    if (force) return std::unexpected(refused("Publish the branch before force pushing."));
    if (!sync->remote) return std::unexpected(refused("Configure a Git remote before pushing."));
    remote = *sync->remote;
    push.arg("--set-upstream");
  } else {
    auto configured = tarn_core::git::output_text(worktree, {"config", "--get", "branch." + branch + ".remote"});
    if (!configured) return std::unexpected(git_failure(configured.error()));
    auto merge = tarn_core::git::output_text(worktree, {"config", "--get", "branch." + branch + ".merge"});
    if (!merge) return std::unexpected(git_failure(merge.error()));
    // A remote of "." means the upstream is a local branch. The merge ref must also carry this
    // branch's own name, since the push below uses one name on both sides.
    if (*configured == "." || *merge != "refs/heads/" + branch) {
      return std::unexpected(refused("Push through the remote terminal when the upstream uses another branch."));
    }
    remote = *configured;
    if (force) {
      if (!sync->rewritten) {
        return std::unexpected(
            refused("The remote branch has changes this checkout did not rewrite. Fetch and review it before pushing."));
      }
      // The upstream is resolved once to a hash, so the history check and the lease concern the
      // same commit even if a fetch moves the tracking ref in between.
      auto commit = tarn_core::git::output_text(worktree, {"rev-parse", "--verify", "--end-of-options", *sync->upstream});
      if (!commit) return std::unexpected(git_failure(commit.error()));
      if (!is_full_commit_hash(*commit) || !history_holds(worktree, *commit)) {
        return std::unexpected(refused("The expected remote commit could not be verified."));
      }
      push.arg("--force-with-lease=refs/heads/" + branch + ":" + *commit);
    }
  }
  // "--" keeps the remote's name from being read as an option, and the full refspec leaves the
  // choice of branch to this code instead of git's push settings.
  push.arg("--").arg(remote).arg("refs/heads/" + branch + ":refs/heads/" + branch);
  if (auto pushed = tarn_core::git::run_command(push); !pushed) return std::unexpected(git_failure(pushed.error()));
  return {};
}

std::expected<void, remote_wire::RpcFailure> check_pull_allowed(const fs::path& worktree) {
  // Checked before the change list, so an unfinished merge that also left changes is reported as
  // the unfinished operation.
  if (auto busy = checkout::busy_markers(worktree); !busy) return busy;
  auto changes = tarn_core::changes::list_changes(worktree);
  if (!changes) return std::unexpected(git_failure(changes.error()));
  if (!changes->empty()) return std::unexpected(refused("Commit or stash the remote worktree's changes before pulling."));
  return {};
}

}  // namespace tarn_server::dispatch
