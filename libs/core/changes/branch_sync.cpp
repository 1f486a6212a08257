/*
 * Runs git to read where a worktree's branch stands, to move it and to commit on it.
 * read_branch_sync is the base: fetch, pull, push and force push call it first and decide from its
 * fresh answer whether to run at all and with which remote or refs. Their transfers go through
 * run_sync, which sets the time limit. commit_changes takes another path: it checks the message,
 * then the index or the last commit, and then lets git write. Nothing is remembered between calls,
 * so an answer is only as current as the git runs behind it.
 */
#include "core/changes/branch_sync.hpp"
#include "core/changes/change_list.hpp"
#include "core/text_rules.hpp"

#include <algorithm>
#include <charconv>
#include <future>
#include <set>
#include <string_view>

namespace tarn_core::changes {
namespace {

namespace fs = std::filesystem;
using Kind = ChangeError::Kind;

// The pieces are views into `text`, which must outlive them. Empty pieces are kept, so field
// positions stay fixed and there is at least one piece: "a\t\tb" gives "a", "" and "b", and an
// empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find(sep, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// Text that ends in a newline yields a last empty line, which the callers have to pass over.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (auto line : split(text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

// `piece` must start with `prefix`, as only the prefix's length is used here: "ahead 3" leaves "3"
// and gives 3. Anything but a whole number that fits, such as "3x" or an empty rest, gives 0.
std::uint32_t count_after(std::string_view piece, std::string_view prefix) {
  std::uint32_t value = 0;
  const auto rest = piece.substr(prefix.size());
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  return ec == std::errc() && end == rest.data() + rest.size() ? value : 0;
}

// A detached HEAD leaves `branch` empty; a branch without an upstream leaves both upstream fields
// empty and the counts at 0.
struct BranchState {
  std::optional<std::string> branch;
  std::optional<std::string> upstream;
  std::optional<std::string> upstream_ref;  // in full: "refs/remotes/origin/main"
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
};

// Lists the local branches in one git run and takes the row that %(HEAD) marks with a star. Tabs
// can separate the fields because a ref name cannot hold one. A row of "*", "refs/heads/main",
// "origin/main", "ahead 2, behind 1" and "refs/remotes/origin/main" gives ahead 2 and behind 1.
std::expected<BranchState, git::GitError> current_branch_state(const fs::path& worktree) {
  auto out = git::read_text(worktree, {"for-each-ref",
                                       "--format=%(HEAD)%09%(refname)%09%(upstream:short)%09%(upstream:track,nobracket)"
                                       "%09%(upstream)",
                                       "refs/heads/"});
  if (!out) return std::unexpected(out.error());
  for (auto line : lines_of(*out)) {
    const auto fields = split(line, '\t');
    if (text::trim(fields[0]) != "*") continue;
    BranchState state;
    if (fields.size() > 1 && fields[1].starts_with("refs/heads/")) {
      state.branch = std::string(fields[1].substr(std::string_view("refs/heads/").size()));
    }
    if (fields.size() > 2 && !fields[2].empty()) state.upstream = std::string(fields[2]);
    // An upstream that no longer exists reads "gone" here, which matches neither prefix: both
    // counts stay 0 while the upstream's name is kept.
    if (fields.size() > 3) {
      for (auto piece : split(fields[3], ',')) {
        piece = text::trim(piece);
        if (piece.starts_with("ahead ")) state.ahead = count_after(piece, "ahead ");
        if (piece.starts_with("behind ")) state.behind = count_after(piece, "behind ");
      }
    }
    if (fields.size() > 4 && fields[4].starts_with("refs/")) state.upstream_ref = std::string(fields[4]);
    return state;
  }
  // A detached HEAD, or a branch without a commit yet.
  BranchState state;
  // symbolic-ref fails on a detached HEAD, which leaves `branch` empty instead of failing the
  // read. On a branch without a commit it still gives the name.
  if (auto name = git::read_text(worktree, {"symbolic-ref", "-q", "--short", "HEAD"})) {
    const auto trimmed = text::trim(*name);
    if (!trimmed.empty()) state.branch = std::string(trimmed);
  }
  return state;
}

// Every commit only the remote has is one the branch itself pointed at
// before: an amend or a finished rebase replaced it here. The branch's own
// reflog, not HEAD's: a rebase checks out the upstream on HEAD as it starts,
// so after a conflict and its abort HEAD's reflog holds a colleague's commit
// that this branch never had.
bool is_rewritten(const fs::path& worktree, const std::string& branch, const std::string& upstream_commit) {
  auto remote_only = git::read_text(worktree, {"rev-list", "HEAD.." + upstream_commit});
  if (!remote_only) return false;
  // Just the newest 300 entries are read, so a commit the branch left longer ago counts as one it
  // never had, and the answer is no.
  auto reflog = git::read_text(worktree, {"reflog", "show", "--format=%H", "-n", "300", "refs/heads/" + branch});
  if (!reflog) return false;
  std::set<std::string_view> seen;
  for (auto line : lines_of(*reflog)) seen.insert(line);
  bool any = false;
  for (auto line : lines_of(*remote_only)) {
    if (line.empty()) continue;
    // One unknown commit settles it: with A and B only on the remote and just A in the reflog,
    // replacing the remote branch would lose B.
    if (!seen.contains(line)) return false;
    any = true;
  }
  // False when the remote has no commit of its own, since then nothing there was replaced.
  return any;
}

struct UpstreamTarget {
  std::string remote;
  std::string ref;  // the branch on the remote: "refs/heads/main"
};

// Where the branch's upstream lives, NUL-separated since a hand-edited
// remote name may hold any other character.
std::optional<UpstreamTarget> upstream_target(const fs::path& worktree, const std::string& branch) {
  auto out = git::read_text(
      worktree, {"for-each-ref", "--format=%(upstream:remotename)%00%(upstream:remoteref)", "refs/heads/" + branch});
  if (!out) return std::nullopt;
  const auto nul = out->find('\0');
  // An empty remote name means that the branch has no upstream configured.
  if (nul == std::string::npos || nul == 0) return std::nullopt;
  UpstreamTarget target{out->substr(0, nul), out->substr(nul + 1)};
  // The length is given because a literal that starts with NUL would otherwise read as empty. A
  // NUL or newline inside the ref would mean that more than one row was read, so it is turned away
  // before it can end up in a refspec.
  const bool one_ref = target.ref.find_first_of(std::string_view("\0\n", 2)) == std::string::npos;
  if (!target.ref.starts_with("refs/") || !one_ref) return std::nullopt;
  return target;
}

// Git's output is dropped; the caller learns just whether the run worked, or why not.
std::expected<void, ChangeError> run_sync(const fs::path& worktree, std::initializer_list<std::string_view> args) {
  git::GitCommand command(worktree);
  command.args(args).time_limit(kSyncTimeLimit);
  if (auto out = git::run_command(command); !out) return std::unexpected(ChangeError::of(out.error()));
  return {};
}

// Another branch that holds HEAD, local or remote-tracking, other than the
// branch itself and its remote upstream (which the pushed check covers).
// A worktree branch with no commits of its own points at its base's commit:
// amending that would rewrite the base's history on this branch.
std::expected<std::optional<std::string>, git::GitError> other_branch_with_head(const fs::path& worktree) {
  auto state = current_branch_state(worktree);
  if (!state) return std::unexpected(state.error());
  // Left empty on a detached HEAD. No listed ref has an empty name, so the comparison below then
  // skips nothing.
  const std::string own = state->branch ? "refs/heads/" + *state->branch : std::string();
  // An upstream outside refs/remotes/ is a local branch that this one tracks. It gets no
  // exemption: if it holds HEAD, amending would part the two, so it counts as another branch.
  const std::string upstream =
      state->upstream_ref && state->upstream_ref->starts_with("refs/remotes/") ? *state->upstream_ref : std::string();
  auto out = git::read_text(worktree, {"for-each-ref", "--contains", "HEAD", "--format=%(refname)%00%(symref)%00%(refname:short)",
                                       "refs/heads/", "refs/remotes/"});
  if (!out) return std::unexpected(out.error());
  for (auto line : lines_of(*out)) {
    const auto fields = split(line, '\0');
    if (fields.size() != 3 || !fields[1].empty()) continue;  // origin/HEAD names another ref
    if (fields[0] == own || fields[0] == upstream) continue;
    return std::optional<std::string>(std::string(fields[2]));
  }
  // The outer expected tells a failed read from this answer, which says that no other branch holds
  // HEAD.
  return std::optional<std::string>();
}

}  // namespace

std::expected<std::vector<std::string>, git::GitError> list_remotes(const fs::path& worktree) {
  auto out = git::read_text(worktree, {"remote"});
  if (!out) return std::unexpected(out.error());
  std::vector<std::string> names;
  for (auto line : lines_of(*out)) {
    line = text::trim(line);
    if (!line.empty()) names.emplace_back(line);
  }
  return names;
}

std::expected<BranchSync, ChangeError> read_branch_sync(const fs::path& worktree) {
  // The lambda uses `worktree` by reference, so the thread must be done before this function
  // returns; get() below comes before the first return for that reason too.
  auto remotes = std::async(std::launch::async, [&] { return list_remotes(worktree); });
  auto state = current_branch_state(worktree);
  std::optional<std::expected<std::vector<std::string>, git::GitError>> listed;
  try {
    // get() passes on an exception thrown in the thread. `listed` then stays empty, which is
    // reported as Interrupted further down, after the branch's own error has had its turn.
    listed = remotes.get();
  } catch (...) {
  }
  if (!state) return std::unexpected(ChangeError::of(state.error()));
  if (!listed) return std::unexpected(ChangeError::with(Kind::Interrupted, "reading the remotes"));
  if (!*listed) return std::unexpected(ChangeError::of(listed->error()));

  BranchSync sync{state->branch, state->upstream, state->ahead, state->behind, std::nullopt, false, std::nullopt};
  const auto& names = **listed;
  // "origin" wins wherever it stands in the list, else the first name is taken: "backup", "origin"
  // gives origin, while "backup", "mirror" gives backup.
  if (std::find(names.begin(), names.end(), "origin") != names.end()) {
    sync.remote = "origin";
  } else if (!names.empty()) {
    sync.remote = names.front();
  }
  if (state->upstream_ref) {
    // A gone upstream has no commit.
    if (auto commit = git::read_text(worktree, {"rev-parse", "-q", "--verify", *state->upstream_ref + "^{commit}"})) {
      if (!commit->empty()) sync.upstream_commit = std::move(*commit);
    }
  }
  // Only a branch that has diverged can have been rewritten, so the two extra git runs are spent
  // just then.
  if (sync.ahead > 0 && sync.behind > 0 && sync.branch && sync.upstream_commit) {
    sync.rewritten = is_rewritten(worktree, *sync.branch, *sync.upstream_commit);
  }
  return sync;
}

std::expected<void, ChangeError> fetch_remote(const fs::path& worktree) {
  auto sync = read_branch_sync(worktree);
  if (!sync) return std::unexpected(sync.error());
  if (!sync->remote) return {};
  // Remote and branch names come from the repository: after "--" and as full
  // refs git cannot read them as options such as --upload-pack or --mirror.
  return run_sync(worktree, {"fetch", "--quiet", "--", *sync->remote});
}

std::expected<void, ChangeError> pull_branch(const fs::path& worktree, PullKind kind) {
  auto sync = read_branch_sync(worktree);
  if (!sync) return std::unexpected(sync.error());
  if (!sync->upstream) return std::unexpected(ChangeError::with(Kind::SyncUnavailable, "the branch has no upstream to pull from"));
  // The pull moves this worktree's files only, never a submodule's (git.hpp).
  auto pulled = run_sync(worktree, {"pull", kind == PullKind::FastForward ? "--ff-only" : "--rebase"});
  if (!pulled && kind == PullKind::Rebase) {
    // An abort that succeeds after git failed undid a rebase that stopped at
    // a conflict: git's advice to resolve and continue it no longer applies.
    // One that fails (no rebase had started) is moot; the pull's error stands.
    git::GitCommand abort(worktree);
    abort.args({"rebase", "--abort"});
    const bool undone = git::output_text(abort).has_value();
    // An error of another kind is returned as it is, even if the abort undid something, because
    // only a failed run is taken to mean a conflict.
    if (undone && pulled.error().git.kind == git::GitError::Kind::Failed) {
      return std::unexpected(ChangeError::with(
          Kind::Refused, "your commits conflict with the remote's, so the pull was undone and the branch is as it was"));
    }
  }
  return pulled;
}

std::expected<void, ChangeError> push_branch(const fs::path& worktree) {
  auto sync = read_branch_sync(worktree);
  if (!sync) return std::unexpected(sync.error());
  if (!sync->branch) return std::unexpected(ChangeError::with(Kind::SyncUnavailable, "the branch is detached"));
  // With an upstream set, the choice of remote and refs is left to git and the user's push
  // settings.
  if (sync->upstream) return run_sync(worktree, {"push"});
  if (!sync->remote) return std::unexpected(ChangeError::with(Kind::SyncUnavailable, "there is no remote to push to"));
  // The full ref stands on both sides, so "main" becomes "refs/heads/main:refs/heads/main" and the
  // new remote branch takes the local name.
  const std::string ref = "refs/heads/" + *sync->branch;
  return run_sync(worktree, {"push", "--set-upstream", "--", *sync->remote, ref + ":" + ref});
}

std::expected<void, ChangeError> force_push_branch(const fs::path& worktree, std::string_view upstream_commit) {
  auto sync = read_branch_sync(worktree);
  if (!sync) return std::unexpected(sync.error());
  if (!sync->branch) return std::unexpected(ChangeError::with(Kind::SyncUnavailable, "the branch is detached"));
  const auto no_upstream = [] {
    return std::unexpected(ChangeError::with(Kind::SyncUnavailable, "the branch has no upstream to replace"));
  };
  if (!sync->upstream) return no_upstream();
  // This has to come before the lease is built. With nothing after the colon, git would read the
  // lease as a demand that the remote branch does not exist.
  if (!is_object_name(upstream_commit)) {
    return std::unexpected(ChangeError::with(Kind::Refused, "that is not a commit hash"));
  }
  auto target = upstream_target(worktree, *sync->branch);
  if (!target) return no_upstream();
  // The lease names the exact commit the user saw: git refuses the push once
  // the remote branch is anywhere else.
  const std::string lease = "--force-with-lease=" + target->ref + ":" + std::string(upstream_commit);
  // The two sides may differ: a local "work" that tracks "main" gives
  // "refs/heads/work:refs/heads/main". There is no leading plus, since that would force the push
  // by itself, whatever the lease says.
  const std::string refspec = "refs/heads/" + *sync->branch + ":" + target->ref;
  auto pushed = run_sync(worktree, {"push", lease, "--", target->remote, refspec});
  // Git marks a ref refused for its lease with this text. Other failures go back unchanged.
  if (!pushed && pushed.error().git.stderr_contains("(stale info)")) {
    return std::unexpected(ChangeError::with(
        Kind::Refused, "the remote branch moved since it was last read, so it was not replaced"));
  }
  return pushed;
}

std::expected<std::string, ChangeError> check_commit_message(std::string_view summary, std::string_view description) {
  const auto invalid = [](const char* text) { return std::unexpected(ChangeError::with(Kind::InvalidMessage, text)); };
  const auto trimmed = text::trim(summary);
  if (trimmed.empty()) return invalid("the commit needs a summary");
  if (trimmed.find_first_of("\r\n") != std::string_view::npos) return invalid("the summary must be one line");
  // Counts code points, not bytes, so the limits do not depend on the script. UTF-8 continuation
  // bytes have the top bits 10 and are skipped: "é" is 0xC3 0xA9 and counts as 1.
  const auto scalars = [](std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
  };
  if (scalars(trimmed) > 200) return invalid("the summary is too long");
  if (scalars(description) > 10000) return invalid("the description is too long");
  if (trimmed.find('\0') != std::string_view::npos || description.find('\0') != std::string_view::npos) {
    return invalid("the message contains a NUL character");
  }
  // The blank line is what parts git's subject from its body: "Fix" and " why " give
  // "Fix\n\nwhy\n", while a description of spaces alone gives "Fix\n".
  const auto body = text::trim(description);
  std::string message(trimmed);
  if (body.empty()) return message + "\n";
  message += "\n\n";
  message += body;
  message += "\n";
  return message;
}

std::expected<void, ChangeError> commit_changes(const fs::path& worktree, std::string_view summary,
                                                std::string_view description, AmendMode mode) {
  auto message = check_commit_message(summary, description);
  if (!message) return std::unexpected(message.error());
  // The index is checked only for a new commit; an amend with nothing staged is allowed, as it can
  // change the message alone.
  if (mode == AmendMode::None) {
    auto staged = git::output_text(worktree, {"diff", "--cached", "--name-only"});
    if (!staged) return std::unexpected(ChangeError::of(staged.error()));
    if (staged->empty()) return std::unexpected(ChangeError::with(Kind::InvalidMessage, "nothing is staged to commit"));
  } else {
    // On a branch without commits HEAD resolves to nothing, and other_branch_with_head below could
    // not ask which branches contain it.
    if (!git::output_text(worktree, {"rev-parse", "--verify", "-q", "HEAD"})) {
      return std::unexpected(ChangeError::with(Kind::Refused, "there is no commit to amend yet"));
    }
    auto shared = other_branch_with_head(worktree);
    if (!shared) return std::unexpected(ChangeError::of(shared.error()));
    if (*shared) {
      return std::unexpected(ChangeError::with(
          Kind::Refused, "the last commit also belongs to " + **shared +
                             ", not only to this branch; make a new commit instead of amending it"));
    }
    // AmendPushed passes over this check but not the one above. An ahead count of 1 or more means
    // that HEAD itself is unpushed, because an upstream that held HEAD would hold its ancestors
    // too.
    if (mode == AmendMode::Amend) {
      auto sync = read_branch_sync(worktree);
      if (!sync) return std::unexpected(sync.error());
      if (sync->upstream && sync->ahead == 0) {
        return std::unexpected(ChangeError::with(
            Kind::Refused, "the last commit is already on the remote; amending it needs a force push"));
      }
    }
  }
  git::GitCommand command(worktree);
  // The message goes in through standard input, so its length and content never touch the command
  // line. The `whitespace` cleanup keeps lines that start with "#", whatever the user's
  // commit.cleanup says.
  command.args({"commit", "--cleanup=whitespace", "-F", "-"});
  if (mode != AmendMode::None) command.arg("--amend");
  command.stdin_bytes(std::move(*message));
  if (auto out = git::run_command(command); !out) return std::unexpected(ChangeError::of(out.error()));
  return {};
}

}  // namespace tarn_core::changes
