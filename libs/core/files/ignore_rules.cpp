/*
 * Asks git which paths are ignored or tracked and turns its NUL-separated answers into sorted
 * sets. Callers cannot tell a failed query from an empty answer.
 */
#include "core/files/ignore_rules.hpp"

#include "core/git.hpp"

namespace tarn_core::files {
namespace {

std::set<std::string, std::less<>> nul_set(std::string_view text) {
  std::set<std::string, std::less<>> out;
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    // Empty records are dropped, and a last record without its NUL still counts.
    if (end > start) out.emplace(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

std::set<std::string, std::less<>> ignored_paths(const std::filesystem::path& worktree,
                                                 const std::vector<std::string>& paths) {
  // With nothing to ask, no git command is run.
  if (paths.empty()) return {};
  std::string input;
  for (const auto& path : paths) {
    input += path;
    input += '\0';
  }
  git::GitCommand command(worktree);
  // With -z both input and output are NUL-separated, so a name holding a newline stays whole and
  // unquoted.
  command.args({"check-ignore", "-z", "--stdin"}).stdin_bytes(std::move(input)).background_read();
  auto out = git::output_text(command);
  return out ? nul_set(*out) : std::set<std::string, std::less<>>{};
}

std::set<std::string, std::less<>> tracked_files(const std::filesystem::path& worktree, const std::string& folder) {
  git::GitCommand command(worktree);
  // Reads the index, so a file deleted only from disk is still listed.
  command.args({"ls-files", "-z", "--cached", "--", folder.empty() ? std::string_view(".") : folder}).background_read();
  auto out = git::output_text(command);
  return out ? nul_set(*out) : std::set<std::string, std::less<>>{};
}

}  // namespace tarn_core::files
