#include "core/changes/status_v2.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "core/text_rules.hpp"

namespace tarn_core::changes {
namespace {

constexpr std::string_view kNoMode = "000000";

// The fields before the path of one entry; the path may itself hold spaces.
struct Fields {
  std::vector<std::string_view> values;
  std::string_view path;
};

std::optional<Fields> split_fields(std::string_view entry, std::size_t count) {
  Fields out;
  out.values.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto space = entry.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    out.values.push_back(entry.substr(0, space));
    entry.remove_prefix(space + 1);
  }
  if (entry.empty()) return std::nullopt;
  out.path = entry;
  return out;
}

// "1 XY sub mH mI mW hH hI path", and "2 … Xscore path" whose original path
// is the next piece.
std::optional<StatusEntry> tracked_entry(std::string_view entry, std::optional<std::string_view> original) {
  const bool renamed = original.has_value();
  const auto f = split_fields(entry, renamed ? 9 : 8);
  if (!f || f->values[1].size() != 2) return std::nullopt;
  const std::string_view xy = f->values[1];
  StatusEntry out;
  out.file.path = std::string(f->path);
  if (renamed) out.file.original_path = std::string(*original);
  if (is_conflict_pair(xy[0], xy[1])) {
    out.file.unstaged = ChangeKind::Conflicted;
    return out;
  }
  out.file.staged = kind_of_status_letter(xy[0]);
  out.file.unstaged = kind_of_status_letter(xy[1]);
  if (xy[0] != '.') {
    for (const std::size_t field : {3, 4, 6, 7}) (out.staged_blobs += f->values[field]) += ' ';
    if (renamed) out.staged_blobs += *original;
  }
  if (xy[1] != '.') {
    const std::string_view mode = f->values[4];
    // A rename in the working tree pairs the original's index entry with
    // the new path added with -N; mI and hI are the original's.
    const bool moved = renamed && (xy[1] == 'R' || xy[1] == 'C');
    out.intent_to_add = moved || (mode == kNoMode && xy[1] == 'A');
    if (mode != kNoMode) {
      out.index.push_back({std::string(moved ? *original : f->path), std::string(mode), std::string(f->values[7]), 0});
    }
  }
  return out;
}

// "u XY sub m1 m2 m3 mW h1 h2 h3 path": a mode of zeros is a missing side.
std::optional<StatusEntry> unmerged_entry(std::string_view entry) {
  const auto f = split_fields(entry, 10);
  if (!f) return std::nullopt;
  StatusEntry out;
  out.file.path = std::string(f->path);
  out.file.unstaged = ChangeKind::Conflicted;
  for (int stage = 1; stage <= 3; ++stage) {
    const std::string_view mode = f->values[2 + stage];
    if (mode == kNoMode) continue;
    out.index.push_back({out.file.path, std::string(mode), std::string(f->values[6 + stage]), stage});
  }
  return out;
}

}  // namespace

std::optional<ChangeKind> kind_of_status_letter(char c) {
  switch (c) {
    case 'A': return ChangeKind::Added;
    case 'M': return ChangeKind::Modified;
    case 'D': return ChangeKind::Deleted;
    case 'R': return ChangeKind::Renamed;
    case 'C': return ChangeKind::Copied;
    case 'T': return ChangeKind::TypeChanged;
    default: return std::nullopt;
  }
}

bool is_conflict_pair(char x, char y) { return x == 'U' || y == 'U' || (x == 'A' && y == 'A') || (x == 'D' && y == 'D'); }

std::vector<StatusEntry> parse_porcelain_v2(std::string_view text) {
  std::vector<StatusEntry> entries;
  std::vector<StatusEntry> untracked;
  const auto pieces = text::nul_pieces(text);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string_view entry = pieces[i];
    if (entry.size() < 3 || entry[1] != ' ') continue;
    std::optional<StatusEntry> read;
    switch (entry[0]) {
      case '1': read = tracked_entry(entry, std::nullopt); break;
      case '2':
        if (i + 1 < pieces.size()) read = tracked_entry(entry, pieces[++i]);
        break;
      case 'u': read = unmerged_entry(entry); break;
      case '?':
        read.emplace();
        read->file.path = std::string(entry.substr(2));
        read->file.unstaged = ChangeKind::Untracked;
        break;
      default: break;  // "!" ignored files and "#" headers
    }
    if (!read) continue;
    (read->file.unstaged == ChangeKind::Untracked ? untracked : entries).push_back(std::move(*read));
  }
  // v2 lists conflicts after the other tracked paths; v1 keeps them in path order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const StatusEntry& a, const StatusEntry& b) { return a.file.path < b.file.path; });
  std::move(untracked.begin(), untracked.end(), std::back_inserter(entries));
  return entries;
}

}  // namespace tarn_core::changes
