/*
 * Defines the plain value types that pull request code passes around and, in the second half, how
 * each is written to and read from JSON. The records hold no logic beyond member-by-member
 * equality. Each one has a Mapping specialisation that ties its members to camelCase JSON names,
 * and a macro does the same for the enums. A record and its mapping have to be changed together,
 * since a member left out of the field list does not take part in the JSON. The names are the
 * program's own and differ in places from those gh uses.
 */
#pragma once
// Records of the pull-request panel as gh reports them and the UI reads
// them, with their JSON forms: the pull request and its checks, actions,
// the check log, the discussion, the changed files, the create form with its
// drafted text, and the GitHub account with repository creation.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json_record.hpp"

namespace tarn_core::pull_request {

// Draft is not a state here: a draft is an Open pull request with `is_draft` set.
enum class PullRequestState { Open, Closed, Merged };
// The overall standing of the reviews. There is no value for "none"; PullRequest wraps it in an
// optional for that.
enum class ReviewDecision { Approved, ChangesRequested, ReviewRequired };
/// Whether GitHub would let the pull request merge now.
enum class MergeState { Clean, Blocked, Conflicting, Unstable, Unknown };
// Check runs and commit statuses are both folded into these four. Pending also takes in words the
// lookup does not recognise, so a new kind of result does not pass as a success.
enum class CheckState { Passed, Failed, Pending, Skipped };

// One line of the check list, the same for both sources, so readers need not know whether a check
// run or a commit status lies behind it.
struct PullRequestCheck {
  std::string name;  // "workflow / job" for an Actions job, the context of a commit status
  CheckState state = CheckState::Pending;
  // None when gh gave no URL or an empty one. It need not lead to GitHub Actions; a commit status
  // can point at any site, and then there is no job log to fetch.
  std::optional<std::string> details_url;
  // Equality covers every member, which lets tests compare whole lists of checks at once.
  bool operator==(const PullRequestCheck&) const = default;
};

/// The pull request of a worktree's branch.
struct PullRequest {
  std::uint32_t number = 0;
  std::string title;
  std::string url;
  PullRequestState state = PullRequestState::Open;
  // Independent of `state`, as gh reports the two separately.
  bool is_draft = false;
  // None when GitHub reports no decision, an empty one or a word that is not known.
  std::optional<ReviewDecision> review;
  std::string head_branch;
  std::string head_sha;  // the branch's last commit on GitHub; the expected head of a merge
  std::string base_branch;
  // Unknown stands both for a missing answer and for an unrecognised one.
  MergeState merge_state = MergeState::Unknown;
  // Tells that auto-merge has been requested on GitHub, not that the merge has happened; that is
  // the Merged state.
  bool auto_merge = false;
  std::vector<PullRequestCheck> checks;  // in gh's order
  bool operator==(const PullRequest&) const = default;
};

// Chosen for each merge in pr_action::Merge, where Squash is the default.
enum class MergeMethod { Merge, Squash, Rebase };

namespace pr_action {
// The only action with settings of its own; the other four are told apart by type alone.
struct Merge {
  MergeMethod method = MergeMethod::Squash;
  // The underscore is there because `auto` is a C++ keyword; the JSON member is plain "auto".
  bool auto_ = false;  // GitHub merges by itself once the requirements pass
  bool operator==(const Merge&) const = default;
};
// Empty, but still comparable, because comparing two variants needs equality on every alternative.
// The same holds for the three structs below.
struct Close {
  bool operator==(const Close&) const = default;
};
struct Reopen {
  bool operator==(const Reopen&) const = default;
};
struct MarkReady {
  bool operator==(const MarkReady&) const = default;
};
struct MarkDraft {
  bool operator==(const MarkDraft&) const = default;
};
}  // namespace pr_action

/// What to do to a pull request.
struct PullRequestAction
    : std::variant<pr_action::Merge, pr_action::Close, pr_action::Reopen, pr_action::MarkReady, pr_action::MarkDraft> {
  using variant::variant;
};

/// The cleaned end of a GitHub Actions job's log.
struct CheckLog {
  // Lines are separated by newlines, with none after the last line.
  std::string text;
  // True when either the line limit or the byte limit removed something from the start, so the
  // text may begin in the middle of a step.
  bool truncated = false;
  bool operator==(const CheckLog&) const = default;
};

// Used twice: for the comments of the discussion itself and for those inside a review thread.
struct DiscussionComment {
  std::string id;
  std::string author;  // "ghost" for a deleted account
  std::string body;
  std::string created_at;  // as GitHub prints it
  std::string url;
  bool operator==(const DiscussionComment&) const = default;
};

// The verdict of a single review, in contrast to ReviewDecision, which sums up the pull request.
// Hence the extra values for reviews that decide nothing.
enum class ReviewVerdict { Approved, ChangesRequested, Commented, Dismissed, Pending };

// Carries no id, unlike comments and threads, so a review cannot be addressed through this record.
struct ReviewSummary {
  std::string author;
  ReviewVerdict verdict = ReviewVerdict::Commented;
  std::string body;
  std::string submitted_at;
  bool operator==(const ReviewSummary&) const = default;
};

/// A conversation on a line of the diff.
struct ReviewThread {
  std::string id;
  std::string path;
  // None when there is no line number to give; `path` is still there to name the file.
  std::optional<std::uint32_t> line;
  // Resolved and outdated are separate flags, so a thread can be either, both or neither.
  bool resolved = false;
  bool outdated = false;
  std::vector<DiscussionComment> comments;
  bool operator==(const ReviewThread&) const = default;
};

// Three separate lists. Nothing here merges them into one timeline; a reader who wants that has
// the time strings of comments and reviews to go by.
struct Discussion {
  std::vector<DiscussionComment> comments;
  std::vector<ReviewSummary> reviews;
  std::vector<ReviewThread> threads;
  bool operator==(const Discussion&) const = default;
};

// Counts and patch are independent: a file can report additions and deletions and still have no
// patch to show.
struct PullRequestFile {
  std::string filename;
  std::string status;  // as GitHub names it
  std::uint32_t additions = 0;
  std::uint32_t deletions = 0;
  std::optional<std::string> patch;  // none when GitHub gave none or it was too long
  bool operator==(const PullRequestFile&) const = default;
};

// One page of the changed files. A caller gets the rest by asking for `next_page` until it is
// none; an empty `files` is not the end marker.
struct PullRequestFilePage {
  std::vector<PullRequestFile> files;
  std::optional<std::uint32_t> next_page;  // none on the last page
  bool operator==(const PullRequestFilePage&) const = default;
};

/// What the create form starts from.
struct PullRequestForm {
  std::string head_branch;
  std::string remote;
  std::vector<std::string> bases;  // sorted, unique, at most 100
  std::string default_base;
  // Says that the head branch has to be pushed before a pull request can be made from it.
  bool needs_push = false;
  std::string suggested_title;
  bool operator==(const PullRequestForm&) const = default;
};

// Names the base but not the head branch, so the head has to come from elsewhere, such as the
// checked-out branch.
struct CreatePullRequestRequest {
  std::string base;
  std::string title;
  std::string body;
  bool draft = false;
  bool operator==(const CreatePullRequestRequest&) const = default;
};

// Holds the URL alone; the full record has to be looked up separately.
struct CreatedPullRequest {
  std::string url;
  bool operator==(const CreatedPullRequest&) const = default;
};

// Title and body match those of CreatePullRequestRequest, so a draft can fill the form directly.
// `agent_label` has no counterpart there.
struct DraftedPullRequest {
  std::string title;
  std::string body;
  std::string agent_label;
  bool operator==(const DraftedPullRequest&) const = default;
};

// The login and the organizations are kept apart, so the account itself is not to be expected in
// the list.
struct GitHubAccount {
  std::string login;
  std::vector<std::string> organizations;
  bool operator==(const GitHubAccount&) const = default;
};

enum class RepoVisibility { Private, Public };

struct CreateRemoteRequest {
  std::string owner;
  std::string name;
  // Private by default, so a request that leaves the visibility alone does not publish the
  // repository.
  RepoVisibility visibility = RepoVisibility::Private;
  // Off by default: creating the remote and pushing to it are separate choices.
  bool push = false;
  bool operator==(const CreateRemoteRequest&) const = default;
};

}  // namespace tarn_core::pull_request

