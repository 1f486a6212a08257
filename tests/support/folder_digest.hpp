#pragma once
// What a folder holds, as one text: every file, folder and link under it
// with its kind, mode, link count, and text or target, so two readings are
// equal only when nothing in it changed.

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/temp_env.hpp"

namespace test_support {

/// The digest of `folder`, leaving out each of `left_out` with what is in it.
inline std::string folder_digest(const std::filesystem::path& folder,
                                 const std::vector<std::filesystem::path>& left_out = {}) {
  namespace fs = std::filesystem;
  std::string text;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (std::ranges::find(left_out, it->path()) != left_out.end()) {
      it.disable_recursion_pending();
      continue;
    }
    const auto status = it->symlink_status();
    text += it->path().string() + " " + std::to_string(static_cast<int>(status.type())) + " " +
            std::to_string(static_cast<int>(status.permissions()));
    if (fs::is_symlink(status)) {
      text += " -> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_regular_file(status)) {
      text += " " + std::to_string(fs::hard_link_count(it->path())) + " " + read_file(it->path());
    }
    text += "\n";
  }
  return text;
}

}  // namespace test_support
