/*
 * Walks GitHub's paged listings and turns them into a complete answer or one error, never a
 * partial list. Listing and resolving both start with list_user_installations, test what it
 * returns with installation_permissions_ok, and then let page_repositories hand entries to a
 * lambda that collects them or stops the walk. One RequestBudget is passed by reference through
 * all requests of an operation. verify_publication_scope stands apart: it takes an installation
 * token instead of a user token and needs a single request.
 */
#include "github/installation_access.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "github/app_credentials.hpp"
#include "github/catalog_github_api.hpp"

namespace tarn_github::catalog_github {
namespace {

// Pages one installation's repositories; `take` sees each checked entry and
// says whether to stop. Entries after a stop are not examined.
template <typename Take>
std::expected<void, CatalogGitHubError> page_repositories(const GitHubRestClient& client, RequestBudget& budget,
                                                          std::string_view user_token, std::uint64_t installation_id,
                                                          Take take) {
  for (std::uint64_t page = 1;; ++page) {
    auto answer = catalog_github_api::get_json_as_user<RepoPage>(
        client, budget, user_token,
        fmt::format("/user/installations/{}/repositories?per_page={}&page={}", installation_id, kEntriesPerPage, page));
    if (!answer) return std::unexpected(answer.error());
    const auto& repositories = answer->repositories;
    // A page longer than asked for would break the page arithmetic below, which counts 50 entries
    // for each page.
    if (repositories.size() > kEntriesPerPage) return std::unexpected(CatalogGitHubError::message(texts::kUnexpected));
    for (const auto& repository : repositories) {
      // One malformed entry refuses the listing instead of being dropped, so a caller never takes
      // a shortened list for a full one.
      if (!valid_github_id(repository.id) || !valid_full_name(repository.full_name)) {
        return std::unexpected(CatalogGitHubError::message(texts::kUnexpected));
      }
      // An error from `take` ends the walk with that error, true ends it as a success, and false
      // goes on to the next entry.
      auto stop = take(repository);
      if (!stop) return std::unexpected(stop.error());
      if (*stop) return {};
    }
    // With 150 announced, pages 1 and 2 cover 50 and 100, and page 3 reaches 150 and ends the
    // walk. This must come before the check for a full page, because the last page may be short.
    if (page * kEntriesPerPage >= answer->total_count) return {};
    if (repositories.size() != kEntriesPerPage) return std::unexpected(CatalogGitHubError::message(texts::kUnexpected));
    // Tested last, so exactly 500 repositories still end normally on page 10. With 600 the walk
    // fails here and page 11 is not requested.
    if (page == kMaxRepositoryPages) return std::unexpected(CatalogGitHubError::message(texts::kTooManyRepositories));
  }
}

GitHubRepository repository_of(const RepoResponse& repository, std::uint64_t installation_id) {
  return {.installation_id = installation_id,
          .id = repository.id,
          .full_name = repository.full_name,
          .is_private = repository.is_private};
}

}  // namespace

std::expected<std::vector<Installation>, CatalogGitHubError> list_user_installations(const GitHubRestClient& client,
                                                                                     RequestBudget& budget,
                                                                                     std::string_view user_token) {
  std::vector<Installation> collected;
  for (std::uint64_t page = 1;; ++page) {
    auto answer = catalog_github_api::get_json_as_user<InstallationPage>(
        client, budget, user_token, fmt::format("/user/installations?per_page={}&page={}", kEntriesPerPage, page));
    if (!answer) return std::unexpected(answer.error());
    // The announced total is judged before the entries, so 101 installations fail on the first
    // answer with a text that tells the user what to do.
    if (answer->total_count > kMaxInstallations) {
      return std::unexpected(CatalogGitHubError::message(texts::kTooManyInstallations));
    }
    const auto count = answer->installations.size();
    // Catches entries that contradict the total let through above, such as 51 on one page.
    if (count > kEntriesPerPage || collected.size() + count > kMaxInstallations) {
      return std::unexpected(CatalogGitHubError::message(texts::kUnexpected));
    }
    std::move(answer->installations.begin(), answer->installations.end(), std::back_inserter(collected));
    if (page * kEntriesPerPage >= answer->total_count) return collected;
    // More are announced, so the first page had to be full: 40 entries out of 60 mean that some
    // are missing.
    if (count != kEntriesPerPage || page != 1) return std::unexpected(CatalogGitHubError::message(texts::kUnexpected));
  }
}

bool installation_permissions_ok(const Installation& installation) {
  if (!valid_github_id(installation.id) || installation.suspended_at) return false;
  // Looks at all permissions, also those the connector does not use. Only the two listed words
  // pass, so "write", "admin" and any word not known here disqualify the installation.
  for (const auto& [name, access] : installation.permissions) {
    if (access != "read" && access != "none") return false;
  }
  // "none" passes the loop above but not this one, and a permission missing from the map counts
  // the same as "none".
  for (const char* required : {"metadata", "actions", "checks", "pull_requests"}) {
    auto found = installation.permissions.find(required);
    if (found == installation.permissions.end() || found->second != "read") return false;
  }
  return true;
}

std::expected<GitHubRepository, CatalogGitHubError> resolve_installation_repository(
    const GitHubRestClient& client, RequestBudget& budget, std::string_view user_token, std::uint64_t installation_id,
    std::uint64_t repository_id) {
  // Impossible ids are turned away before any request is spent, with the same error as a
  // repository that is not found.
  if (!valid_github_id(installation_id) || !valid_github_id(repository_id)) {
    return std::unexpected(CatalogGitHubError::repository_unavailable());
  }
  auto installations = list_user_installations(client, budget, user_token);
  if (!installations) return std::unexpected(installations.error());
  auto installation = std::find_if(installations->begin(), installations->end(),
                                   [&](const Installation& each) { return each.id == installation_id; });
  if (installation == installations->end()) return std::unexpected(CatalogGitHubError::repository_unavailable());
  // The installations were fetched anew for this call, so a suspension or a permission changed
  // since the repository was chosen is noticed here.
  if (!installation_permissions_ok(*installation)) {
    return std::unexpected(CatalogGitHubError::message(texts::kInstallationPermissions));
  }

  // page_repositories reports success both when the lambda stops it and when the pages run out.
  // Only this value tells the two apart.
  std::optional<GitHubRepository> found;
  auto paged = page_repositories(client, budget, user_token, installation_id,
                                 [&](const RepoResponse& repository) -> std::expected<bool, CatalogGitHubError> {
                                   if (repository.id != repository_id) return false;
                                   found = repository_of(repository, installation_id);
                                   return true;
                                 });
  if (!paged) return std::unexpected(paged.error());
  if (!found) return std::unexpected(CatalogGitHubError::repository_unavailable());
  return std::move(*found);
}

std::expected<std::vector<GitHubRepository>, CatalogGitHubError> list_accessible_repositories(
    const GitHubRestClient& client, std::string_view user_token) {
  auto budget = request_budget(client);
  auto installations = list_user_installations(client, budget, user_token);
  if (!installations) return std::unexpected(installations.error());

  // Keyed by installation and repository: an entry repeated on a later page is kept once, while a
  // repository reached through two installations is kept twice.
  std::map<std::pair<std::uint64_t, std::uint64_t>, GitHubRepository> reached;
  bool any_qualified = false;
  for (const auto& installation : *installations) {
    // An unfit installation is passed over without requesting its repositories. It becomes an
    // error only if no other one qualifies.
    if (!installation_permissions_ok(installation)) continue;
    any_qualified = true;
    auto paged = page_repositories(
        client, budget, user_token, installation.id,
        [&](const RepoResponse& repository) -> std::expected<bool, CatalogGitHubError> {
          const auto key = std::pair{installation.id, repository.id};
          // Only a new key can break the limit. With 500 held, a repeated entry still replaces its
          // earlier copy, and the 501st distinct one fails the listing.
          if (!reached.contains(key) && reached.size() >= kMaxListedRepositories) {
            return std::unexpected(CatalogGitHubError::message(texts::kTooManyRepositories));
          }
          reached.insert_or_assign(key, repository_of(repository, installation.id));
          return false;
        });
    if (!paged) return std::unexpected(paged.error());
  }
  // A user with no installations gets an empty list. A user whose installations all fall short
  // gets the reason instead.
  if (!installations->empty() && !any_qualified) {
    return std::unexpected(CatalogGitHubError::message(texts::kInstallationPermissions));
  }

  std::vector<GitHubRepository> listed;
  listed.reserve(reached.size());
  for (auto& [key, repository] : reached) listed.push_back(std::move(repository));
  // Names compare byte by byte, so capitals sort before small letters. Equal names fall back to
  // the installation id.
  std::stable_sort(listed.begin(), listed.end(), [](const GitHubRepository& a, const GitHubRepository& b) {
    return std::tie(a.full_name, a.installation_id) < std::tie(b.full_name, b.installation_id);
  });
  return listed;
}

std::expected<catalog_github_pr::InstallationRepo, CatalogGitHubError> verify_publication_scope(
    const GitHubRestClient& client, RequestBudget& budget, std::string_view installation_token,
    std::uint64_t repository_id) {
  // Two entries are asked for where one is expected, so a second repository would show in the list
  // as well as in the total.
  auto answer = catalog_github_api::get_json_as_installation<catalog_github_pr::InstallationRepoList>(
      client, budget, installation_token, "/installation/repositories?per_page=2&page=1");
  if (!answer) return std::unexpected(answer.error());
  // The size test has to stand before front(), which is undefined on an empty list. Total and list
  // must both say one, so two announced with one listed is refused.
  const bool only_that_one = answer->total_count == 1 && answer->repositories.size() == 1 &&
                             answer->repositories.front().id == repository_id &&
                             valid_full_name(answer->repositories.front().full_name);
  if (!only_that_one) return std::unexpected(CatalogGitHubError::message(kScopeRefused));
  return std::move(answer->repositories.front());
}

}  // namespace tarn_github::catalog_github
