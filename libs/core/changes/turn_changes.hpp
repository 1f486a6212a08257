#pragma once
// Which files one agent turn changed in its worktree: a snapshot at the
// turn's start, another at its end, and the commits made in between.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/changes/change_records.hpp"
#include "core/uint128.hpp"

namespace tarn_core::changes {

namespace digest {
struct Content {
  std::string sha256;  // lowercase hex of the file's bytes
  bool operator==(const Content&) const = default;
};
struct Metadata {
  std::uint64_t size = 0;
  // Nanoseconds since 1970; 0 when unknown. A peer may send any count up to 2^128 - 1.
  Uint128 mtime_ns = 0;
  bool operator==(const Metadata&) const = default;
};
struct Link {
  std::string target;
  bool operator==(const Link&) const = default;
};
struct Missing {
  bool operator==(const Missing&) const = default;
};
struct Unavailable {
  bool operator==(const Unavailable&) const = default;
};
}  // namespace digest

using Digest = std::variant<digest::Content, digest::Metadata, digest::Link, digest::Missing, digest::Unavailable>;

struct PathState {
  std::optional<ChangeKind> staged;
  std::optional<ChangeKind> unstaged;
  std::optional<std::string> original_path;
  Digest digest = digest::Missing{};
  bool operator==(const PathState&) const = default;
};

struct TurnSnapshot {
  std::optional<std::string> head;
  std::map<std::string, PathState> states;  // by path bytes
  bool truncated = false;
  bool operator==(const TurnSnapshot&) const = default;
};

struct TurnWindow {
  std::int64_t started_at = 0;
  std::int64_t ended_at = 0;
  bool shared = false;
  bool operator==(const TurnWindow&) const = default;
};

/// The worktree's HEAD and a digest of every changed path (at most 500 beyond
/// `must_track`, which are recorded even when clean is not the case).
std::expected<TurnSnapshot, git::GitError> worktree_snapshot(const std::filesystem::path& worktree,
                                                             const std::set<std::string>& must_track);

/// The sorted unique paths commits changed from `start` to `end` (at most
/// 2000) and whether the list was cut.
std::expected<std::pair<std::vector<std::string>, bool>, git::GitError> changed_paths(
    const std::filesystem::path& worktree, const std::optional<std::string>& start,
    const std::optional<std::string>& end);

/// The files the turn changed, from its start snapshot to the worktree now.
std::expected<TurnChanges, git::GitError> end_turn_changes(const std::filesystem::path& worktree,
                                                           const TurnSnapshot& start, const TurnWindow& window);

/// How one path changed between the two states; none when it did not.
std::optional<TurnChangeKind> classify_turn_path(const PathState* start, const PathState* end, bool committed);

}  // namespace tarn_core::changes
