#pragma once
// A folder of this user's own inside a shared one (the temporary folder):
// made 0700 when missing, opened without following a link, refused when
// another user owns it, and stripped of any group or other access it had.

#include <expected>
#include <filesystem>
#include <string>

#include "core/unique_fd.hpp"

namespace tarn_core {

/// The open folder; else "<folder>: <reason>", or "<folder> belongs to another user".
std::expected<UniqueFd, std::string> open_private_folder(const std::filesystem::path& folder);

}  // namespace tarn_core
