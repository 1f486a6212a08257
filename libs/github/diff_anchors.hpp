#pragma once
// Where an inline comment may go: only on a line that the patch GitHub shows
// for the revision makes visible, on the side it is shown on.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "github/catalog_github.hpp"
#include "github/github_records.hpp"
#include "github/pull_request_reads.hpp"

namespace tarn_github::catalog_github {

using DiffAnchors = std::set<std::pair<GitHubReviewSide, std::uint32_t>>;

/// The (side, line) pairs a unified-diff patch shows; none when the patch is
/// malformed or its hunks do not add up.
std::optional<DiffAnchors> patch_anchors(std::string_view patch);

/// Reads file pages until every commented file is found, and accepts the
/// comments only when each lies on a line its file's patch shows.
std::expected<void, CatalogGitHubError> anchor_inline_comment(const PullRequestTarget& target, RequestBudget& budget,
                                                              std::uint32_t changed_files,
                                                              const std::vector<GitHubInlineComment>& comments);

}  // namespace tarn_github::catalog_github
