#include "core/files/worktree_paths.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

#include "core/text_rules.hpp"

namespace tarn_core::files {
namespace {

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// The plain name components of a relative path; none when a component is a
// root, a leading ".", a "..", or the text holds a backslash or NUL.
std::optional<std::vector<std::string_view>> plain_components(std::string_view path) {
  if (path.starts_with('/') || path.find('\\') != std::string_view::npos ||
      path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::vector<std::string_view> parts;
  bool first = true;
  for (std::size_t start = 0; start < path.size();) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (part == "..") return std::nullopt;
    if (part == ".") {
      if (first) return std::nullopt;
      continue;  // an inner "." names the same folder
    }
    first = false;
    parts.push_back(part);
  }
  return parts;
}

}  // namespace

bool lies_under(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty() && std::next(f) == folder.end()) break;  // a trailing "/" of the folder
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

std::expected<fs::path, FileError> resolve_in_worktree(const fs::path& worktree, std::string_view path) {
  const auto parts = plain_components(path);
  if (!parts) return std::unexpected(FileError::of(FileError::Kind::InvalidPath, std::string(path)));
  std::error_code ec;
  const fs::path root = fs::canonical(worktree, ec);
  if (ec) return std::unexpected(FileError::io(worktree.string(), ec));
  fs::path joined = worktree;
  for (auto part : *parts) joined /= fs::path(std::string(part));
  fs::path target = fs::canonical(joined, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) {
      return std::unexpected(FileError::of(FileError::Kind::NotFound, std::string(path)));
    }
    return std::unexpected(FileError::io(std::string(path), ec));
  }
  if (!lies_under(target, root)) {
    return std::unexpected(FileError::of(FileError::Kind::OutsideWorktree, std::string(path)));
  }
  return target;
}

std::expected<void, FileError> check_change_path(const fs::path& worktree, std::string_view path) {
  auto resolved = resolve_in_worktree(worktree, path);
  if (!resolved && resolved.error().kind != FileError::Kind::NotFound) return std::unexpected(resolved.error());
  return {};
}

std::expected<fs::path, FileError> resolve_folder_in_worktree(const fs::path& worktree, std::string_view folder) {
  auto resolved = resolve_in_worktree(worktree, folder);
  if (!resolved) return std::unexpected(resolved.error());
  auto root = resolve_in_worktree(worktree, "");
  if (!root) return std::unexpected(root.error());
  if (!lies_under(*resolved, *root)) {
    return std::unexpected(FileError::of(FileError::Kind::OutsideWorktree, std::string(folder)));
  }
  for (const auto& part : resolved->lexically_relative(*root)) {
    if (iequals_ascii(part.native(), ".git")) {
      return std::unexpected(FileError::of(FileError::Kind::InvalidPath, std::string(folder)));
    }
  }
  std::error_code ec;
  if (!fs::is_directory(*resolved, ec)) {
    return std::unexpected(FileError::of(FileError::Kind::NotAFolder, std::string(folder)));
  }
  return resolved;
}

bool is_valid_entry_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || iequals_ascii(name, ".git")) return false;
  if (name.front() == ' ' || name.back() == ' ' || name.back() == '.') return false;
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = text::next_code_point(name, i);
    if (text::is_control(c)) return false;
    if (c < 0x80 && std::string_view("/\\:<>|\"?*").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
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
  for (std::size_t start = 0; start <= folder.size();) {
    const auto end = std::min(folder.find('/', start), folder.size());
    if (iequals_ascii(folder.substr(start, end - start), ".git")) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace tarn_core::files
