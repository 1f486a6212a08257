/*
 * Defines plain value structs and, after them, a Mapping for each that ties its C++ members to
 * JSON keys. to_json and from_json pick the Mapping by type, so a record nested in another, such
 * as the revision inside a files page, is handled through its own Mapping. The order of a field
 * list is the order of the keys in the written text. A struct member takes part in == as soon as
 * it is declared, but reaches the JSON only once it is also listed in the Mapping. Mappings that
 * set deny_unknown refuse unknown keys, the rest skip them.
 */
#pragma once
// The connector's own GitHub records, as bots and the broker see them
// (camelCase): the same shapes whether they were read from the broker or
// built from GitHub's REST answers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json_record.hpp"
#include "github/summary_items.hpp"

namespace tarn_github {

// On GitHub a login can be renamed while the numeric id stays, so the id is the half that goes on
// naming the same account.
struct GitHubIdentity {
  // Zero stands for not set, as GitHub numbers its objects from 1. The same holds for the other
  // ids in these records.
  std::uint64_t id = 0;
  std::string login;
  friend bool operator==(const GitHubIdentity&, const GitHubIdentity&) = default;
};

// Equality covers the installation too, so one repository reached through two installations gives
// two unequal records. Code fills this struct by position and by designated initialisers, and both
// depend on the order in which the members are declared.
struct GitHubRepository {
  std::uint64_t installation_id = 0;
  std::uint64_t id = 0;
  std::string full_name;  // owner/name
  bool is_private = false;
  friend bool operator==(const GitHubRepository&, const GitHubRepository&) = default;
};

/// The head and base commits that pin every pull-request read and review.
struct GitHubPrRevision {
  std::string head_sha;
  std::string base_sha;
  // Both commits count: if only the base moves, the revision is a different one even though the
  // head is unchanged.
  friend bool operator==(const GitHubPrRevision&, const GitHubPrRevision&) = default;
};

// In GitHub's reviews the left side of a diff is the old text, where deleted lines are found, and
// the right side is the new text.
enum class GitHubReviewSide { Left, Right };

struct GitHubInlineComment {
  std::string path;
  // GitHub counts lines from 1, so the initial 0 names no line and has to be replaced before the
  // comment can be placed.
  std::uint32_t line = 0;
  GitHubReviewSide side = GitHubReviewSide::Right;
  std::string body;
  friend bool operator==(const GitHubInlineComment&, const GitHubInlineComment&) = default;
};

// Carries neither the commit it is meant for nor a verdict such as an approval. Its Mapping
// refuses unknown keys, so a text that brings an "event" along does not read as a draft at all.
struct GitHubReviewDraft {
  std::string body;
  std::vector<GitHubInlineComment> comments;
  friend bool operator==(const GitHubReviewDraft&, const GitHubReviewDraft&) = default;
};

struct GitHubSummary {
  GitHubRepository repository;
  std::vector<GitHubPullRequest> pull_requests;
  std::vector<GitHubWorkflowRun> workflow_runs;
  std::vector<GitHubCheck> checks;
  // Written as null when empty. A text that leaves the key out still reads, unlike one that leaves
  // out a list.
  std::optional<std::uint64_t> checks_for_run_id;  // the run whose checks are listed
  friend bool operator==(const GitHubSummary&, const GitHubSummary&) = default;
};

struct GitHubPullRequestDetails {
  GitHubRepository repository;
  std::uint64_t id = 0;
  std::uint64_t number = 0;
  GitHubPrRevision revision;
  std::string title;
  std::string body;
  bool body_truncated = false;
  std::string state;
  bool draft = false;
  bool merged = false;
  std::uint32_t changed_files = 0;
  std::optional<std::string> author;
  std::string head_ref;
  std::string base_ref;
  std::string updated_at;
  std::string url;
  friend bool operator==(const GitHubPullRequestDetails&, const GitHubPullRequestDetails&) = default;
};

// When a file comes without a patch, the two values besides Available keep apart a patch that is
// missing and one left out because of a limit.
enum class GitHubPatchStatus { Available, Unavailable, OmittedByLimit };

struct GitHubPullFile {
  std::string path;
  std::optional<std::string> previous_path;
  std::string status;
  std::uint32_t additions = 0;
  std::uint32_t deletions = 0;
  std::optional<std::string> patch;
  // Starts out in agreement with the empty `patch` above it. Whoever fills in a patch must set
  // this as well, because nothing in the struct links the two.
  GitHubPatchStatus patch_status = GitHubPatchStatus::Unavailable;
  friend bool operator==(const GitHubPullFile&, const GitHubPullFile&) = default;
};

struct GitHubPullFilesPage {
  // Each page carries the commits it was read at, so comparing two pages' revisions shows whether
  // they describe the same state of the pull request.
  GitHubPrRevision revision;
  std::uint32_t page = 0;
  // An empty value is written as "nextPage":null and not left out, so a reader of the text finds
  // the key on each page.
  std::optional<std::uint32_t> next_page;
  std::uint32_t max_pages = 0;
  std::uint32_t total_changed_files = 0;
  bool files_limited = false;
  std::vector<GitHubPullFile> files;
  friend bool operator==(const GitHubPullFilesPage&, const GitHubPullFilesPage&) = default;
};

struct GitHubPublishedReview {
  std::uint64_t id = 0;
  std::string commit_sha;
  std::string url;
  friend bool operator==(const GitHubPublishedReview&, const GitHubPublishedReview&) = default;
};

}  // namespace tarn_github

