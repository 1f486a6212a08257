/*
 * Turns the REST records of pull requests, workflow runs and checks into the items of a repository
 * summary. Each function makes one item per record in the same order, passes free text through
 * display_text, and builds links from the repository's web address instead of taking them from the
 * answer.
 */
#include "github/summary_items.hpp"

#include <fmt/format.h>

#include "github/display_text.hpp"

namespace tarn_github::catalog_github {
namespace {

using catalog_github_pr::display_text;
using catalog_github_pr::timestamp_text;

// An absent conclusion stays absent, so callers can tell a run or check without one from one whose
// conclusion is shown as "unknown".
std::optional<std::string> conclusion_text(const std::optional<std::string>& conclusion) {
  if (!conclusion) return std::nullopt;
  return display_text(*conclusion, "unknown");
}

}  // namespace

// The link is joined with a slash, so repository_url must not end in one: number 7 gives
// repository_url followed by /pull/7.
std::vector<GitHubPullRequest> pull_request_items(const std::vector<PullResponse>& pulls,
                                                  std::string_view repository_url) {
  std::vector<GitHubPullRequest> items;
  items.reserve(pulls.size());
  for (const auto& pull : pulls) {
    items.push_back({.number = pull.number,
                     .title = display_text(pull.title, "Pull request"),
                     .draft = pull.draft,
                     .updated_at = timestamp_text(pull.updated_at),
                     .url = fmt::format("{}/pull/{}", repository_url, pull.number)});
  }
  return items;
}

std::vector<GitHubWorkflowRun> workflow_run_items(const std::vector<WorkflowResponse>& runs,
                                                  std::string_view repository_url) {
  std::vector<GitHubWorkflowRun> items;
  items.reserve(runs.size());
  for (const auto& run : runs) {
    // The name is optional in the record, so it is tested before it is dereferenced; without one
    // the item is called "Workflow".
    items.push_back({.id = run.id,
                     .name = run.name ? display_text(*run.name, "Workflow") : std::string("Workflow"),
                     .status = display_text(run.status, "unknown"),
                     .conclusion = conclusion_text(run.conclusion),
                     .updated_at = timestamp_text(run.updated_at),
                     .url = fmt::format("{}/actions/runs/{}", repository_url, run.id)});
  }
  return items;
}

// Takes no repository address because a check item carries neither a link nor a time stamp.
std::vector<GitHubCheck> check_items(const std::vector<CheckResponse>& checks) {
  std::vector<GitHubCheck> items;
  items.reserve(checks.size());
  for (const auto& check : checks) {
    items.push_back({.id = check.id,
                     .name = display_text(check.name, "Check"),
                     .status = display_text(check.status, "unknown"),
                     .conclusion = conclusion_text(check.conclusion)});
  }
  return items;
}

}  // namespace tarn_github::catalog_github
