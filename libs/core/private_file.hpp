#pragma once
// The one writer of private files: the new content goes to a temporary file
// beside the target (created exclusively, mode 0600), is flushed, and is
// renamed over the target, so readers see either the old or the new bytes.

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tarn_core::private_file {

/// A failed write: the path concerned and the system's error.
struct Error {
  std::filesystem::path path;
  std::error_code code;
};

/// Creates `folder` and its missing ancestors, each new one with mode 0700.
/// Existing folders keep their mode.
std::expected<void, Error> create_private_folders(const std::filesystem::path& folder);

/// Replaces `target` with `bytes`: creates the parent folders (0700), writes
/// a fresh temporary file beside it (O_EXCL, 0600), fsyncs it, renames it over
/// `target` and fsyncs the folder. A `target` that is a symbolic link stays
/// one: the file it leads to is replaced. On failure the target is unchanged,
/// the temporary file is removed and the error names the step's path.
std::expected<void, Error> write_private_file(const std::filesystem::path& target, std::string_view bytes);

/// Removes the temporary files that writes of `target` left behind when the
/// process was killed mid-write (beside the link and beside the file it leads
/// to). Errors are ignored. Call it before any write of `target` can run.
void remove_stale_temp_files(const std::filesystem::path& target);

}  // namespace tarn_core::private_file
