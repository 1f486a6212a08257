#pragma once
// Checks made on this computer before a host is asked to clone or to prepare
// a worktree: only direct HTTPS and SSH origins without secrets, and branch
// names git itself accepts. Each check answers one fixed sentence, so that
// nothing about the value is echoed back.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarn::remote {

inline constexpr std::size_t kMaxOriginBytes = 2'048;
inline constexpr std::size_t kMaxBranchBytes = 256;

/// "Choose a direct HTTPS or SSH Git origin, without a password, token, query, or fragment."
std::string origin_url_error();
/// "Choose a valid Git branch name."
std::string branch_name_error();

/// The origin unchanged when it is an HTTPS URL without a user, an SSH URL,
/// or user@host:path, with a plain host and path; otherwise `origin_url_error`.
std::expected<std::string, std::string> check_origin_url(std::string_view origin);

/// Nothing when `name` is a branch name: 1 to 256 bytes, no leading '-', no
/// control character, and accepted by `git check-ref-format` run in `folder`
/// (10 s at most); otherwise `branch_name_error`.
std::expected<void, std::string> check_branch_name(const std::filesystem::path& folder, std::string_view name);

}  // namespace tarn::remote
