#pragma once
// The worktree operations on git: listing, creating on a new branch,
// removing, deleting branches and reading the refs a worktree can start from.
// Every operation takes the repository folder that git runs in.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/git.hpp"
#include "core/json_record.hpp"
#include "core/worktree_list.hpp"

namespace tarn_core::git::worktree_manager {

using Path = std::filesystem::path;

/// The refs a new worktree can start from.
struct RepoRefs {
  std::string default_base;       // ref new worktrees branch from unless the user picks another
  std::vector<std::string> refs;  // local and remote-tracking branches, byte order
};

enum class BranchName { Valid, Invalid };
enum class BranchDelete { Deleted, NotMerged };

/// `git worktree list --porcelain`, parsed; the main worktree first.
std::expected<std::vector<WorktreeEntry>, GitError> worktree_list(const Path& repo);

/// Valid when `git check-ref-format --branch` accepts `name`; Invalid when it
/// refuses; other git failures are returned.
std::expected<BranchName, GitError> check_branch_name(const Path& repo, std::string_view name);

/// True when `ref` is safe to hand to git as a ref: no leading "-", and
/// `git check-ref-format` accepts "refs/heads/<ref>". False on any failure.
bool is_valid_ref_name(const Path& repo, std::string_view ref);

/// Best effort: fetches the branch part of `base` from its remote when the
/// part before the first "/" names a remote. Never fails; a branch part that
/// is not a valid ref name is not fetched.
void fetch_base(const Path& repo, std::string_view base);

/// `git worktree add --no-track -b <branch> -- <path> <base>`; a base that
/// starts with "-" is taken as the local branch "refs/heads/<base>".
std::expected<void, GitError> add_worktree(const Path& repo, std::string_view branch, const Path& path,
                                           std::string_view base);

/// `git worktree remove [--force] -- <path>`.
std::expected<void, GitError> remove_worktree(const Path& repo, const Path& path, bool force);

/// True when the commit `head` is held by no local branch, remote-tracking
/// branch or tag: a detached worktree's own commits, which removing it would
/// leave unreachable. Git failures are returned.
std::expected<bool, GitError> on_no_branch(const Path& repo, std::string_view head);

/// `git worktree prune`.
std::expected<void, GitError> prune_worktrees(const Path& repo);

/// `git branch -d`: Deleted, NotMerged (git says "not fully merged"), or the failure.
std::expected<BranchDelete, GitError> delete_branch(const Path& repo, std::string_view branch);

/// `git branch -D`.
std::expected<void, GitError> force_delete_branch(const Path& repo, std::string_view branch);

/// The commit a local branch points at.
std::expected<std::string, GitError> branch_commit(const Path& repo, std::string_view branch);

/// The branches and the default base of the repository.
std::expected<RepoRefs, GitError> repo_refs(const Path& repo);

inline constexpr std::size_t kMaxBases = 100;

/// A remote's branches that a pull request or a comparison can start from.
struct RemoteBases {
  std::vector<std::string> bases;  // the remote's branch names, byte order, at most 100
  std::string default_base;
};

/// The remote's branch names of a for-each-ref listing: prefix stripped,
/// HEAD dropped, sorted, unique, at most 100.
std::vector<std::string> list_bases(std::string_view listing, std::string_view remote);

/// The base chosen first: the remote's HEAD when it names one of `bases`,
/// else main, master, the first base or "main"; never `branch` while
/// another base is there.
std::string pick_default_base(const std::vector<std::string>& bases, const std::optional<std::string>& remote_head,
                              std::string_view remote, std::string_view branch);

/// The branches of `remote` and the default base for `branch`, from its
/// remote-tracking refs and, when there is one, refs/remotes/<remote>/HEAD.
/// Fails with the listing's git failure.
std::expected<RemoteBases, GitError> remote_bases(const Path& repo, std::string_view remote, std::string_view branch);

}  // namespace tarn_core::git::worktree_manager

// Only written, to the screen's new-worktree dialog.
template <>
struct tarn_core::json::Mapping<tarn_core::git::worktree_manager::RepoRefs> {
  using T = tarn_core::git::worktree_manager::RepoRefs;
  static constexpr std::string_view name = "RepoRefs";
  static constexpr auto fields = std::tuple{
      field("defaultBase", &T::default_base).doc("Ref new worktrees branch from unless the user picks another one."),
      field("refs", &T::refs).doc("Local branches and remote-tracking branches, e.g. `main`, `origin/main`."),
  };
};
