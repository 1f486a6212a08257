#pragma once
// Opening a pull request for the worktree's branch: what the form starts from
// (bases on the remote, the default one, a suggested title, whether a push
// comes first) and the creation itself through gh.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pull_request/pull_request_failure.hpp"
#include "core/pull_request/pull_request_records.hpp"
#include "core/worktree_manager.hpp"

namespace tarn_core::pull_request::pull_request_create {

inline constexpr std::chrono::seconds kCreateTimeLimit{180};

/// The form of a new pull request for the branch of `folder`.
std::expected<PullRequestForm, PullRequestFailure> pull_request_form(const std::filesystem::path& folder);

/// Checks the request, pushes the branch when the remote lacks some of it,
/// then asks gh to open the pull request; answers its link.
std::expected<CreatedPullRequest, PullRequestFailure> create_pull_request(const std::filesystem::path& folder,
                                                                          const CreatePullRequestRequest& request);

/// 1 to 200 characters, no leading "-", no "..", no white space, control
/// characters or any of ~ ^ : ? * [ \.
bool is_valid_branch_name(std::string_view name);

/// The form's bases and the one it selects first are the remote's (`remote_bases`).
using git::worktree_manager::list_bases;
using git::worktree_manager::pick_default_base;

/// The only subject when there is one, else the branch name made readable.
std::string suggest_title(const std::vector<std::string>& subjects, std::string_view branch);

/// The first rule the request breaks, as its sentence.
std::optional<std::string> check_request(const CreatePullRequestRequest& request);

/// The gh arguments of the creation (the body goes on stdin).
std::vector<std::string> create_arguments(const CreatePullRequestRequest& request);

/// The error of a failed creation, by the phrases of gh's stderr.
PullRequestCreateError classify_create_failure(std::string_view stderr_text);

}  // namespace tarn_core::pull_request::pull_request_create
