#pragma once
// Which pull request the worktree's current branch has on GitHub, and how it
// stands, asked of gh. A branch without one is an answer (none), not an error.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/pull_request/pull_request_errors.hpp"
#include "core/pull_request/pull_request_records.hpp"

namespace tarn_core::pull_request {

inline constexpr std::chrono::seconds kLookupTimeLimit{30};

using LookupResult = std::expected<std::optional<PullRequest>, PullRequestLookupError>;

/// The pull request of the branch checked out in `folder`, none when it has
/// none, or why gh could not tell.
LookupResult lookup_pull_request(const std::filesystem::path& folder);

/// What a failed lookup's stderr means: none (no pull request) or the error.
LookupResult classify_lookup_failure(std::string_view stderr_text);

/// Of gh's `pr list --json` answer (every element must read), the first
/// pull request whose head is `branch` in this repository (not a fork's).
LookupResult choose_branch_pull_request(std::string_view output, std::string_view branch);

/// gh's `pr view --json` answer as a PullRequest; Unparsable when it does not fit.
std::expected<PullRequest, PullRequestLookupError> parse_pull_request(std::string_view output);

}  // namespace tarn_core::pull_request
