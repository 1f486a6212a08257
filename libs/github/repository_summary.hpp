#pragma once
// A short status picture of one repository a GitHub App connection reaches:
// the latest open pull requests, workflow runs and the newest run's checks,
// read within one request budget and handed back only when the repository is
// still the same one afterwards.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "github/catalog_github.hpp"
#include "github/github_records.hpp"

namespace tarn_github::catalog_github {

inline constexpr std::size_t kSummaryPulls = 5;
inline constexpr std::size_t kSummaryRuns = 5;
inline constexpr std::size_t kSummaryChecks = 10;

/// Blocks; the caller runs it off the UI thread and shows the error's text.
std::expected<GitHubSummary, CatalogGitHubError> read_repository_summary(const GitHubRestClient& client,
                                                                         std::string_view user_token,
                                                                         std::uint64_t installation_id,
                                                                         std::uint64_t repository_id);

}  // namespace tarn_github::catalog_github
