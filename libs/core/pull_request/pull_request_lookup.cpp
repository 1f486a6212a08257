/*
 * Asks gh for the pull request of a folder's branch and turns its JSON, or its failure, into the
 * program's own records. JSON is first read into raw structs that mirror gh's member names and are
 * then converted, with GitHub's upper-case words mapped to enums. An unknown pull request state
 * makes the answer unreadable, while unknown review, merge or check words fall back to a neutral
 * value. When gh exits with an error, its stderr text decides between "no pull request", which is
 * a successful empty result, and a typed error. The answer of a list query goes through the same
 * conversion after a filter on branch and fork.
 */
#include "core/pull_request/pull_request_lookup.hpp"

#include <string>
#include <vector>

#include "core/text_rules.hpp"

namespace tarn_core::pull_request {
namespace {

using Kind = PullRequestLookupError::Kind;

// Members that RawPullRequest requires must be requested here, or every answer becomes Unparsable.
// isCrossRepository is not requested, so it stays false on this path; only the list filter reads
// it.
constexpr std::string_view kFields =
    "number,title,url,state,isDraft,reviewDecision,headRefName,baseRefName,mergeStateStatus,autoMergeRequest,"
    "statusCheckRollup,headRefOid";

// One entry of statusCheckRollup: a check run of GitHub Actions or a commit status.
struct RawCheck {
  // All optional because the two kinds of entry fill different members: a check run has name,
  // status and conclusion, a commit status has context and state.
  std::optional<std::string> name, context, workflow_name, status, conclusion, state, details_url, target_url;
};

// Serves both the single answer and the elements of a list. Plain members must be present unless
// their mapping says defaulted(); optional ones may be missing or null.
struct RawPullRequest {
  std::uint32_t number = 0;
  std::string title;
  std::string url;
  std::string state;
  bool is_draft = false;
  std::optional<std::string> review_decision;
  std::string head_ref_name;
  std::string head_ref_oid;
  std::string base_ref_name;
  std::optional<std::string> merge_state_status;
  // Kept as an unread JSON value since only its presence matters: an object, even an empty one,
  // means auto-merge is on, and null means off.
  std::optional<json::Value> auto_merge_request;
  std::vector<RawCheck> status_check_rollup;
  bool is_cross_repository = false;
};

}  // namespace
}  // namespace tarn_core::pull_request

// The namespaces are closed above because a specialisation has to stand in a namespace that
// encloses json. It must also come before the from_json calls below that use it.
template <>
struct tarn_core::json::Mapping<tarn_core::pull_request::RawCheck> {
  using T = tarn_core::pull_request::RawCheck;
  static constexpr std::string_view name = "RawCheck";
  static constexpr auto fields =
      std::tuple{field("name", &T::name),           field("context", &T::context),
                 field("workflowName", &T::workflow_name), field("status", &T::status),
                 field("conclusion", &T::conclusion), field("state", &T::state),
                 field("detailsUrl", &T::details_url), field("targetUrl", &T::target_url)};
};

// defaulted() lets a member be absent but not null: a missing headRefOid gives an empty string,
// while "headRefOid":null makes the whole answer unreadable.
template <>
struct tarn_core::json::Mapping<tarn_core::pull_request::RawPullRequest> {
  using T = tarn_core::pull_request::RawPullRequest;
  static constexpr std::string_view name = "RawPullRequest";
  static constexpr auto fields = std::tuple{
      field("number", &T::number),
      field("title", &T::title),
      field("url", &T::url),
      field("state", &T::state),
      field("isDraft", &T::is_draft),
      field("reviewDecision", &T::review_decision),
      field("headRefName", &T::head_ref_name),
      field("headRefOid", &T::head_ref_oid).defaulted(),
      field("baseRefName", &T::base_ref_name).defaulted(),
      field("mergeStateStatus", &T::merge_state_status),
      field("autoMergeRequest", &T::auto_merge_request),
      field("statusCheckRollup", &T::status_check_rollup).defaulted(),
      field("isCrossRepository", &T::is_cross_repository).defaulted(),
  };
};

