/*
 * Runs git and parses its output into history records. Listing commits starts two git reads at
 * once, the log and the hashes that the upstream lacks, then joins them on the full hash to set
 * the pushed mark. Listing a commit's files runs git show twice on the same commit, for statuses
 * and for line counts, and joins the results on the path. Nothing is kept between calls.
 */
#include "core/changes/commit_history.hpp"

#include <algorithm>
#include <charconv>
#include <future>
#include <set>

#include "core/changes/change_list.hpp"
#include "core/text_rules.hpp"

namespace tarn_core::changes {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kMaxCommits = 200;

std::expected<std::string, git::GitError> commit_files_raw(const fs::path& worktree, std::string_view option,
                                                           std::string_view hash) {
  // The empty format drops the commit header, so the output holds file records alone. With
  // --first-parent a merge is compared with its first parent, and -z ends fields with NUL and
  // leaves paths unquoted. Both passes share these options so that their paths match.
  git::GitCommand command(worktree);
  command.args({"show", "--format=", "--first-parent", "-M", "-z", option, hash}).background_read();
  auto out = git::run_command(command);
  if (!out) return std::unexpected(out.error());
  return git::lossy_utf8(*out);
}

}  // namespace

std::optional<CommitEntry> parse_log_line(std::string_view line) {
  std::string_view pieces[5];
  // Four separators are required, and what follows the fourth is the subject whole, so a U+001F
  // inside a subject survives.
  for (int i = 0; i < 4; ++i) {
    const auto sep = line.find('\x1f');
    if (sep == std::string_view::npos) return std::nullopt;
    pieces[i] = line.substr(0, sep);
    line.remove_prefix(sep + 1);
  }
  pieces[4] = line;
  auto time = pieces[3];
  // std::from_chars takes no leading plus sign, so it is removed first.
  if (time.starts_with('+')) time.remove_prefix(1);
  UnixSecs secs = 0;
  const auto [end, ec] = std::from_chars(time.data(), time.data() + time.size(), secs);
  // The whole field must be a number: "12x" or an overflowing value gives time 0, and the commit
  // is still listed.
  if (ec != std::errc() || end != time.data() + time.size()) secs = 0;
  return CommitEntry{std::string(pieces[0]), std::string(pieces[1]), std::string(pieces[4]), std::string(pieces[2]),
                     secs, false};
}

std::expected<std::vector<CommitEntry>, ChangeError> list_commits(const fs::path& worktree, std::uint32_t limit) {
  limit = std::clamp<std::uint32_t>(limit, 1, kMaxCommits);
  // The lambda holds worktree by reference. That works because the future is waited for before
  // this function ends, by get() or, if the log read throws, by its destructor.
  auto unpushed = std::async(std::launch::async, [&] {
    return git::read_text(worktree, {"rev-list", "-n", "500", "HEAD", "^@{upstream}"});
  });
  const std::string count = std::to_string(limit);
  auto log = git::read_text(worktree, {"log", "-n", count, "--format=%H\x1f%h\x1f%an\x1f%at\x1f%s"});
  // Unset means the upstream comparison gave no answer, and then commits count as unpushed. Set
  // but empty means the upstream has them all, and then they count as pushed.
  std::optional<std::set<std::string, std::less<>>> remote_lacks;
  try {
    if (auto out = unpushed.get()) {
      remote_lacks.emplace();
      std::string_view rest = *out;
      while (!rest.empty()) {
        const auto nl = rest.find('\n');
        remote_lacks->emplace(rest.substr(0, nl));
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
      }
    }
  } catch (...) {
  }
  if (!log) {
    // On a branch without a first commit git log fails instead of printing nothing, so that one
    // error becomes an empty list.
    if (log.error().stderr_contains("does not have any commits")) return std::vector<CommitEntry>{};
    return std::unexpected(ChangeError::of(log.error()));
  }
  std::vector<CommitEntry> entries;
  std::string_view rest = *log;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    if (auto entry = parse_log_line(rest.substr(0, nl))) {
      entry->pushed = remote_lacks && !remote_lacks->contains(entry->hash);
      entries.push_back(std::move(*entry));
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return entries;
}

std::expected<std::vector<CommitFile>, ChangeError> list_commit_files(const fs::path& worktree, std::string_view hash) {
  if (!is_commit_hash(hash)) return std::unexpected(ChangeError::with(ChangeError::Kind::Refused, "that is not a commit hash"));
  auto status = commit_files_raw(worktree, "--name-status", hash);
  if (!status) return std::unexpected(ChangeError::of(status.error()));
  auto numstat = commit_files_raw(worktree, "--numstat", hash);
  if (!numstat) return std::unexpected(ChangeError::of(numstat.error()));
  const auto counts = parse_numstat(*numstat);

  const auto pieces = text::nul_pieces(*status);
  std::vector<CommitFile> files;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // A status may carry a score, as in R100, so its first letter decides. For the pieces R100,
    // old.txt, new.txt, M, a.c the first round takes three pieces and the next starts at M.
    std::optional<ChangeKind> kind;
    switch (pieces[i].front()) {
      case 'A': kind = ChangeKind::Added; break;
      case 'M': kind = ChangeKind::Modified; break;
      case 'D': kind = ChangeKind::Deleted; break;
      case 'R': kind = ChangeKind::Renamed; break;
      case 'C': kind = ChangeKind::Copied; break;
      case 'T': kind = ChangeKind::TypeChanged; break;
      default: continue;
    }
    CommitFile file;
    file.kind = *kind;
    if (*kind == ChangeKind::Renamed || *kind == ChangeKind::Copied) {
      // A record cut short ends the loop, and the files read before it are still returned.
      if (i + 2 >= pieces.size()) break;
      file.original_path = std::string(pieces[i + 1]);
      file.path = std::string(pieces[i + 2]);
      i += 2;
    } else {
      if (i + 1 >= pieces.size()) break;
      file.path = std::string(pieces[++i]);
    }
    // The lookup uses the new path of a rename; a path without an entry keeps the default line
    // counts.
    if (auto it = counts.find(file.path); it != counts.end()) file.lines = it->second;
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace tarn_core::changes
