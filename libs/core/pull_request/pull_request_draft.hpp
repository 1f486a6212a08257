#pragma once
// A title and description for a new pull request, written by the user's
// agent program from the branch's commits and its diff against the base.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/changes/draft_preferences.hpp"
#include "core/pull_request/pull_request_failure.hpp"
#include "core/pull_request/pull_request_records.hpp"

namespace tarn_core::pull_request::pull_request_draft {

inline constexpr std::size_t kTitleLimit = 100;

/// Drafts with `agent` in `folder`, the title styled by `style`, describing
/// the branch against the remote's `base`.
std::expected<DraftedPullRequest, PullRequestFailure> draft_pull_request(const std::filesystem::path& folder,
                                                                         changes::CommitMessageAgent agent, std::string_view style,
                                                                         std::string_view base);

/// The prompt: instructions, the style, the output rules, the commits, the diff.
std::string draft_prompt(std::string_view style, std::string_view commits, std::string_view diff);

}  // namespace tarn_core::pull_request::pull_request_draft
