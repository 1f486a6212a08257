#pragma once
// Removing a folder of a bot without ever following a symbolic link: every
// step opens the next folder relative to the one before, refusing links, so a
// link inside (or in place of) the folder is removed itself and what it
// points at stays.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarn::bots {

/// Removes `relative` (plain names joined by "/", no "." or "..") under
/// `root` with everything in it. A link met on the way is refused, unless it
/// is the last name, which then is removed as a link. Fails with the system's text.
std::expected<void, std::string> remove_within(const std::filesystem::path& root, std::string_view relative);

}  // namespace tarn::bots
