/*
 * Runs git commands for worktrees, branches and bases, and turns their output into typed results.
 * Failures mostly go back to the caller as a GitError, but some are read as answers, such as an
 * invalid name or an unmerged branch, and fetch_base drops them. The listing functions fetch text
 * from git and leave the parsing to helpers that run no command: parse_worktree_list, list_bases
 * and pick_default_base.
 */
#include "core/worktree_manager.hpp"

#include <algorithm>

#include "core/text_rules.hpp"

namespace tarn_core::git::worktree_manager {
namespace {

std::expected<std::string, GitError> git_text(const Path& repo, std::initializer_list<std::string_view> args) {
  return output_text(repo, args);
}

// The lines are views into `text`, so the string behind it must outlive them. A final newline adds
// no empty line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (eol == std::string_view::npos) break;
    text.remove_prefix(eol + 1);
  }
  return lines;
}

}  // namespace

std::expected<std::vector<WorktreeEntry>, GitError> worktree_list(const Path& repo) {
  // NUL-ended fields: a path with a line break cannot pass for another worktree.
  auto text = read_text(repo, {"worktree", "list", "--porcelain", "-z"});
  if (!text) return std::unexpected(text.error());
  return parse_worktree_list(*text, '\0');
}

std::expected<BranchName, GitError> check_branch_name(const Path& repo, std::string_view name) {
  auto done = git_text(repo, {"check-ref-format", "--branch", name});
  if (done) return BranchName::Valid;
  // Only this kind of error is taken as a "no" to the name. Other kinds say nothing about it and
  // go back as errors.
  if (done.error().kind == GitError::Kind::Failed) return BranchName::Invalid;
  return std::unexpected(done.error());
}

bool is_valid_ref_name(const Path& repo, std::string_view ref) {
  // These must be caught here, since the prefix added below would hide them from git's check. Git
  // reads a leading "-" as an option and a leading "+" in a refspec as a forced update.
  if (ref.empty() || ref.starts_with('-') || ref.starts_with('+')) return false;
  const std::string full = "refs/heads/" + std::string(ref);
  return git_text(repo, {"check-ref-format", full}).has_value();
}

// Best effort: each way out is silent, so the caller cannot tell whether anything was fetched.
void fetch_base(const Path& repo, std::string_view base) {
  auto remotes = git_text(repo, {"remote"});
  if (!remotes) return;
  // Splits at the first slash: "origin/feature/x" is branch "feature/x" of the remote "origin".
  const auto slash = base.find('/');
  if (slash == std::string_view::npos) return;
  const std::string_view remote = base.substr(0, slash);
  const std::string_view branch = base.substr(slash + 1);
  const auto names = lines_of(*remotes);
  // A local branch may contain a slash too. "feature/x" is not fetched unless a remote is called
  // "feature".
  if (std::find(names.begin(), names.end(), remote) == names.end()) return;
  // The branch part comes from the caller: only a well-formed ref name may
  // reach git, and "--" keeps the remote and branch from being read as options.
  if (!is_valid_ref_name(repo, branch)) return;
  (void)git_text(repo, {"-c", "gc.auto=0", "-c", "maintenance.auto=false", "fetch", "--quiet", "--", remote, branch});
}

