#pragma once
// Reading one pull request and its changed files through a GitHub App
// connection, pinned to a revision: the details, and pages of files whose
// revision is checked again around every page.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "github/catalog_github.hpp"
#include "github/github_records.hpp"
#include "github/pull_request_forms.hpp"
#include "github/rest_records.hpp"

namespace tarn_github {

namespace catalog_github {

/// What a pull-request read or review goes to, with the credential it goes with.
struct PullRequestTarget {
  enum class TokenKind { User, Installation };
  TokenKind kind = TokenKind::User;
  std::string token;
  GitHubRestClient client;
  std::string full_name;
  std::uint64_t repository_id = 0;
  std::uint64_t number = 0;
};

/// Whether the pull request stands at exactly `revision`.
bool at_revision(const catalog_github_pr::Pull& pull, const GitHubPrRevision& revision);

/// RepositoryUnavailable unless the ids and the full name have their forms.
std::expected<PullRequestTarget, CatalogGitHubError> pull_request_target(PullRequestTarget::TokenKind kind,
                                                                         std::string token, GitHubRestClient client,
                                                                         std::string full_name,
                                                                         std::uint64_t repository_id,
                                                                         std::uint64_t number);

/// The pull request, when it is the target's, in the target's repository, with well-formed commits.
std::expected<catalog_github_pr::Pull, CatalogGitHubError> read_pull_request(const PullRequestTarget& target,
                                                                             RequestBudget& budget);

/// One page of at most ten files, checked against what `changed_files` leaves for it; no request for a page past the end.
std::expected<std::vector<catalog_github_pr::FileResponse>, CatalogGitHubError> read_files_page(
    const PullRequestTarget& target, RequestBudget& budget, std::uint32_t changed_files, std::uint32_t page);

/// The details of a pull request the user token reaches, within a budget of their own.
std::expected<GitHubPullRequestDetails, CatalogGitHubError> read_pull_request_details(
    const GitHubRestClient& client, std::string_view user_token, std::uint64_t installation_id,
    std::uint64_t repository_id, std::uint64_t number);

/// One page of files, only while the pull request stays at `revision` around it.
std::expected<GitHubPullFilesPage, CatalogGitHubError> read_pull_request_files(
    const GitHubRestClient& client, std::string_view user_token, std::uint64_t installation_id,
    std::uint64_t repository_id, std::uint64_t number, const GitHubPrRevision& revision, std::uint32_t page);

}  // namespace catalog_github

namespace catalog_github_pr {

/// What a bot is shown of a checked pull request; links go to `web_origin`.
GitHubPullRequestDetails pull_request_details(const Pull& pull, const GitHubRepository& repository,
                                              std::string_view web_origin);

/// The page record, with patches handed on within the page's byte budget.
GitHubPullFilesPage files_page(const GitHubPrRevision& revision, std::uint32_t page, std::uint32_t changed_files,
                               const std::vector<FileResponse>& files);

}  // namespace catalog_github_pr

}  // namespace tarn_github
