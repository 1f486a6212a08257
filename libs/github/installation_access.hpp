#pragma once
// Which installations of a user's GitHub App a connection may use, which
// repositories it reaches through them, whether one chosen repository is still
// reachable, and the proof that an installation token reaches exactly one.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "github/catalog_github.hpp"
#include "github/github_records.hpp"
#include "github/rest_records.hpp"

namespace tarn_github::catalog_github {

inline constexpr std::uint64_t kEntriesPerPage = 50;
inline constexpr std::uint64_t kMaxInstallationPages = 2;
inline constexpr std::uint64_t kMaxInstallations = kEntriesPerPage * kMaxInstallationPages;
inline constexpr std::uint64_t kMaxRepositoryPages = 10;
inline constexpr std::size_t kMaxListedRepositories = 500;

namespace texts {
inline constexpr std::string_view kTooManyInstallations =
    "Too many GitHub App installations are visible. Use a dedicated GitHub App for this connection.";
inline constexpr std::string_view kTooManyRepositories =
    "Too many GitHub repositories are installed. Choose fewer repositories on the GitHub App installation.";
inline constexpr std::string_view kInstallationPermissions =
    "The installation needs read access to Actions, Checks, Pull requests, and Metadata. Use a dedicated GitHub App "
    "without write permissions.";
}  // namespace texts

/// Every installation the user token sees, at most 100, in GitHub's order.
std::expected<std::vector<Installation>, CatalogGitHubError> list_user_installations(const GitHubRestClient& client,
                                                                                     RequestBudget& budget,
                                                                                     std::string_view user_token);

/// Not suspended, and read access to metadata, actions, checks and pull
/// requests with nothing anywhere above read.
bool installation_permissions_ok(const Installation& installation);

/// The repository when the installation still qualifies and still lists it.
std::expected<GitHubRepository, CatalogGitHubError> resolve_installation_repository(
    const GitHubRestClient& client, RequestBudget& budget, std::string_view user_token, std::uint64_t installation_id,
    std::uint64_t repository_id);

/// Every repository of every qualifying installation, by full name then
/// installation, within a budget of its own.
std::expected<std::vector<GitHubRepository>, CatalogGitHubError> list_accessible_repositories(
    const GitHubRestClient& client, std::string_view user_token);

/// The one repository `installation_token` reaches, when it is `repository_id`.
std::expected<catalog_github_pr::InstallationRepo, CatalogGitHubError> verify_publication_scope(
    const GitHubRestClient& client, RequestBudget& budget, std::string_view installation_token,
    std::uint64_t repository_id);

}  // namespace tarn_github::catalog_github