namespace tarn_core::pull_request {
namespace {

// An empty or unfamiliar word means no decision, not an error.
std::optional<ReviewDecision> review_from_raw(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  if (*raw == "APPROVED") return ReviewDecision::Approved;
  if (*raw == "CHANGES_REQUESTED") return ReviewDecision::ChangesRequested;
  if (*raw == "REVIEW_REQUIRED") return ReviewDecision::ReviewRequired;
  return std::nullopt;
}

// The comparison is case-sensitive, so "clean" ends as Unknown just as a missing value does.
MergeState merge_state_from_raw(const std::optional<std::string>& raw) {
  if (!raw) return MergeState::Unknown;
  if (*raw == "CLEAN" || *raw == "HAS_HOOKS") return MergeState::Clean;
  if (*raw == "BEHIND" || *raw == "BLOCKED") return MergeState::Blocked;
  if (*raw == "DIRTY") return MergeState::Conflicting;
  if (*raw == "DRAFT" || *raw == "UNSTABLE") return MergeState::Unstable;
  return MergeState::Unknown;
}

// `state` is looked at first and settles the result alone when present. Its unlisted words, such
// as "EXPECTED", count as Pending.
CheckState state_of(const RawCheck& raw) {
  if (raw.state) {
    if (*raw.state == "SUCCESS") return CheckState::Passed;
    if (*raw.state == "ERROR" || *raw.state == "FAILURE") return CheckState::Failed;
    return CheckState::Pending;
  }
  // A conclusion counts only once the run is completed: IN_PROGRESS with CANCELLED is still
  // Pending. An unlisted conclusion falls through to Pending too.
  if (raw.status == "COMPLETED" && raw.conclusion) {
    const std::string& c = *raw.conclusion;
    if (c == "SUCCESS") return CheckState::Passed;
    if (c == "NEUTRAL" || c == "SKIPPED") return CheckState::Skipped;
    if (c == "FAILURE" || c == "TIMED_OUT" || c == "CANCELLED" || c == "ACTION_REQUIRED" || c == "STARTUP_FAILURE" ||
        c == "STALE") {
      return CheckState::Failed;
    }
  }
  return CheckState::Pending;
}

std::optional<PullRequestCheck> check_from_raw(const RawCheck& raw) {
  // The choice goes by presence, not content, so an empty name still wins over the context. An
  // entry with neither is dropped.
  const std::optional<std::string>& base = raw.name ? raw.name : raw.context;
  if (!base) return std::nullopt;
  PullRequestCheck check;
  // Workflow "CI" and job "build" give "CI / build"; without a workflow the name stands alone.
  check.name = raw.workflow_name && !raw.workflow_name->empty() ? *raw.workflow_name + " / " + *base : *base;
  check.state = state_of(raw);
  // An empty detailsUrl is still chosen over targetUrl and then leaves the check without a URL;
  // only an absent or null one lets targetUrl through.
  const std::optional<std::string>& url = raw.details_url ? raw.details_url : raw.target_url;
  if (url && !url->empty()) check.details_url = *url;
  return check;
}

}  // namespace

LookupResult classify_lookup_failure(std::string_view stderr_text) {
  // Phrases are searched in a lower-cased copy, so those below must be written in lower case. The
  // message in Failed comes from the original text, with its case kept.
  const std::string lowered = text::lower_ascii(stderr_text);
  const auto has = [&](std::string_view phrase) { return lowered.find(phrase) != std::string::npos; };
  // nullopt here is a success holding no pull request. A detached HEAD has no branch to ask about
  // and gets the same answer.
  if (has("no pull requests found") || has("could not determine current branch")) return std::nullopt;
  if (asks_for_login(lowered)) return std::unexpected(PullRequestLookupError{Kind::NotLoggedIn, {}});
  if (has("no git remotes") || has("known github host")) {
    return std::unexpected(PullRequestLookupError{Kind::NoRemote, {}});
  }
  return std::unexpected(PullRequestLookupError{Kind::Failed, std::string(text::trim(stderr_text))});
}

namespace {

// Takes the record by value because its strings are moved into the result.
std::expected<PullRequest, PullRequestLookupError> pull_request_from_raw(RawPullRequest record) {
  RawPullRequest* raw = &record;
  PullRequest pr;
  if (raw->state == "OPEN") {
    pr.state = PullRequestState::Open;
  } else if (raw->state == "CLOSED") {
    pr.state = PullRequestState::Closed;
  } else if (raw->state == "MERGED") {
    pr.state = PullRequestState::Merged;
  } else {
    // Only the three exact upper-case words are accepted; "open" or "DRAFT" rejects the whole
    // answer, since no neutral state exists.
    return std::unexpected(PullRequestLookupError{Kind::Unparsable, {}});
  }
  pr.number = raw->number;
  pr.title = std::move(raw->title);
  pr.url = std::move(raw->url);
  pr.is_draft = raw->is_draft;
  pr.review = review_from_raw(raw->review_decision);
  pr.head_branch = std::move(raw->head_ref_name);
  pr.head_sha = std::move(raw->head_ref_oid);
  pr.base_branch = std::move(raw->base_ref_name);
  pr.merge_state = merge_state_from_raw(raw->merge_state_status);
  pr.auto_merge = raw->auto_merge_request.has_value();
  // Nameless entries are skipped and the others keep their order.
  for (const RawCheck& entry : raw->status_check_rollup) {
    if (auto check = check_from_raw(entry)) pr.checks.push_back(std::move(*check));
  }
  return pr;
}

}  // namespace

std::expected<PullRequest, PullRequestLookupError> parse_pull_request(std::string_view output) {
  auto raw = json::from_json<RawPullRequest>(output);
  if (!raw) return std::unexpected(PullRequestLookupError{Kind::Unparsable, {}});
  return pull_request_from_raw(std::move(*raw));
}

LookupResult choose_branch_pull_request(std::string_view output, std::string_view branch) {
  // The whole list is read before the search, so one malformed element fails the lookup even if
  // the wanted branch comes earlier.
  auto listed = json::from_json<std::vector<RawPullRequest>>(output);
  if (!listed) return std::unexpected(PullRequestLookupError{Kind::Unparsable, {}});
  for (RawPullRequest& raw : *listed) {
    // A fork's pull request can have the same head branch name, so the name alone is not enough.
    if (raw.head_ref_name != branch || raw.is_cross_repository) continue;
    // Moving out of the list element is harmless because both outcomes below leave the function.
    auto pr = pull_request_from_raw(std::move(raw));
    if (!pr) return std::unexpected(pr.error());
    return std::optional<PullRequest>(std::move(*pr));
  }
  return std::optional<PullRequest>();
}

LookupResult lookup_pull_request(const std::filesystem::path& folder) {
  const std::vector<std::string> args = {"pr", "view", "--json", std::string(kFields)};
  auto out = gh::run_gh(args, folder, {}, kLookupTimeLimit);
  if (!out) {
    // Only a run that exited by itself has stderr worth classifying; an Io error passes its text
    // on as Failed, and the other two kinds need no text.
    switch (out.error().kind) {
      case gh::GhOutcome::Kind::NotFound: return std::unexpected(PullRequestLookupError{Kind::NotInstalled, {}});
      case gh::GhOutcome::Kind::TimedOut: return std::unexpected(PullRequestLookupError{Kind::TimedOut, {}});
      case gh::GhOutcome::Kind::Io: return std::unexpected(PullRequestLookupError{Kind::Failed, out.error().text});
      case gh::GhOutcome::Kind::Exited: return classify_lookup_failure(out.error().text);
    }
  }
  auto pr = parse_pull_request(*out);
  if (!pr) return std::unexpected(pr.error());
  return std::move(*pr);
}

}  // namespace tarn_core::pull_request