namespace tarn_core::json {

// Writes one enum's Mapping. The pairs contain commas that the preprocessor would split on, so
// they are taken as variadic arguments and joined again by __VA_ARGS__. They can say `E::` because
// they are expanded inside the struct, after the alias. The last semicolon is left to the place of
// use.
#define TARN_PR_ENUM(Type, ...)                                        \
  template <>                                                          \
  struct Mapping<tarn_core::pull_request::Type> {                      \
    using E = tarn_core::pull_request::Type;                           \
    static constexpr std::string_view name = #Type;                    \
    static constexpr auto names = enum_names<E>({__VA_ARGS__});        \
  }

// These strings are what the other side of the JSON sees, so renaming an enumerator is free but
// changing its string is not. A new enumerator needs a pair here too.
TARN_PR_ENUM(PullRequestState, {E::Open, "open"}, {E::Closed, "closed"}, {E::Merged, "merged"});
TARN_PR_ENUM(ReviewDecision, {E::Approved, "approved"}, {E::ChangesRequested, "changesRequested"},
             {E::ReviewRequired, "reviewRequired"});
// The program's own words, not GitHub's: what gh calls "DIRTY" leaves here as "conflicting".
TARN_PR_ENUM(MergeState, {E::Clean, "clean"}, {E::Blocked, "blocked"}, {E::Conflicting, "conflicting"},
             {E::Unstable, "unstable"}, {E::Unknown, "unknown"});
TARN_PR_ENUM(CheckState, {E::Passed, "passed"}, {E::Failed, "failed"}, {E::Pending, "pending"},
             {E::Skipped, "skipped"});
TARN_PR_ENUM(MergeMethod, {E::Merge, "merge"}, {E::Squash, "squash"}, {E::Rebase, "rebase"});
// Shares "approved" and "changesRequested" with ReviewDecision, but the two are separate types
// with separate tables.
TARN_PR_ENUM(ReviewVerdict, {E::Approved, "approved"}, {E::ChangesRequested, "changesRequested"},
             {E::Commented, "commented"}, {E::Dismissed, "dismissed"}, {E::Pending, "pending"});
TARN_PR_ENUM(RepoVisibility, {E::Private, "private"}, {E::Public, "public"});

#undef TARN_PR_ENUM

// The field order is also the order in the written JSON: name, state, detailsUrl.
template <>
struct Mapping<tarn_core::pull_request::PullRequestCheck> {
  using T = tarn_core::pull_request::PullRequestCheck;
  static constexpr std::string_view name = "PullRequestCheck";
  static constexpr auto fields =
      std::tuple{field("name", &T::name), field("state", &T::state), field("detailsUrl", &T::details_url)};
};

// Not usable for reading gh's answer: gh says headRefName, headRefOid and baseRefName where this
// says headBranch, headSha and baseBranch. The lookup has its own raw record for that.
template <>
struct Mapping<tarn_core::pull_request::PullRequest> {
  using T = tarn_core::pull_request::PullRequest;
  static constexpr std::string_view name = "PullRequest";
  static constexpr auto fields =
      std::tuple{field("number", &T::number),         field("title", &T::title),
                 field("url", &T::url),               field("state", &T::state),
                 field("isDraft", &T::is_draft),      field("review", &T::review),
                 field("headBranch", &T::head_branch), field("headSha", &T::head_sha),
                 field("baseBranch", &T::base_branch), field("mergeState", &T::merge_state),
                 field("autoMerge", &T::auto_merge),  field("checks", &T::checks)};
};

template <>
struct Mapping<tarn_core::pull_request::pr_action::Merge> {
  using T = tarn_core::pull_request::pr_action::Merge;
  static constexpr std::string_view name = "Merge";
  // The one place where the JSON name and the member differ by more than case style: "auto" for
  // `auto_`.
  static constexpr auto fields = std::tuple{field("method", &T::method), field("auto", &T::auto_)};
};
// An empty field list still makes a valid mapping. The type needs one because it is an alternative
// of PullRequestAction, and there is no `T` since no member is named.
template <>
struct Mapping<tarn_core::pull_request::pr_action::Close> {
  static constexpr std::string_view name = "Close";
  static constexpr auto fields = std::tuple{};
};
template <>
struct Mapping<tarn_core::pull_request::pr_action::Reopen> {
  static constexpr std::string_view name = "Reopen";
  static constexpr auto fields = std::tuple{};
};
template <>
struct Mapping<tarn_core::pull_request::pr_action::MarkReady> {
  static constexpr std::string_view name = "MarkReady";
  static constexpr auto fields = std::tuple{};
};
template <>
struct Mapping<tarn_core::pull_request::pr_action::MarkDraft> {
  static constexpr std::string_view name = "MarkDraft";
  static constexpr auto fields = std::tuple{};
};

// The tag sits in the same object as the action's own members, so a default Merge corresponds to
// {"kind":"merge","method":"squash","auto":false} and Close to {"kind":"close"}. No action may
// therefore have a member called "kind".
template <>
struct Mapping<tarn_core::pull_request::PullRequestAction> {
  static constexpr std::string_view name = "PullRequestAction";
  static constexpr auto tagging = internally_tagged("kind");
  // Names belong to the variant's alternatives by position: the fourth, "markReady", is MarkReady.
  // Adding or reordering an alternative means making the same change here, or actions would be
  // read as one another.
  static constexpr std::array<std::string_view, 5> names = {"merge", "close", "reopen", "markReady", "markDraft"};
};

template <>
struct Mapping<tarn_core::pull_request::CheckLog> {
  using T = tarn_core::pull_request::CheckLog;
  static constexpr std::string_view name = "CheckLog";
  static constexpr auto fields = std::tuple{field("text", &T::text), field("truncated", &T::truncated)};
};

// Nested records such as this one need their own mapping before the records that contain them can
// be converted.
template <>
struct Mapping<tarn_core::pull_request::DiscussionComment> {
  using T = tarn_core::pull_request::DiscussionComment;
  static constexpr std::string_view name = "DiscussionComment";
  static constexpr auto fields = std::tuple{field("id", &T::id), field("author", &T::author), field("body", &T::body),
                                            field("createdAt", &T::created_at), field("url", &T::url)};
};

template <>
struct Mapping<tarn_core::pull_request::ReviewSummary> {
  using T = tarn_core::pull_request::ReviewSummary;
  static constexpr std::string_view name = "ReviewSummary";
  static constexpr auto fields = std::tuple{field("author", &T::author), field("verdict", &T::verdict),
                                            field("body", &T::body), field("submittedAt", &T::submitted_at)};
};

// `line` is optional in the record, so a thread without a line number is still a valid one.
template <>
struct Mapping<tarn_core::pull_request::ReviewThread> {
  using T = tarn_core::pull_request::ReviewThread;
  static constexpr std::string_view name = "ReviewThread";
  static constexpr auto fields =
      std::tuple{field("id", &T::id),           field("path", &T::path),         field("line", &T::line),
                 field("resolved", &T::resolved), field("outdated", &T::outdated), field("comments", &T::comments)};
};

template <>
struct Mapping<tarn_core::pull_request::Discussion> {
  using T = tarn_core::pull_request::Discussion;
  static constexpr std::string_view name = "Discussion";
  static constexpr auto fields =
      std::tuple{field("comments", &T::comments), field("reviews", &T::reviews), field("threads", &T::threads)};
};

// The status is a plain string with no enum table, so a word GitHub adds later passes through
// unchanged.
template <>
struct Mapping<tarn_core::pull_request::PullRequestFile> {
  using T = tarn_core::pull_request::PullRequestFile;
  static constexpr std::string_view name = "PullRequestFile";
  static constexpr auto fields =
      std::tuple{field("filename", &T::filename), field("status", &T::status), field("additions", &T::additions),
                 field("deletions", &T::deletions), field("patch", &T::patch)};
};

// "nextPage" carries the page number to ask for next, not a count of pages.
template <>
struct Mapping<tarn_core::pull_request::PullRequestFilePage> {
  using T = tarn_core::pull_request::PullRequestFilePage;
  static constexpr std::string_view name = "PullRequestFilePage";
  static constexpr auto fields = std::tuple{field("files", &T::files), field("nextPage", &T::next_page)};
};

template <>
struct Mapping<tarn_core::pull_request::PullRequestForm> {
  using T = tarn_core::pull_request::PullRequestForm;
  static constexpr std::string_view name = "PullRequestForm";
  static constexpr auto fields =
      std::tuple{field("headBranch", &T::head_branch), field("remote", &T::remote),
                 field("bases", &T::bases),            field("defaultBase", &T::default_base),
                 field("needsPush", &T::needs_push),   field("suggestedTitle", &T::suggested_title)};
};

// Describes input rather than a result: these four members are all that a create request can set.
template <>
struct Mapping<tarn_core::pull_request::CreatePullRequestRequest> {
  using T = tarn_core::pull_request::CreatePullRequestRequest;
  static constexpr std::string_view name = "CreatePullRequestRequest";
  static constexpr auto fields = std::tuple{field("base", &T::base), field("title", &T::title),
                                            field("body", &T::body), field("draft", &T::draft)};
};

template <>
struct Mapping<tarn_core::pull_request::CreatedPullRequest> {
  using T = tarn_core::pull_request::CreatedPullRequest;
  static constexpr std::string_view name = "CreatedPullRequest";
  static constexpr auto fields = std::tuple{field("url", &T::url)};
};

// "agentLabel" travels with the drafted text, so the reader can show where it came from.
template <>
struct Mapping<tarn_core::pull_request::DraftedPullRequest> {
  using T = tarn_core::pull_request::DraftedPullRequest;
  static constexpr std::string_view name = "DraftedPullRequest";
  static constexpr auto fields =
      std::tuple{field("title", &T::title), field("body", &T::body), field("agentLabel", &T::agent_label)};
};

template <>
struct Mapping<tarn_core::pull_request::GitHubAccount> {
  using T = tarn_core::pull_request::GitHubAccount;
  static constexpr std::string_view name = "GitHubAccount";
  static constexpr auto fields = std::tuple{field("login", &T::login), field("organizations", &T::organizations)};
};

// `visibility` goes through the enum table above, so it is the string "private" or "public" and
// not a boolean.
template <>
struct Mapping<tarn_core::pull_request::CreateRemoteRequest> {
  using T = tarn_core::pull_request::CreateRemoteRequest;
  static constexpr std::string_view name = "CreateRemoteRequest";
  static constexpr auto fields = std::tuple{field("owner", &T::owner), field("name", &T::name),
                                            field("visibility", &T::visibility), field("push", &T::push)};
};

}  // namespace tarn_core::json
