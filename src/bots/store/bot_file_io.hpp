#pragma once
// Whole-file reads and private writes of the bot store, with the system's
// error text as the cause the folder error carries.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::bots {

/// The whole file at `path` (links followed); the system's error text on failure.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

/// The whole file at `path`, or none when nothing is there; other failures as read_text_file.
std::expected<std::optional<std::string>, std::string> read_text_file_if_any(const std::filesystem::path& path);

/// Writes `bytes` through the private-file writer (0600 file, 0700 new
/// folders, a temporary file renamed into place); the system's error text on failure.
std::expected<void, std::string> write_private(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tarn::bots
