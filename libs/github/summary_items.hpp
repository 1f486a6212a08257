/*
 * Declares the plain value types of a summary, the functions that fill them from REST records, and
 * the JSON mappings that write them out. Data goes one way: record, then item, then JSON under the
 * names given in the mappings. A member added to an item needs a change in the filling function
 * and in the mapping as well, since neither picks it up by itself.
 */
#pragma once
// A repository summary's pull requests, workflow runs and checks as the
// connector hands them on: display texts, time stamps and links to GitHub.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json_record.hpp"
#include "github/rest_records.hpp"

namespace tarn_github {

// Zero, false and empty texts are only the defaults of an item not yet filled; pull_request_items
// sets every member.
struct GitHubPullRequest {
  std::uint64_t number = 0;
  std::string title;
  bool draft = false;
  // Kept as the text made by timestamp_text, not as a time value, so comparing two items compares
  // characters.
  std::string updated_at;
  std::string url;
  friend bool operator==(const GitHubPullRequest&, const GitHubPullRequest&) = default;
};

// The id also forms the last part of the link, so the two must come from the same record.
struct GitHubWorkflowRun {
  std::uint64_t id = 0;
  std::string name;
  std::string status;
  // Empty when the record has no conclusion; no text is put in its place.
  std::optional<std::string> conclusion;
  std::string updated_at;
  std::string url;
  friend bool operator==(const GitHubWorkflowRun&, const GitHubWorkflowRun&) = default;
};

struct GitHubCheck {
  std::uint64_t id = 0;
  std::string name;
  std::string status;
  std::optional<std::string> conclusion;
  friend bool operator==(const GitHubCheck&, const GitHubCheck&) = default;
};

namespace catalog_github {

/// The items of `pulls` in GitHub's order; `repository_url` is the repository's web address.
std::vector<GitHubPullRequest> pull_request_items(const std::vector<PullResponse>& pulls,
                                                  std::string_view repository_url);
// As with pull requests, the order is kept and the address is joined with a slash, so it must not
// end in one.
std::vector<GitHubWorkflowRun> workflow_run_items(const std::vector<WorkflowResponse>& runs,
                                                  std::string_view repository_url);
std::vector<GitHubCheck> check_items(const std::vector<CheckResponse>& checks);

}  // namespace catalog_github
}  // namespace tarn_github

namespace tarn_core::json {

template <>
struct Mapping<tarn_github::GitHubPullRequest> {
  using R = tarn_github::GitHubPullRequest;
  static constexpr std::string_view name = "GitHubPullRequest";
  // The names in quotes are the JSON contract and the member pointers the C++ side. Only
  // updated_at differs between them, as updatedAt; renaming the C++ member leaves the JSON as it
  // is.
  static constexpr auto fields = std::tuple{field("number", &R::number), field("title", &R::title),
                                            field("draft", &R::draft), field("updatedAt", &R::updated_at),
                                            field("url", &R::url)};
};

template <>
struct Mapping<tarn_github::GitHubWorkflowRun> {
  using R = tarn_github::GitHubWorkflowRun;
  static constexpr std::string_view name = "GitHubWorkflowRun";
  static constexpr auto fields =
      std::tuple{field("id", &R::id),         field("name", &R::name),           field("status", &R::status),
                 field("conclusion", &R::conclusion), field("updatedAt", &R::updated_at), field("url", &R::url)};
};

template <>
struct Mapping<tarn_github::GitHubCheck> {
  using R = tarn_github::GitHubCheck;
  static constexpr std::string_view name = "GitHubCheck";
  // No updatedAt or url here, matching the members of GitHubCheck.
  static constexpr auto fields = std::tuple{field("id", &R::id), field("name", &R::name), field("status", &R::status),
                                            field("conclusion", &R::conclusion)};
};

}  // namespace tarn_core::json
