/*
 * Looks for a Git operation under way and merges a worker's HEAD commit into the team's worktree,
 * all by running git. merge_worker first needs both worktrees clean and the worker on a branch,
 * then resolves the commit, merges it and aborts a merge that failed. Its git calls go through
 * merge_git, which picks the extra settings by folder. busy_markers is a separate check that
 * merge_worker does not make itself.
 */
#include "server/land_merge.hpp"

#include <sys/stat.h>

#include <chrono>

#include "core/changes/worker_merge.hpp"
#include "core/git.hpp"
#include "core/text_rules.hpp"
#include "server/checkout_error.hpp"
#include "server/checkout_git.hpp"
#include "server/operation_failure.hpp"

namespace tarn_server::checkout {
namespace fs = std::filesystem;
using tarn_core::changes::LandError;
using tarn_core::git::GitCommand;
using namespace std::chrono_literals;

namespace {

remote_wire::RpcFailure land_refusal(LandError error) { return dispatch::refused(error.message()); }

std::expected<std::string, tarn_core::git::GitError> merge_git(const fs::path& folder, const LandOptions& options,
                                                               std::initializer_list<std::string_view> arguments) {
  GitCommand command(folder);
  const auto& settings = same_components(folder, options.worker) ? options.worker_options : options.other_options;
  for (const auto& [key, value] : settings) command.config(key, value);
  // Git reads -c only ahead of the subcommand, so the setting precedes the arguments. It denies
  // each transport that has no protocol setting of its own.
  command.args({"-c", "protocol.allow=never"}).args(arguments).time_limit(35s);
  return tarn_core::git::output_text(command);
}

}  // namespace

std::expected<void, remote_wire::RpcFailure> busy_markers(const fs::path& worktree) {
  for (std::string_view marker : {"MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD", "rebase-apply", "rebase-merge"}) {
    // A linked worktree keeps its markers in its own git folder, not under worktree/.git, so git
    // is asked for the place; a relative answer counts from the worktree.
    auto place = tarn_core::git::output_text(worktree, {"rev-parse", "--git-path", marker});
    if (!place) return std::unexpected(dispatch::git_failure(place.error()));
    const fs::path path = fs::path(*place).is_absolute() ? fs::path(*place) : worktree / *place;
    struct stat info {};
    // lstat does not follow links, so a dangling symlink still counts as a marker.
    if (::lstat(path.c_str(), &info) == 0) return std::unexpected(dispatch::refused(kBusy));
  }
  return {};
}

std::expected<std::string, remote_wire::RpcFailure> merge_worker(const fs::path& worker, const fs::path& team,
                                                                 const LandOptions& options) {
  const auto git_error = [](tarn_core::git::GitError error) {
    return std::unexpected(land_refusal(LandError{LandError::Kind::Git, std::move(error), {}}));
  };
  for (const auto& [folder, which] : {std::pair{worker, "the worker's worktree"}, std::pair{team, "the team's worktree"}}) {
    auto status = merge_git(folder, options, {"status", "--porcelain"});
    if (!status) return git_error(std::move(status.error()));
    if (!tarn_core::text::trim(*status).empty()) {
      return std::unexpected(land_refusal(LandError{LandError::Kind::Dirty, {}, which}));
    }
  }
  auto branch = merge_git(worker, options, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!branch) return git_error(std::move(branch.error()));
  const std::string name(tarn_core::text::trim(*branch));
  // On a detached HEAD, --abbrev-ref prints the word HEAD instead of a branch name.
  if (name == "HEAD") return std::unexpected(land_refusal(LandError{LandError::Kind::NotOnBranch, {}, {}}));
  auto commit = merge_git(worker, options, {"rev-parse", "--verify", "HEAD"});
  if (!commit) return git_error(std::move(commit.error()));
  const std::string head(tarn_core::text::trim(*commit));
  // --no-ff asks for a merge commit even where a fast-forward would do, and --no-edit takes the
  // default message without opening an editor.
  auto merged = merge_git(team, options, {"merge", "--no-ff", "--no-edit", "--", head});
  // The abort's own result is dropped, so the refusal carries the error of the merge.
  if (!merged) {
    (void)merge_git(team, options, {"merge", "--abort"});
    return std::unexpected(land_refusal(LandError{LandError::Kind::MergeFailed, std::move(merged.error()), name}));
  }
  return "merged " + name;
}

}  // namespace tarn_server::checkout
