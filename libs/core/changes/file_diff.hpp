#pragma once
// The two texts of one file that the diff view shows side by side.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/changes/change_records.hpp"

namespace tarn_core::changes {

/// Largest side, from git or from the working tree.
inline constexpr std::size_t kDiffSideBytes = 2097152;

/// Both sides of `path` for `source`; the older side is read at
/// `original_path` after a rename. A side missing there is none.
std::expected<FileDiff, ChangeError> read_file_diff(const std::filesystem::path& worktree, std::string_view path,
                                                    const std::optional<std::string>& original_path,
                                                    const DiffSource& source);

}  // namespace tarn_core::changes
