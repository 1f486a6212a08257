/*
 * Finds the pull request of a checkout's branch in two steps: git names the branch, then gh lists
 * the pull requests with that head, and the shared lookup code picks one from the output. Failures
 * of either program become lookup errors.
 */
#include "server/branch_pull_request.hpp"

#include "core/gh.hpp"
#include "core/git.hpp"

namespace tarn_server::dispatch {
namespace pr = tarn_core::pull_request;
using Kind = pr::PullRequestLookupError::Kind;

namespace {

constexpr std::string_view kMembers =
    "number,title,url,state,isDraft,reviewDecision,headRefName,baseRefName,mergeStateStatus,autoMergeRequest,"
    "statusCheckRollup,headRefOid,isCrossRepository";

}  // namespace

pr::LookupResult lookup_pull_request(const std::filesystem::path& checkout) {
  auto branch = tarn_core::git::output_text(checkout, {"symbolic-ref", "--quiet", "--short", "HEAD"});
  if (!branch) {
    const auto& error = branch.error();
    // With --quiet, symbolic-ref fails silently on a detached HEAD, so a failure without error
    // text means there is no branch rather than a broken repository.
    if (error.kind == tarn_core::git::GitError::Kind::Failed && error.stderr.empty()) return std::nullopt;
    return std::unexpected(pr::PullRequestLookupError{Kind::Failed, error.message()});
  }
  // gh lists only open pull requests by default, hence --state=all.
  const std::vector<std::string> args = {"pr",         "list",   "--state=all", "--head=" + *branch,
                                         "--limit=20", "--json", std::string(kMembers)};
  auto out = tarn_core::gh::run_gh(args, checkout, {}, pr::kLookupTimeLimit);
  if (!out) {
    switch (out.error().kind) {
      case tarn_core::gh::GhOutcome::Kind::NotFound: return std::unexpected(pr::PullRequestLookupError{Kind::NotInstalled, {}});
      case tarn_core::gh::GhOutcome::Kind::TimedOut: return std::unexpected(pr::PullRequestLookupError{Kind::TimedOut, {}});
      case tarn_core::gh::GhOutcome::Kind::Io: return std::unexpected(pr::PullRequestLookupError{Kind::Failed, out.error().text});
      // Here gh did run, so its own message decides the kind of failure.
      case tarn_core::gh::GhOutcome::Kind::Exited: return pr::classify_lookup_failure(out.error().text);
    }
  }
  return pr::choose_branch_pull_request(*out, *branch);
}

bool same_pull_request(const std::optional<pr::PullRequest>& answer, std::uint32_t number, std::string_view head) {
  // Without the emptiness check, an empty `head` would match an answer whose head_sha is empty.
  return answer && !head.empty() && answer->number == number && answer->head_sha == head;
}

}  // namespace tarn_server::dispatch
