/*
 * Places worktree-relative paths on disk and judges names for new entries. Both path functions
 * hand the search, links included, to find_in_worktree and differ in how they treat its answer.
 * The name checks work on the text alone and never touch the disk. lies_under also compares paths
 * as written, so links or ".." must be resolved beforehand for its answer to mean real
 * containment.
 */
#include "core/files/worktree_paths.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/files/worktree_open.hpp"
#include "core/text_rules.hpp"

namespace tarn_core::files {
namespace {

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast matters for bytes above 0x7F: a negative char passed to toupper is undefined
           // behaviour.
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool lies_under(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty() && std::next(f) == folder.end()) break;  // a trailing "/" of the folder
    // Whole components are compared, so "/r/wx" is not under "/r/w", though the text begins the
    // same.
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

std::expected<fs::path, FileError> resolve_in_worktree(const fs::path& worktree, std::string_view path) {
  auto entry = find_in_worktree(worktree, path);
  if (!entry) return std::unexpected(entry.error());
  std::error_code ec;
  fs::path root = fs::canonical(worktree, ec);
  if (ec) return std::unexpected(FileError::io(worktree.string(), ec));
  // Joining an empty path would leave a trailing "/" on the root.
  return entry->relative.empty() ? root : root / entry->relative;
}

std::expected<void, FileError> check_change_path(const fs::path& worktree, std::string_view path) {
  auto found = find_in_worktree(worktree, path);
  if (!found && found.error().kind != FileError::Kind::NotFound) return std::unexpected(found.error());
  return {};
}

bool is_valid_entry_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || iequals_ascii(name, ".git")) return false;
  if (name.front() == ' ' || name.back() == ' ' || name.back() == '.') return false;
  for (std::size_t i = 0; i < name.size();) {
    // next_code_point moves i forward itself, which is why the loop has no step of its own.
    const char32_t c = text::next_code_point(name, i);
    if (text::is_control(c)) return false;
    if (c < 0x80 && std::string_view("/\\:<>|\"?*").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  // Cut at the first dot: "con.md" gives "con" and is refused, "console.md" gives "console" and
  // passes.
  const auto stem = name.substr(0, name.find('.'));
  static constexpr std::array<std::string_view, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
  for (auto device : kDevices) {
    if (iequals_ascii(stem, device)) return false;
  }
  if (stem.size() == 4 && (iequals_ascii(stem.substr(0, 3), "COM") || iequals_ascii(stem.substr(0, 3), "LPT")) &&
      stem[3] >= '1' && stem[3] <= '9') {
    return false;
  }
  return true;
}

bool has_git_segment(std::string_view folder) {
  // For "a/.git" the segments start at 0 and 2, then start becomes 7, past the size of 6, and the
  // loop ends.
  for (std::size_t start = 0; start <= folder.size();) {
    const auto end = std::min(folder.find('/', start), folder.size());
    if (iequals_ascii(folder.substr(start, end - start), ".git")) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace tarn_core::files