namespace tarn_core::json {

template <>
struct Mapping<tarn_github::GitHubIdentity> {
  using T = tarn_github::GitHubIdentity;
  static constexpr std::string_view name = "GitHubIdentity";
  static constexpr auto fields = std::tuple{field("id", &T::id), field("login", &T::login)};
};

template <>
struct Mapping<tarn_github::GitHubRepository> {
  using T = tarn_github::GitHubRepository;
  static constexpr std::string_view name = "GitHubRepository";
  // The key is "private", a C++ keyword, which is why the member has to go by another name.
  static constexpr auto fields = std::tuple{field("installationId", &T::installation_id), field("id", &T::id),
                                            field("fullName", &T::full_name), field("private", &T::is_private)};
};

template <>
struct Mapping<tarn_github::GitHubPrRevision> {
  using T = tarn_github::GitHubPrRevision;
  static constexpr std::string_view name = "GitHubPrRevision";
  static constexpr auto fields = std::tuple{field("headSha", &T::head_sha), field("baseSha", &T::base_sha)};
  // A text with anything beyond the two commits is refused: {"headSha":"h","baseSha":"b","at":1}
  // does not read.
  static constexpr bool deny_unknown = true;
};

template <>
struct Mapping<tarn_github::GitHubReviewSide> {
  using S = tarn_github::GitHubReviewSide;
  static constexpr std::string_view name = "GitHubReviewSide";
  // The names are matched with their case, so "LEFT" reads and "left" fails the whole record
  // around it.
  static constexpr auto names = enum_names<S>({{S::Left, "LEFT"}, {S::Right, "RIGHT"}});
};

template <>
struct Mapping<tarn_github::GitHubInlineComment> {
  using T = tarn_github::GitHubInlineComment;
  static constexpr std::string_view name = "GitHubInlineComment";
  static constexpr auto fields =
      std::tuple{field("path", &T::path), field("line", &T::line), field("side", &T::side), field("body", &T::body)};
  // A key this record has no member for, say a start line, makes the read fail instead of being
  // dropped and the comment landing somewhere else than its sender meant.
  static constexpr bool deny_unknown = true;
};

template <>
struct Mapping<tarn_github::GitHubReviewDraft> {
  using T = tarn_github::GitHubReviewDraft;
  static constexpr std::string_view name = "GitHubReviewDraft";
  // Only the comments may be missing: {"body":"ok"} reads as a draft with an empty list, while a
  // text without a body is refused.
  static constexpr auto fields = std::tuple{field("body", &T::body), field("comments", &T::comments).defaulted()};
  static constexpr bool deny_unknown = true;
};

template <>
struct Mapping<tarn_github::GitHubSummary> {
  using T = tarn_github::GitHubSummary;
  static constexpr std::string_view name = "GitHubSummary";
  // None of the three lists is defaulted, so a text without "checks" is refused and an empty list
  // must be spelled out as []. Unknown keys are skipped here, which lets a newer writer add some.
  static constexpr auto fields =
      std::tuple{field("repository", &T::repository), field("pullRequests", &T::pull_requests),
                 field("workflowRuns", &T::workflow_runs), field("checks", &T::checks),
                 field("checksForRunId", &T::checks_for_run_id)};
};

template <>
struct Mapping<tarn_github::GitHubPullRequestDetails> {
  using T = tarn_github::GitHubPullRequestDetails;
  static constexpr std::string_view name = "GitHubPullRequestDetails";
  // These keys are camelCase, unlike those of GitHub's REST answers. A text with "changed_files"
  // would have that key skipped as unknown and then fail for want of "changedFiles".
  static constexpr auto fields = std::tuple{field("repository", &T::repository),
                                            field("id", &T::id),
                                            field("number", &T::number),
                                            field("revision", &T::revision),
                                            field("title", &T::title),
                                            field("body", &T::body),
                                            field("bodyTruncated", &T::body_truncated),
                                            field("state", &T::state),
                                            field("draft", &T::draft),
                                            field("merged", &T::merged),
                                            field("changedFiles", &T::changed_files),
                                            field("author", &T::author),
                                            field("headRef", &T::head_ref),
                                            field("baseRef", &T::base_ref),
                                            field("updatedAt", &T::updated_at),
                                            field("url", &T::url)};
};

template <>
struct Mapping<tarn_github::GitHubPatchStatus> {
  using S = tarn_github::GitHubPatchStatus;
  static constexpr std::string_view name = "GitHubPatchStatus";
  // These strings are part of the format shared with readers of the text: renaming an enumerator
  // is free, changing its string is not.
  static constexpr auto names = enum_names<S>(
      {{S::Available, "available"}, {S::Unavailable, "unavailable"}, {S::OmittedByLimit, "omittedByLimit"}});
};

template <>
struct Mapping<tarn_github::GitHubPullFile> {
  using T = tarn_github::GitHubPullFile;
  static constexpr std::string_view name = "GitHubPullFile";
  // "patch" and "patchStatus" are written each from its own member, so a contradiction between
  // them would go out as it stands.
  static constexpr auto fields = std::tuple{field("path", &T::path),
                                            field("previousPath", &T::previous_path),
                                            field("status", &T::status),
                                            field("additions", &T::additions),
                                            field("deletions", &T::deletions),
                                            field("patch", &T::patch),
                                            field("patchStatus", &T::patch_status)};
};

template <>
struct Mapping<tarn_github::GitHubPullFilesPage> {
  using T = tarn_github::GitHubPullFilesPage;
  static constexpr std::string_view name = "GitHubPullFilesPage";
  static constexpr auto fields = std::tuple{field("revision", &T::revision),
                                            field("page", &T::page),
                                            field("nextPage", &T::next_page),
                                            field("maxPages", &T::max_pages),
                                            field("totalChangedFiles", &T::total_changed_files),
                                            field("filesLimited", &T::files_limited),
                                            field("files", &T::files)};
};

template <>
struct Mapping<tarn_github::GitHubPublishedReview> {
  using T = tarn_github::GitHubPublishedReview;
  static constexpr std::string_view name = "GitHubPublishedReview";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("commitSha", &T::commit_sha), field("url", &T::url)};
};

}  // namespace tarn_core::json
