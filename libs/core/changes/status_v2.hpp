#pragma once
// `git status --porcelain=v2 -z` read into the change list's records, keeping
// what the index holds for each path that also changed in the working tree.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/changes/change_records.hpp"

namespace tarn_core::changes {

/// One index entry: stage 0, or 1 to 3 for the sides of a conflict.
struct IndexEntry {
  std::string path;
  std::string mode;
  std::string hash;
  int stage = 0;
  bool operator==(const IndexEntry&) const = default;
};

struct StatusEntry {
  ChangedFile file;
  /// The index entries behind a working-tree change: the path's own, or the
  /// original path's for a rename in the working tree; empty otherwise.
  std::vector<IndexEntry> index;
  /// Added with `git add -N`: the index holds a placeholder, not content.
  bool intent_to_add = false;
  /// What the staged side compares, "mH hH mI hI" and any original path;
  /// empty when nothing is staged.
  std::string staged_blobs;
  bool operator==(const StatusEntry&) const = default;
};

/// A status letter's kind; "." and " " (unchanged) and the rest give none.
std::optional<ChangeKind> kind_of_status_letter(char c);

/// Whether an XY pair marks a merge conflict: a "U" on either side, "AA" or "DD".
bool is_conflict_pair(char x, char y);

/// Parses `git status --porcelain=v2 -z` output into the order of the v1
/// format: tracked and conflicted paths together by path, then untracked
/// ones. Kinds follow the v1 reading: conflicts are unstaged `Conflicted`,
/// ignored files are skipped.
std::vector<StatusEntry> parse_porcelain_v2(std::string_view text);

}  // namespace tarn_core::changes
