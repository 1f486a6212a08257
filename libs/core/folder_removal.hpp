#pragma once
// Removing a folder with everything in it, through open folder descriptors:
// every entry is examined without following links and a link is removed as
// a link, so nothing outside the folder is touched even if an entry is
// swapped for a link meanwhile. A folder of the caller's own that it may not
// list or change (a copy of a read-only folder, a file system's scratch
// folder made with no permissions) is opened up to its owner first.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarn_core {

/// Removes the entry `name` of the open folder `parent`: a folder with all it
/// holds, anything else (a link included) by unlinking it. The system's
/// error text on failure; a missing entry is no failure.
std::expected<void, std::string> remove_entry_tree(int parent, const std::string& name);

/// Removes `relative` (plain names joined by "/", no "." or "..") under
/// `root` with everything in it. A link met on the way is refused, unless it
/// is the last name, which then is removed as a link. A missing last name is
/// a failure. Fails with the path and the system's text.
std::expected<void, std::string> remove_within(const std::filesystem::path& root, std::string_view relative);

}  // namespace tarn_core
