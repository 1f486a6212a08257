#pragma once
// The Jev key file: the key exactly as saved (trimmed, no line end), written
// privately and replaced whole, so a reader sees the old key or the new one.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::bots::jev {

inline constexpr std::string_view kKeyRefused = "the key is empty, has spaces, or is longer than 512 characters";
inline constexpr std::size_t kMaxKeyChars = 512;

/// The key in `file`, trimmed; none when the file is missing, unreadable, not
/// UTF-8 text or blank.
std::optional<std::string> read_key_file(const std::filesystem::path& file);

/// `key` trimmed, when it is 1 to 512 characters with no white space and no
/// control character; kKeyRefused otherwise.
std::expected<std::string, std::string> checked_key(std::string_view key);

/// Checks `key` and writes it, trimmed, over `file`; kKeyRefused, or the
/// folder error with the system's cause.
std::expected<void, std::string> write_key_file(const std::filesystem::path& file, std::string_view key);

/// Removes `file`; a missing file counts as removed.
std::expected<void, std::string> remove_key_file(const std::filesystem::path& file);

}  // namespace tarn::bots::jev
