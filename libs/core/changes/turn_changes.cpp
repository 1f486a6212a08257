/*
 * Finds what one agent turn did to a worktree by comparing git's changed paths, with a digest of
 * each one's content, before and after the turn. The start snapshot has to be taken before the
 * agent acts; end_turn_changes then takes the second one itself, asking it to track every path of
 * the first. changed_paths adds the names that commits touched between the two heads, and
 * classify_turn_path judges each path in the union. Nothing is kept between calls, so the caller
 * holds the start snapshot.
 */
#include "core/changes/turn_changes.hpp"

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/changes/change_list.hpp"
#include "core/files/worktree_paths.hpp"
#include "core/text_rules.hpp"

namespace tarn_core::changes {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRecordedPaths = 500;
constexpr std::size_t kCommittedPaths = 2000;
// 256 KiB: a file of exactly this size is still read and hashed, one byte more and only its size
// and time are recorded.
constexpr std::uintmax_t kHashedBytes = 262144;

std::string hex_sha256(const std::string& bytes) {
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : out) {
    // High half first, so byte 0x3c adds "3" then "c" and the 32 bytes become 64 characters.
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

Digest digest_of(const fs::path& worktree, const ChangedFile& entry) {
  if (entry.staged == ChangeKind::Deleted || entry.unstaged == ChangeKind::Deleted) return digest::Missing{};
  const fs::path joined = worktree / entry.path;
  std::error_code ec;
  // Links are looked for on the unresolved path and digested by their target text, so retargeting
  // a link counts as a change while an edit to the file it points at does not.
  if (fs::is_symlink(fs::symlink_status(joined, ec))) {
    const auto target = fs::read_symlink(joined, ec);
    if (ec) return digest::Unavailable{};
    return digest::Link{git::lossy_utf8(target.string())};
  }
  // Listed by the status yet not found now (gone since, or led out of the
  // worktree): it cannot be examined, which is not the same as deleted.
  auto resolved = files::resolve_in_worktree(worktree, entry.path);
  if (!resolved) return digest::Unavailable{};
  const fs::path& canonical = *resolved;
  const auto status = fs::symlink_status(canonical, ec);
  if (ec || !fs::exists(status)) return digest::Missing{};
  const auto size = fs::is_regular_file(status) ? fs::file_size(canonical, ec) : 0;
  if (fs::is_regular_file(status) && !ec && size <= kHashedBytes) {
    std::ifstream in(canonical, std::ios::binary);
    if (!in) return digest::Unavailable{};
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return digest::Unavailable{};
    return digest::Content{hex_sha256(bytes)};
  }
  // Large files end here, and so do directories and files whose size could not be read, which
  // record a size of 0.
  digest::Metadata meta{fs::is_regular_file(status) && !ec ? size : 0, 0};
  const auto time = fs::last_write_time(canonical, ec);
  if (!ec) {
    // The file clock may count from another epoch than 1970, hence the conversion; earlier times
    // stay at 0, unknown.
    const auto since = std::chrono::file_clock::to_sys(time).time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    if (ns > 0) meta.mtime_ns = static_cast<std::uint64_t>(ns);
  }
  return meta;
}

// Names a change from the end state alone. A newly added file stays Added even with later edits,
// while Staged needs nothing left unstaged: a file staged and then edited again is Modified.
std::optional<TurnChangeKind> by_end_state(const PathState& end) {
  if (end.unstaged == ChangeKind::Untracked || end.staged == ChangeKind::Added) return TurnChangeKind::Added;
  if (end.staged && !end.unstaged) return TurnChangeKind::Staged;
  return TurnChangeKind::Modified;
}

// Digests of different kinds differ, so a file that grows past kHashedBytes counts as changed. Two
// Unavailable ones match, which claims no change that was never seen.
bool digests_match(const Digest& a, const Digest& b) {
  if (a.index() != b.index()) return false;
  if (std::holds_alternative<digest::Unavailable>(a)) return true;
  return a == b;
}

}  // namespace

std::expected<TurnSnapshot, git::GitError> worktree_snapshot(const fs::path& worktree,
                                                             const std::set<std::string>& must_track) {
  TurnSnapshot snapshot;
  // A failed lookup is no error: before the first commit there is no HEAD, and the empty head
  // tells changed_paths to list the whole history.
  if (auto head = git::read_text(worktree, {"rev-parse", "--verify", "-q", "HEAD"}); head && !head->empty()) {
    snapshot.head = *head;
  }
  auto entries = git_status_porcelain(worktree);
  if (!entries) return std::unexpected(entries.error());
  std::size_t recorded = 0;
  for (const auto& entry : *entries) {
    if (recorded >= kRecordedPaths && !must_track.contains(entry.path)) {
      snapshot.truncated = true;
      continue;
    }
    ++recorded;
    snapshot.states[entry.path] = PathState{entry.staged, entry.unstaged, entry.original_path, digest_of(worktree, entry)};
  }
  // Handles tracked paths the status did not list. One still on disk is left out, but a vanished
  // one, such as an untracked file since removed, gets a default PathState, whose Missing digest
  // classify_turn_path reports as Deleted.
  for (const auto& path : must_track) {
    if (snapshot.states.contains(path)) continue;
    bool listed = std::any_of(entries->begin(), entries->end(), [&](const ChangedFile& f) { return f.path == path; });
    if (listed) continue;
    if (check_change_path(worktree, path)) {
      std::error_code ec;
      if (fs::exists(fs::symlink_status(worktree / path, ec))) continue;  // clean
    }
    snapshot.states[path] = PathState{};
  }
  return snapshot;
}

std::expected<std::pair<std::vector<std::string>, bool>, git::GitError> changed_paths(
    const fs::path& worktree, const std::optional<std::string>& start, const std::optional<std::string>& end) {
  if (!end || start == end) return std::pair<std::vector<std::string>, bool>{};
  git::GitCommand command(worktree);
  command.background_read();
  // The heads may come back from another process (a remote turn's start is
  // the desktop's copy): they are revisions, never options.
  if (start) {
    // Compares the two trees, so a path changed and changed back by later commits is not named.
    // With --no-renames a rename gives both its old and its new path, and -z keeps odd names
    // unquoted.
    command.args({"diff", "--name-only", "--no-renames", "-z", "--end-of-options", *start, *end});
  } else {
    command.args({"log", "--format=", "--name-only", "--no-renames", "-z", "--end-of-options", *end});
  }
  auto out = git::run_command(command);
  if (!out) return std::unexpected(out.error());
  const std::string text = git::lossy_utf8(*out);
  std::vector<std::string> paths;
  for (auto piece : text::nul_pieces(text)) {
    // `log --format=` puts a line feed before each commit's names.
    while (!piece.empty() && piece.front() == '\n') piece.remove_prefix(1);
    if (!piece.empty()) paths.emplace_back(piece);
  }
  // The log route names a path once per commit, and unique drops only neighbours, so sorting comes
  // first. It also makes the cut below keep the first paths in byte order.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  const bool cut = paths.size() > kCommittedPaths;
  if (cut) paths.resize(kCommittedPaths);
  return std::pair{std::move(paths), cut};
}

// A null state means that snapshot has no record of the path. One recorded at the start and gone
// from the end was either committed or undone.
std::optional<TurnChangeKind> classify_turn_path(const PathState* start, const PathState* end, bool committed) {
  if (!end) {
    if (!start) return committed ? std::optional(TurnChangeKind::Committed) : std::nullopt;
    return committed ? TurnChangeKind::Committed : TurnChangeKind::Reverted;
  }
  if (std::holds_alternative<digest::Missing>(end->digest)) return TurnChangeKind::Deleted;
  if (!start) return by_end_state(*end);
  if (!digests_match(start->digest, end->digest)) return by_end_state(*end);
  // The same content and status can still hide a commit: a dirty file that was committed with
  // other text and then put back as it was is Committed.
  if (start->staged == end->staged && start->unstaged == end->unstaged && start->original_path == end->original_path) {
    return committed ? std::optional(TurnChangeKind::Committed) : std::nullopt;
  }
  // Only the status moved here. After a plain `git add`, staged goes from none to Modified with
  // the digest unchanged, which gives Staged.
  return start->staged == end->staged ? TurnChangeKind::Modified : TurnChangeKind::Staged;
}

std::expected<TurnChanges, git::GitError> end_turn_changes(const fs::path& worktree, const TurnSnapshot& start,
                                                           const TurnWindow& window) {
  std::set<std::string> must_track;
  // Tracking all the start's paths keeps them clear of the 500 limit, so one missing from the end
  // snapshot has left git's list and was not merely cut.
  for (const auto& [path, _] : start.states) must_track.insert(path);
  auto end = worktree_snapshot(worktree, must_track);
  if (!end) return std::unexpected(end.error());
  auto committed = changed_paths(worktree, start.head, end->head);
  if (!committed) return std::unexpected(committed.error());

  // The set holds each path once and in byte order, which is also the order of the reported files.
  std::set<std::string> all = must_track;
  for (const auto& [path, _] : end->states) all.insert(path);
  all.insert(committed->first.begin(), committed->first.end());
  const std::set<std::string> in_commits(committed->first.begin(), committed->first.end());

  TurnChanges changes{window.started_at, window.ended_at, window.shared,
                      committed->second || start.truncated || end->truncated, {}};
  for (const auto& path : all) {
    const auto s = start.states.find(path);
    const auto e = end->states.find(path);
    const PathState* start_state = s == start.states.end() ? nullptr : &s->second;
    const PathState* end_state = e == end->states.end() ? nullptr : &e->second;
    if (auto kind = classify_turn_path(start_state, end_state, in_commits.contains(path))) {
      changes.files.push_back(TurnFile{path, end_state ? end_state->original_path : std::nullopt, *kind});
    }
  }
  return changes;
}

}  // namespace tarn_core::changes
