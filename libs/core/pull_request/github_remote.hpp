#pragma once
// The GitHub account gh is signed in with, and creating a GitHub repository
// for a worktree's repository, connected as the remote "origin".

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/pull_request/pull_request_errors.hpp"
#include "core/pull_request/pull_request_records.hpp"

namespace tarn_core::pull_request::github_remote {

inline constexpr std::chrono::seconds kAccountTimeLimit{30};
inline constexpr std::chrono::seconds kCreateTimeLimit{120};

/// The signed-in login and its organisations (empty when they cannot be read).
std::expected<GitHubAccount, GhError> github_account();

/// Creates `owner/name` on GitHub from the repository of `folder` as origin,
/// pushing the current branch when asked; the name rules are checked first.
std::expected<void, GhError> create_github_remote(const std::filesystem::path& folder,
                                                  const CreateRemoteRequest& request);

/// 1 to 39 ASCII letters, digits and "-", not beginning or ending with "-".
bool is_valid_owner(std::string_view owner);

/// 1 to 100 ASCII letters, digits, ".", "-" and "_", neither "." nor "..".
bool is_valid_repo_name(std::string_view name);

/// The gh arguments that create the repository.
std::vector<std::string> repo_create_args(const CreateRemoteRequest& request, const std::filesystem::path& folder);

}  // namespace tarn_core::pull_request::github_remote
