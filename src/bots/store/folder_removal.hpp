#pragma once
// Removing a folder with everything in it, through open folder descriptors:
// every entry is examined without following links and a link is removed as
// a link, so nothing outside the folder is touched even if an entry is
// swapped for a link meanwhile.

#include <expected>
#include <string>

namespace tarn::bots {

/// Removes the entry `name` of the open folder `parent`: a folder with all it
/// holds, anything else (a link included) by unlinking it. The system's
/// error text on failure; a missing entry is no failure.
std::expected<void, std::string> remove_entry_tree(int parent, const std::string& name);

}  // namespace tarn::bots
