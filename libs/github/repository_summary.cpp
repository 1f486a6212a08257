/*
 * Builds the summary from a chain of blocking GitHub reads: access to the repository is resolved
 * first, pull requests, runs and the newest run's checks follow, and access is resolved a second
 * time before anything is returned. The first failing step ends the call with its error, so a
 * caller gets a complete summary or none. Rows are held against the requested ids and sizes before
 * they become display items.
 */
#include "github/repository_summary.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "github/catalog_github_api.hpp"
#include "github/installation_access.hpp"
#include "github/rest_records.hpp"
#include "github/summary_items.hpp"

namespace tarn_github::catalog_github {

std::expected<GitHubSummary, CatalogGitHubError> read_repository_summary(const GitHubRestClient& client,
                                                                         std::string_view user_token,
                                                                         std::uint64_t installation_id,
                                                                         std::uint64_t repository_id) {
  using catalog_github_api::get_json_as_user;
  // More rows than were asked for count as an unexpected answer; a row with a foreign or invalid
  // id makes the repository unavailable.
  const auto unexpected = [] { return std::unexpected(CatalogGitHubError::message(texts::kUnexpected)); };
  const auto unavailable = [] { return std::unexpected(CatalogGitHubError::repository_unavailable()); };

  auto budget = request_budget(client);
  auto repository = resolve_installation_repository(client, budget, user_token, installation_id, repository_id);
  if (!repository) return std::unexpected(repository.error());
  const std::string path = "/repos/" + repository->full_name;
  const std::string web = client.web_origin() + "/" + repository->full_name;

  auto pulls = get_json_as_user<std::vector<PullResponse>>(
      client, budget, user_token,
      fmt::format("{}/pulls?state=open&sort=updated&direction=desc&per_page={}", path, kSummaryPulls));
  if (!pulls) return std::unexpected(pulls.error());
  auto runs = get_json_as_user<WorkflowPage>(
      client, budget, user_token,
      fmt::format("{}/actions/runs?exclude_pull_requests=true&per_page={}", path, kSummaryRuns));
  if (!runs) return std::unexpected(runs.error());
  if (pulls->size() > kSummaryPulls || runs->workflow_runs.size() > kSummaryRuns) return unexpected();
  // The path addresses the repository by name, and a name can come to mean another repository, so
  // the id in each row ties it to the request.
  for (const auto& pull : *pulls) {
    if (pull.base.repo.id != repository_id || !valid_github_id(pull.number)) return unavailable();
  }
  for (const auto& run : runs->workflow_runs) {
    if (run.repository.id != repository_id || !valid_github_id(run.id)) return unavailable();
  }

  GitHubSummary summary;
  // Only the newest run's checks; an older run's suite is never looked at.
  if (!runs->workflow_runs.empty()) {
    // The runs request names no sort order, so taking the front row relies on GitHub listing the
    // newest run first.
    const auto& newest = runs->workflow_runs.front();
    // A run without a usable suite id does not fail the summary: the checks stay empty and
    // checks_for_run_id stays unset. A suite with no checks does set it, which lets a reader tell
    // the two apart.
    if (newest.check_suite_id && valid_github_id(*newest.check_suite_id)) {
      const std::uint64_t suite = *newest.check_suite_id;
      auto checks = get_json_as_user<CheckPage>(
          client, budget, user_token,
          fmt::format("{}/check-suites/{}/check-runs?filter=latest&per_page={}", path, suite, kSummaryChecks));
      if (!checks) return std::unexpected(checks.error());
      if (checks->check_runs.size() > kSummaryChecks) return unexpected();
      for (const auto& check : checks->check_runs) {
        if (check.check_suite.id != suite || !valid_github_id(check.id)) return unavailable();
      }
      summary.checks = check_items(checks->check_runs);
      summary.checks_for_run_id = newest.id;
    }
  }

  // Read again: a repository renamed or made public meanwhile gives no summary.
  auto again = resolve_installation_repository(client, budget, user_token, installation_id, repository_id);
  if (!again) return std::unexpected(again.error());
  if (again->full_name != repository->full_name || again->is_private != repository->is_private) return unavailable();

  summary.pull_requests = pull_request_items(*pulls, web);
  summary.workflow_runs = workflow_run_items(runs->workflow_runs, web);
  // Moved from last, since the comparison above still reads it; path and web hold their own copies
  // of the name.
  summary.repository = std::move(*repository);
  return summary;
}

}  // namespace tarn_github::catalog_github
