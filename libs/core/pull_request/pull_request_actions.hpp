#pragma once
// Acting on a pull request through gh (merge now or automatically, close,
// reopen, draft state) and the merge methods the repository allows.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pull_request/pull_request_errors.hpp"
#include "core/pull_request/pull_request_records.hpp"

namespace tarn_core::pull_request {

inline constexpr std::chrono::seconds kActionTimeLimit{120};
inline constexpr std::chrono::seconds kMergeMethodsTimeLimit{30};

/// The gh arguments of `action` on pull request `number`.
std::vector<std::string> action_arguments(std::uint32_t number, const PullRequestAction& action);

/// Runs the action in `folder`; with `expected_head`, gh refuses a merge once
/// the branch on GitHub moved. Nothing on success, else the GhError.
std::expected<void, GhError> run_action(const std::filesystem::path& folder, std::uint32_t number,
                                        const PullRequestAction& action,
                                        const std::optional<std::string>& expected_head);

/// The merge methods the repository of `folder` allows: squash, merge, rebase
/// in that order, each only when allowed.
std::expected<std::vector<MergeMethod>, GhError> allowed_merge_methods(const std::filesystem::path& folder);

/// gh's merge-settings answer as the list; Failed when it cannot be read.
std::expected<std::vector<MergeMethod>, GhError> parse_merge_methods(std::string_view output);

}  // namespace tarn_core::pull_request
