#pragma once
// The owner key of a bot: the content of ".connections-owner" in its folder.
// Grants record it, so a bot made again under the same id holds none of the
// old grants.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::bots::bot_catalog {

inline constexpr std::string_view kOwnerMarker = ".connections-owner";
inline constexpr std::string_view kOwnerKeyError = "Could not read or save bot connections.";

/// The key in `bot_dir`'s marker, none when there is no marker; a marker that
/// is not a regular file of 32 hexadecimal digits is an error.
std::expected<std::optional<std::string>, std::string> read_owner_key(const std::filesystem::path& bot_dir);

/// The key in `bot_dir`'s marker, made first when there is none; a marker that
/// appears meanwhile wins.
std::expected<std::string, std::string> ensure_owner_key(const std::filesystem::path& bot_dir);

}  // namespace tarn::bots::bot_catalog
