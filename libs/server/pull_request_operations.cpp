/*
 * Carries out the pull-request operations of one worktree: each handler validates the request,
 * calls lookup_pull_request, and only then reads from or writes to GitHub through gh. The lookup
 * guards against requests made from an outdated view; create_pr uses it the other way round, to
 * make sure that no open pull request exists yet. Handlers return an Outcome holding either a
 * value or an RpcFailure, and errors from the core pass through the converters of
 * operation_failure. The code keeps no state of its own between calls.
 */
#include "server/pull_request_operations.hpp"

#include "core/changes/branch_sync.hpp"
#include "core/gh.hpp"
#include "core/json_record.hpp"
#include "core/pull_request/pull_request_actions.hpp"
#include "core/pull_request/pull_request_create.hpp"
#include "core/pull_request/pull_request_discussion.hpp"
#include "core/pull_request/pull_request_files.hpp"
#include "core/pull_request/pull_request_logs.hpp"
#include "core/text_rules.hpp"
#include "server/branch_pull_request.hpp"
#include "server/branch_push.hpp"
#include "server/dispatch_checks.hpp"
#include "server/operation_failure.hpp"

namespace tarn_server::dispatch {
namespace fs = std::filesystem;
namespace pr = tarn_core::pull_request;
namespace op = remote_wire::operation;
using remote_wire::OkValue;
using remote_wire::Outcome;
using remote_wire::RpcFailure;

namespace {

constexpr const char* kChanged = "The pull request changed. Refresh it before trying again.";
constexpr const char* kNoPullRequest = "No pull request is associated with this checkout.";

template <typename T>
Outcome ok(const T& record) {
  return OkValue{tarn_core::json::to_value(record)};
}
// The success of an operation that has nothing to report: an OkValue left at its default.
Outcome ok_null() { return OkValue{}; }

// Confirms that the worktree's pull request is still the one the request names. Without `head`
// only the number is compared; with it, a new commit on the pull request is enough to refuse. A
// lookup that fails keeps its own failure kind, so the desktop can tell it from a changed pull
// request.
std::expected<void, RpcFailure> check_pull_request_current(const fs::path& worktree, std::uint32_t number,
                                                           const std::optional<std::string>& head) {
  auto found = lookup_pull_request(worktree);
  if (!found) return std::unexpected(lookup_failure(found.error()));
  if (!*found || (*found)->number != number || (head && (*found)->head_sha != *head)) {
    return std::unexpected(refused(kChanged));
  }
  return {};
}

std::expected<void, RpcFailure> check_comment_body(std::string_view body) {
  // Trimming serves only this test; the handlers send the body as it was written, outer blanks
  // included.
  if (tarn_core::text::trim_unicode(body).empty()) return std::unexpected(refused("Enter a comment before sending it."));
  return {};
}

// Reply and Resolve requests are checked by thread id alone, so this is what ties the thread to
// the worktree's pull request. It loads the discussion again and accepts only an id found there.
std::expected<void, RpcFailure> check_review_thread(const fs::path& worktree, const std::string& thread) {
  auto found = lookup_pull_request(worktree);
  if (!found) return std::unexpected(lookup_failure(found.error()));
  if (!*found) return std::unexpected(refused(kNoPullRequest));
  auto discussion = pr::pull_request_discussion::load_discussion(worktree, (*found)->number);
  if (!discussion) return std::unexpected(gh_failure(discussion.error()));
  for (const auto& known : discussion->threads) {
    if (known.id == thread) return {};
  }
  return std::unexpected(refused("This thread is no longer on the current pull request."));
}

// Turns the result of a gh call without a return value into an Outcome.
Outcome done(std::expected<void, pr::GhError> result) {
  if (!result) return gh_failure(result.error());
  return ok_null();
}

}  // namespace

Outcome pr_action(const fs::path& worktree, const op::PrAction& request) {
  const bool merge = std::holds_alternative<pr::pr_action::Merge>(request.action);
  std::optional<std::string> head;
  // Merging must name the exact commit the user saw. That hash is compared with the current head
  // below and also handed to run_action; for other actions `head` stays empty and only the number
  // is checked.
  if (merge) {
    if (!request.head || !is_full_commit_hash(*request.head)) return refused("Refresh the pull request before merging.");
    head = request.head;
  }
  if (auto current = check_pull_request_current(worktree, request.number, head); !current) return current.error();
  return done(pr::run_action(worktree, request.number, request.action, head));
}

Outcome pr_files(const fs::path& worktree, const op::PrFiles& request) {
  namespace files = pr::pull_request_files;
  // Pages count from 1. Refusing bad numbers here costs no lookup and no gh call.
  if (request.number == 0 || request.page == 0 || request.page > files::kLastPage) {
    return refused("invalid pull request number or file page");
  }
  // Run before and after the page is fetched, with both number and head compared. The first run
  // avoids fetching for an outdated request, the second catches a change made meanwhile.
  const auto same = [&]() -> std::expected<void, RpcFailure> {
    auto found = lookup_pull_request(worktree);
    if (!found) return std::unexpected(lookup_failure(found.error()));
    if (!same_pull_request(*found, request.number, request.head)) {
      return std::unexpected(refused("the pull request changed; reload it to see its files"));
    }
    return {};
  };
  if (auto before = same(); !before) return before.error();
  // gh itself fills in {owner} and {repo} from the repository of the folder it runs in, which is
  // why the braces are sent literally and the worktree is passed along.
  const std::vector<std::string> args = {"api", "repos/{owner}/{repo}/pulls/" + std::to_string(request.number) +
                                                    "/files?per_page=" + std::to_string(files::kPageSize) +
                                                    "&page=" + std::to_string(request.page)};
  auto out = tarn_core::gh::run_gh(args, worktree, {}, files::kFilesTimeLimit);
  if (!out) return gh_failure(pr::gh_error_of(out.error()));
  auto page = files::parse_file_page(*out, request.page);
  if (!page) return pull_request_failure(page.error());
  // A push while the page was on its way: its files may mix two versions.
  if (auto after = same(); !after) return after.error();
  return ok(*page);
}

Outcome pr_discussion(const fs::path& worktree, const op::PrDiscussion& request) {
  // No head is given, so new commits do not stop the discussion from loading; only another pull
  // request does.
  if (auto current = check_pull_request_current(worktree, request.number, std::nullopt); !current) return current.error();
  auto discussion = pr::pull_request_discussion::load_discussion(worktree, request.number);
  if (!discussion) return gh_failure(discussion.error());
  return ok(*discussion);
}

Outcome pr_comment(const fs::path& worktree, const op::PrComment& request) {
  // The body is tested first because that needs no lookup.
  if (auto body = check_comment_body(request.body); !body) return body.error();
  if (auto current = check_pull_request_current(worktree, request.number, std::nullopt); !current) return current.error();
  return done(pr::pull_request_discussion::add_comment(worktree, request.number, request.body));
}

Outcome reply(const fs::path& worktree, const op::Reply& request) {
  // Here the thread is checked before the body, so when both are wrong the user is told about the
  // thread.
  if (auto thread = check_review_thread(worktree, request.thread); !thread) return thread.error();
  if (auto body = check_comment_body(request.body); !body) return body.error();
  return done(pr::pull_request_discussion::reply_to_thread(worktree, request.thread, request.body));
}

Outcome resolve(const fs::path& worktree, const op::Resolve& request) {
  if (auto thread = check_review_thread(worktree, request.thread); !thread) return thread.error();
  // `resolved` carries the wanted state, so one operation serves both directions.
  return done(pr::pull_request_discussion::set_thread_resolved(worktree, request.thread, request.resolved));
}

Outcome check_log(const fs::path& worktree, const op::CheckLog& request) {
  auto found = lookup_pull_request(worktree);
  if (!found) return lookup_failure(found.error());
  if (!*found) return refused(kNoPullRequest);
  // The address comes from the request, so it must equal the details_url of a check the lookup
  // returned before a log is fetched for it. A check without an address matches nothing.
  bool listed = false;
  for (const auto& check : (*found)->checks) {
    if (check.details_url && *check.details_url == request.details_url) listed = true;
  }
  if (!listed) return refused("That job is not associated with this pull request.");
  auto log = pr::check_log(worktree, request.details_url, request.failed_only);
  if (!log) return gh_failure(log.error());
  return ok(*log);
}

Outcome create_pr(const fs::path& worktree, const op::CreatePr& request) {
  namespace create = pr::pull_request_create;
  using CreateKind = pr::PullRequestCreateError::Kind;
  // The steps run from cheap to lasting: the request itself, the local branch, the lookup, and
  // only then the push and the creation. A refusal in the earlier steps therefore leaves the
  // remote untouched.
  if (auto invalid = create::check_request(request.request)) {
    return create_failure(pr::PullRequestCreateError{CreateKind::Invalid, std::move(*invalid)});
  }
  auto sync = tarn_core::changes::read_branch_sync(worktree);
  if (!sync) return change_failure(sync.error());
  // There is no branch name when HEAD is detached, and --head below needs one.
  if (!sync->branch) return refused("Choose a named Git branch before opening a pull request.");
  if (*sync->branch == request.request.base) {
    return create_failure(pr::PullRequestCreateError{CreateKind::Invalid, "choose a different base branch"});
  }
  auto found = lookup_pull_request(worktree);
  if (!found) return lookup_failure(found.error());
  // Only an open pull request stands in the way; one in another state does not prevent a new one.
  if (*found && (*found)->state == pr::PullRequestState::Open) {
    return create_failure(pr::PullRequestCreateError{CreateKind::AlreadyExists, {}});
  }
  // gh needs the commits on the remote. A branch with an upstream and 0 commits ahead is not
  // pushed; one without an upstream, or with 2 commits ahead, is.
  if (!sync->upstream || sync->ahead > 0) {
    if (auto pushed = push_branch(worktree, false); !pushed) return pushed.error();
  }
  std::vector<std::string> args = create::create_arguments(request.request);
  // Naming the head branch keeps gh from offering to push or fork by itself.
  args.push_back("--head=" + *sync->branch);
  auto out = tarn_core::gh::run_gh(args, worktree, request.request.body, create::kCreateTimeLimit);
  if (!out) {
    // Every case must return, because the code after the switch reads *out, which holds a value
    // only on success. For Exited the text of gh decides the failure kind.
    switch (out.error().kind) {
      case tarn_core::gh::GhOutcome::Kind::NotFound: return create_failure({CreateKind::NotInstalled, {}});
      case tarn_core::gh::GhOutcome::Kind::TimedOut: return create_failure({CreateKind::TimedOut, {}});
      case tarn_core::gh::GhOutcome::Kind::Io: return create_failure({CreateKind::Failed, out.error().text});
      case tarn_core::gh::GhOutcome::Kind::Exited: return create_failure(create::classify_create_failure(out.error().text));
    }
  }
  std::string_view rest = *out;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = tarn_core::text::trim(rest.substr(0, end));
    if (line.starts_with("https://")) return ok(pr::CreatedPullRequest{std::string(line)});
    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
  }
  // gh has reported success at this point, so the pull request may exist even though its link is
  // unknown.
  return create_failure({CreateKind::Failed, "gh did not print the pull request link"});
}

}  // namespace tarn_server::dispatch
