#pragma once
// Temporary files and folders of the journal and the managed checkouts: named
// ".tmp" and six random letters and digits, created exclusively, another name
// drawn on a clash.

#include <expected>
#include <filesystem>
#include <string>

#include "core/unique_fd.hpp"

namespace tarn_server {

struct TempFile {
  tarn_core::UniqueFd fd;
  std::filesystem::path path;
};

/// ".tmp" followed by six random ASCII letters and digits.
std::string temp_name();

/// Creates a new file in `folder` with `mode` (O_EXCL), trying up to 65536
/// names. The failure's text ends with " at path " and the quoted path.
std::expected<TempFile, std::string> create_temp_file(const std::filesystem::path& folder, unsigned mode = 0600);

/// Creates a new folder (mode 0700) in `folder` the same way.
std::expected<std::filesystem::path, std::string> create_temp_folder(const std::filesystem::path& folder);

/// Flushes a folder's entries to disk (opened read-only); the failure's text.
std::expected<void, std::string> sync_folder(const std::filesystem::path& folder);

}  // namespace tarn_server
