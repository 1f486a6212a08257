#pragma once
// The fixed ways of running git on a checkout of the host, and the rules that
// keep managed checkouts safe: branch names, private folders, filter drivers.

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/git.hpp"
#include "server/checkout_error.hpp"

namespace tarn_server::checkout {

namespace fs = std::filesystem;

/// git as the runner keeps it to the repository (core/git.hpp), 12 s.
tarn_core::git::GitCommand plain_git(const fs::path& folder);
/// git with the options that allow only HTTPS and SSH, no redirects, no
/// hooks and a non-interactive ssh that trusts known hosts only; 65 s.
tarn_core::git::GitCommand hardened_git(const fs::path& folder);
/// git with hooks and every filter driver switched off; 35 s.
std::expected<tarn_core::git::GitCommand, CheckoutError> filter_safe_git(const fs::path& folder);

/// The settings that find no hooks, then blank every clean, smudge and
/// process command the host configures and make no filter required.
std::expected<std::vector<std::pair<std::string, std::string>>, CheckoutError> refuse_filter_drivers(
    const fs::path& folder);

/// Plain git's trimmed output, none when git fails without saying anything.
std::expected<std::optional<std::string>, CheckoutError> optional_git_value(
    const fs::path& folder, std::initializer_list<std::string_view> arguments);

/// Runs a command: its output without trailing line ends, or the git error.
std::expected<std::string, CheckoutError> git_output(const tarn_core::git::GitCommand& command);

/// 1 to 256 bytes, no leading "-", not "HEAD", and git's ref-name check; else "Choose a valid named Git branch."
std::expected<void, CheckoutError> require_branch_name(const fs::path& folder, std::string_view name);

/// parent / name, created (0700) when missing; a directory of ours that
/// nobody else can read or write, not a link. Else the managed folder refusal.
std::expected<fs::path, CheckoutError> private_dir(const fs::path& parent, std::string_view name);

/// The path as UTF-8 text, else "This remote path is not UTF-8."
std::expected<std::string, CheckoutError> path_text(const fs::path& path);

/// True when an ordinary component of the path is exactly ".git".
bool has_git_component(const fs::path& path);

/// Absolute ("/..."), at most 4096 bytes when longer than "/", not "//...", no NUL.
bool is_absolute_host_path(std::string_view path);

/// Whether two paths name the same components ("a//b/" equals "a/b").
bool same_components(const fs::path& a, const fs::path& b);

}  // namespace tarn_server::checkout
