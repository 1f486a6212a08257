#include "core/changes/worktree_counts.hpp"

#include <stdlib.h>

#include <algorithm>
#include <future>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "core/git.hpp"

namespace tarn_core::changes {
namespace {

namespace fs = std::filesystem;

// Up to this many diffs run at once, each of at least this many files.
constexpr std::size_t kShares = 4;
constexpr std::size_t kShareFloor = 100;

// A private folder for the scratch index, removed with everything in it.
class ScratchFolder {
 public:
  static std::optional<ScratchFolder> make() {
    std::error_code ec;
    const auto base = fs::temp_directory_path(ec);
    if (ec) return std::nullopt;
    std::string pattern = (base / "tarn-index-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return std::nullopt;
    return ScratchFolder(fs::path(pattern));
  }
  ScratchFolder(ScratchFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ~ScratchFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit ScratchFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// Settings that would make git keep data about the scratch index in the
// repository; a background read asks no file monitor and runs no hook when
// git writes the scratch index.
git::GitCommand scratch_command(const fs::path& worktree, const fs::path& index) {
  git::GitCommand command(worktree);
  command.args({"-c", "core.splitIndex=false", "-c", "core.untrackedCache=false"});
  command.index_file(index).background_read();
  return command;
}

// `git update-index -z --index-info` lines: "mode SP hash SP stage TAB path".
void append_index_info(std::string& info, const StatusEntry& entry) {
  for (const auto& side : entry.index) {
    info += side.mode;
    info += ' ';
    info += side.hash;
    info += ' ';
    info += static_cast<char>('0' + side.stage);
    info += '\t';
    info += side.path;
    info += '\0';
  }
}

// One scratch index and diff for a share of the entries.
std::optional<LineCountMap> counts_of(const fs::path& worktree, std::span<const StatusEntry* const> entries) {
  const auto scratch = ScratchFolder::make();
  if (!scratch) return std::nullopt;
  const fs::path index = scratch->path() / "index";
  std::string info;
  std::string placeholders;  // NUL-separated paths
  for (const StatusEntry* entry : entries) {
    append_index_info(info, *entry);
    if (entry->intent_to_add) (placeholders += entry->file.path) += '\0';
  }
  if (!info.empty()) {
    auto fill = scratch_command(worktree, index);
    fill.args({"update-index", "-z", "--index-info"}).stdin_bytes(std::move(info));
    if (!git::run_command(fill)) return std::nullopt;
  }
  // A path added with -N must be a placeholder here too, or git would not
  // count it as new nor pair it with a deleted file as a rename.
  if (!placeholders.empty()) {
    auto add = scratch_command(worktree, index);
    add.args({"add", "--intent-to-add", "--force", "--pathspec-from-file=-", "--pathspec-file-nul"});
    add.literal_pathspecs().stdin_bytes(std::move(placeholders));
    if (!git::run_command(add)) return std::nullopt;
  }
  auto diff = scratch_command(worktree, index);
  diff.args({"diff", "--numstat", "-z", "-M"});
  auto out = git::run_command(diff);
  if (!out) return std::nullopt;
  return parse_numstat(git::lossy_utf8(*out));
}

// Deletions and new files stay together so that git can pair them as renames.
bool may_pair(const StatusEntry& entry) {
  return entry.intent_to_add || entry.file.unstaged == ChangeKind::Deleted ||
         entry.file.unstaged == ChangeKind::Renamed;
}

}  // namespace

std::optional<LineCountMap> worktree_line_counts(const fs::path& worktree,
                                                 std::span<const StatusEntry* const> entries) {
  std::vector<const StatusEntry*> pairable;
  std::vector<const StatusEntry*> rest;
  for (const StatusEntry* entry : entries) {
    if (entry->index.empty() && !entry->intent_to_add) continue;
    (may_pair(*entry) ? pairable : rest).push_back(entry);
  }
  // git diffs one file after another; shares of the files run side by side.
  std::vector<std::span<const StatusEntry* const>> shares;
  if (!pairable.empty()) shares.emplace_back(pairable);
  const std::size_t share = std::max(kShareFloor, (rest.size() + kShares - 1) / kShares);
  for (std::size_t i = 0; i < rest.size(); i += share) {
    shares.emplace_back(rest.data() + i, std::min(share, rest.size() - i));
  }
  std::vector<std::future<std::optional<LineCountMap>>> running;
  for (std::size_t i = 1; i < shares.size(); ++i) {
    running.push_back(std::async(std::launch::async, [&, i] { return counts_of(worktree, shares[i]); }));
  }
  auto counts = shares.empty() ? std::optional<LineCountMap>(LineCountMap{}) : counts_of(worktree, shares[0]);
  for (auto& share_counts : running) {
    std::optional<LineCountMap> got;
    try {
      got = share_counts.get();
    } catch (...) {
    }
    if (counts && got) {
      counts->merge(*got);
    } else {
      counts.reset();
    }
  }
  return counts;
}

}  // namespace tarn_core::changes
