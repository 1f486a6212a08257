#pragma once
// The checks before any worktree operation runs: that the desktop's checkout
// record still names this worktree of this repository, and that each
// worktree-relative path argument is a plain path that leads nowhere else.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/files/file_error.hpp"
#include "remote_wire/checkout_record.hpp"
#include "server/checkout_error.hpp"

namespace tarn_server::dispatch {

/// The checkout's `path` when it is absolute, canonical, the top of its
/// worktree, and its common folder and identity match the record.
std::expected<std::filesystem::path, checkout::CheckoutError> verify_checkout(const remote_wire::RemoteCheckout& checkout);

/// At most 4096 bytes, no backslash or NUL, plain names ("a//b/" and "a/./b"
/// pass), no ".." or leading "." or "/", no ".git" in any case; "" passes.
std::expected<void, tarn_core::files::FileError> check_relative_path(std::string_view path);

/// `check_relative_path`, then no existing prefix of the path may be a
/// symbolic link or a regular file with a second hard link.
std::expected<void, tarn_core::files::FileError> resolve_worktree_path(const std::filesystem::path& worktree,
                                                                       std::string_view relative);

/// Exactly 40 or 64 characters of 0-9 and a-f.
bool is_full_commit_hash(std::string_view text);

}  // namespace tarn_server::dispatch
