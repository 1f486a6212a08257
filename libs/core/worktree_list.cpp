/*
 * Parses git's porcelain worktree listing without running git. parse_worktree_list cuts the text
 * into blocks at doubled terminators and passes each line to read_line, which fills the block's
 * entry. Lines with an unknown key are skipped. short_branch_name stands apart and works on a
 * single ref.
 */
#include "core/worktree_list.hpp"

namespace tarn_core::git::worktree_manager {
namespace {

// A carriage return is a line break only in the newline form; in the NUL form it belongs to the
// value.
bool is_break(char c, char terminator) { return c == terminator || (terminator == '\n' && c == '\r'); }

std::string_view strip_line_breaks(std::string_view text, char terminator) {
  while (!text.empty() && is_break(text.front(), terminator)) text.remove_prefix(1);
  while (!text.empty() && is_break(text.back(), terminator)) text.remove_suffix(1);
  return text;
}

void read_line(std::string_view line, WorktreeListEntry& entry, bool& has_path) {
  const auto blank = line.find(' ');
  const std::string_view key = line.substr(0, blank);
  // Only the first blank separates, so "worktree /a b" keeps the path "/a b". A bare key such as
  // "bare" gets an empty value.
  const std::string_view value = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
  if (key == "worktree") {
    entry.path = value;
    has_path = true;
  } else if (key == "HEAD") {
    entry.head = std::string(value);
  } else if (key == "branch") {
    constexpr std::string_view kHeads = "refs/heads/";
    entry.branch = std::string(value.starts_with(kHeads) ? value.substr(kHeads.size()) : value);
  } else if (key == "bare") {
    entry.bare = true;
  } else if (key == "locked") {
    entry.locked = true;
  } else if (key == "prunable") {
    entry.prunable = true;
  }
}

}  // namespace

std::vector<WorktreeListEntry> parse_worktree_list(std::string_view text, char terminator) {
  std::vector<WorktreeListEntry> entries;
  // The braces matter: they make a string of two terminators, while parentheses would read the
  // first as a length.
  const std::string block_end{terminator, terminator};
  std::size_t start = 0;
  // `start` may equal the size when the text ends in a block end. That last block is empty, has no
  // path and adds nothing.
  while (start <= text.size()) {
    const auto end = text.find(block_end, start);
    std::string_view block = strip_line_breaks(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), terminator);
    WorktreeListEntry entry;
    bool has_path = false;
    while (!block.empty()) {
      const auto eol = block.find(terminator);
      std::string_view line = block.substr(0, eol);
      if (terminator == '\n' && line.ends_with('\r')) line.remove_suffix(1);
      read_line(line, entry, has_path);
      if (eol == std::string_view::npos) break;
      block.remove_prefix(eol + 1);
    }
    if (has_path) entries.push_back(std::move(entry));
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return entries;
}

std::optional<std::string> short_branch_name(std::string_view ref_name) {
  constexpr std::string_view kHeads = "refs/heads/";
  constexpr std::string_view kRemotes = "refs/remotes/";
  // "refs/heads/" alone gives an empty name, not none.
  if (ref_name.starts_with(kHeads)) return std::string(ref_name.substr(kHeads.size()));
  if (ref_name.starts_with(kRemotes)) return std::string(ref_name.substr(kRemotes.size()));
  return std::nullopt;
}

}  // namespace tarn_core::git::worktree_manager