std::expected<void, GitError> add_worktree(const Path& repo, std::string_view branch, const Path& path,
                                           std::string_view base) {
  // git hands the base on to `git branch` without "--": a branch named like
  // an option goes as its full ref.
  const std::string start = base.starts_with('-') ? "refs/heads/" + std::string(base) : std::string(base);
  // --no-track keeps the new branch from taking a remote base such as origin/main as its upstream.
  // -b makes git refuse a branch name that already exists.
  auto done = git_text(repo, {"worktree", "add", "--no-track", "-b", branch, "--", path.string(), start});
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<void, GitError> remove_worktree(const Path& repo, const Path& path, bool force) {
  GitCommand command(repo);
  command.args({"worktree", "remove"});
  // Without --force git refuses to remove a worktree that has modified or untracked files.
  if (force) command.arg("--force");
  command.args({"--", path.string()});
  auto done = output_text(command);
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<bool, GitError> on_no_branch(const Path& repo, std::string_view head) {
  // Asks for at most one commit that `head` reaches but no branch, remote branch or tag does. Any
  // output therefore means that there are commits held by none of these.
  auto found = read_text(repo, {"rev-list", "-n", "1", head, "--not", "--branches", "--remotes", "--tags"});
  if (!found) return std::unexpected(found.error());
  return !found->empty();
}

std::expected<void, GitError> prune_worktrees(const Path& repo) {
  auto done = git_text(repo, {"worktree", "prune"});
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<BranchDelete, GitError> delete_branch(const Path& repo, std::string_view branch) {
  auto done = git_text(repo, {"branch", "-d", "--", branch});
  if (done) return BranchDelete::Deleted;
  // -d refuses a branch with unmerged commits. That refusal is a result of its own, so the caller
  // can decide on force_delete_branch, whose -D skips the check.
  if (done.error().stderr_contains("not fully merged")) return BranchDelete::NotMerged;
  return std::unexpected(done.error());
}

std::expected<void, GitError> force_delete_branch(const Path& repo, std::string_view branch) {
  auto done = git_text(repo, {"branch", "-D", "--", branch});
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<std::string, GitError> branch_commit(const Path& repo, std::string_view branch) {
  // The full ref keeps a tag of the same name from being picked, and "^{commit}" makes the lookup
  // fail unless it leads to a commit.
  const std::string spec = "refs/heads/" + std::string(branch) + "^{commit}";
  return git_text(repo, {"rev-parse", "--verify", "--quiet", spec});
}

std::expected<RepoRefs, GitError> repo_refs(const Path& repo) {
  auto listing = read_text(repo, {"for-each-ref", "--format=%(refname)", "refs/heads", "refs/remotes"});
  if (!listing) return std::unexpected(listing.error());
  RepoRefs refs;
  for (std::string_view line : lines_of(*listing)) {
    // A remote's HEAD only points to another of its branches, so it is not listed as a branch
    // itself.
    if (line.ends_with("/HEAD")) continue;
    if (auto name = short_branch_name(line)) refs.refs.push_back(std::move(*name));
  }
  std::sort(refs.refs.begin(), refs.refs.end());

  if (auto origin_head = read_text(repo, {"symbolic-ref", "--short", "refs/remotes/origin/HEAD"});
      origin_head && !origin_head->empty()) {
    const std::string spec = *origin_head + "^{commit}";
    // origin/HEAD can still name a branch that is gone, so it becomes the default only if it leads
    // to a commit.
    if (read_text(repo, {"rev-parse", "--verify", "--quiet", spec})) {
      refs.default_base = *origin_head;
      return refs;
    }
  }
  // Prints nothing on a detached HEAD; the literal "HEAD" is then the last resort.
  if (auto current = read_text(repo, {"branch", "--show-current"}); current && !current->empty()) {
    refs.default_base = *current;
    return refs;
  }
  refs.default_base = "HEAD";
  return refs;
}

std::vector<std::string> list_bases(std::string_view listing, std::string_view remote) {
  const std::string prefix = std::string(remote) + "/";
  std::vector<std::string> bases;
  for (const std::string_view raw : lines_of(listing)) {
    const auto line = text::trim(raw);
    // With the remote "origin", "origin/main" becomes "main", while a line reading just "origin"
    // lacks the slash and is dropped.
    if (!line.starts_with(prefix)) continue;
    const auto name = line.substr(prefix.size());
    if (name.empty() || name == "HEAD") continue;
    bases.emplace_back(name);
  }
  std::sort(bases.begin(), bases.end());
  // unique removes only neighbouring duplicates, so the sort must come first. The cut below then
  // keeps the first names in sorted order.
  bases.erase(std::unique(bases.begin(), bases.end()), bases.end());
  if (bases.size() > kMaxBases) bases.resize(kMaxBases);
  return bases;
}

std::string pick_default_base(const std::vector<std::string>& bases, const std::optional<std::string>& remote_head,
                              std::string_view remote, std::string_view branch) {
  const auto contains = [&](std::string_view name) { return std::find(bases.begin(), bases.end(), name) != bases.end(); };
  std::string chosen;
  if (remote_head) {
    std::string_view head = text::trim(*remote_head);
    const std::string prefix = std::string(remote) + "/";
    if (head.starts_with(prefix)) head.remove_prefix(prefix.size());
    // The remote's HEAD counts only if its branch is among the bases; otherwise the choice falls
    // to the names below.
    if (contains(head)) chosen = std::string(head);
  }
  if (chosen.empty()) {
    // The bases {dev, release} give "dev", the first in the list. An empty list still gives
    // "main", so the result is not empty.
    chosen = contains("main") ? "main" : contains("master") ? "master" : bases.empty() ? "main" : bases[0];
  }
  // Avoids offering the branch as its own base: with the bases {dev, main} and the branch "main",
  // "dev" is returned. If there is no other base, the choice stands.
  if (chosen == branch) {
    for (const auto& b : bases) {
      if (b != branch) return b;
    }
  }
  return chosen;
}

std::expected<RemoteBases, GitError> remote_bases(const Path& repo, std::string_view remote, std::string_view branch) {
  // The closing slash limits the listing to this remote, so "origin" does not bring in the refs of
  // "origin2".
  auto listing = read_text(repo, {"for-each-ref", "--format=%(refname:short)", "refs/remotes/" + std::string(remote) + "/"});
  if (!listing) return std::unexpected(listing.error());
  RemoteBases found;
  found.bases = list_bases(*listing, remote);
  // A remote added and fetched rather than cloned has no HEAD: the branches decide.
  std::optional<std::string> remote_head;
  if (auto head = read_text(repo, {"symbolic-ref", "--short", "refs/remotes/" + std::string(remote) + "/HEAD"})) {
    remote_head = std::move(*head);
  }
  found.default_base = pick_default_base(found.bases, remote_head, remote, branch);
  return found;
}

}  // namespace tarn_core::git::worktree_manager
