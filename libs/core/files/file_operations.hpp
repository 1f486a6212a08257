#pragma once
// The explorer's changes to a worktree's tree: create a file or folder,
// rename a file within its folder, delete a file. None of them replaces or
// removes anything it was not asked to.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/files/file_error.hpp"

namespace tarn_core::files {

namespace fs = std::filesystem;

/// Creates an empty file (or, with `folder`, one folder) named `name` in the
/// worktree folder `directory` ("" is the root) and answers its relative path.
/// An existing entry fails with Io; a bad name or a ".git" folder with InvalidPath.
std::expected<std::string, FileError> create_entry_in_worktree(const fs::path& worktree, std::string_view directory,
                                                               std::string_view name, bool folder);

/// Renames the regular file `path` to `name` in the same folder, never over an
/// existing entry, and answers the new relative path (unchanged for the same name).
std::expected<std::string, FileError> rename_file_in_worktree(const fs::path& worktree, std::string_view path,
                                                              std::string_view name);

/// Deletes the regular file `path`; folders and links are refused (NotAFile).
std::expected<void, FileError> delete_file_in_worktree(const fs::path& worktree, std::string_view path);

}  // namespace tarn_core::files
