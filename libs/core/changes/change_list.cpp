/*
 * Lists a worktree's changed files with their line counts, and stages, unstages or discards paths.
 * At the centre is list_changes: one status read gives the entries, helper threads count lines,
 * and counts whose basis still matches come from the shared CountCache, which is handed the new
 * set at the end. The calls that write check all their paths before git changes anything, then
 * pass them on in batches, so a batch that fails leaves the earlier ones applied. discard_paths
 * also reads the list afresh, since restoring a tracked file and deleting an untracked one need
 * different commands.
 */
#include "core/changes/change_list.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <set>

#include "core/changes/count_cache.hpp"
#include "core/changes/status_v2.hpp"
#include "core/changes/worktree_counts.hpp"
#include "core/files/worktree_paths.hpp"
#include "core/text_rules.hpp"

namespace tarn_core::changes {
namespace {

// Paths per git run, which keeps a long list within the system's limit on the length of a command
// line.
constexpr std::size_t kBatch = 100;
// Untracked files after the first 200 are still listed, but without a count.
constexpr std::size_t kUntrackedCounted = 200;
// 256 KiB. A file of just this size is counted, one a byte larger is not.
constexpr std::uintmax_t kCountedFileBytes = 262144;

// Numstat writes "-" for a binary file, which gives nothing here, not 0. "12" and "+12" both give
// 12; an empty text, a stray character or a number past 32 bits gives nothing.
std::optional<std::uint32_t> parse_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A helper thread's answer; one that could not run answers nothing.
template <typename T>
T collect(std::future<T>& running) {
  // A lost helper costs line counts, not the listing: an empty T stands for "no counts" wherever
  // this is used.
  try {
    return running.get();
  } catch (...) {
    return T{};
  }
}

// No value means that the run failed, while an empty map means that there was nothing to count.
// list_changes relies on the difference when it decides what to keep.
std::optional<LineCountMap> numstat(const fs::path& worktree, bool cached) {
  git::GitCommand command(worktree);
  command.args({"diff", "--numstat", "-z", "-M"}).background_read();
  if (cached) command.arg("--cached");
  auto out = git::run_command(command);
  if (!out) return std::nullopt;
  return parse_numstat(git::lossy_utf8(*out));
}

// The basis a working-tree count is kept under, for a path whose one index
// entry and file stand alone: no conflict, rename or -N placeholder.
std::optional<std::string> kept_worktree_basis(const fs::path& worktree, const StatusEntry& entry,
                                               std::chrono::system_clock::time_point read_start) {
  // Stage 0 is the ordinary merged entry; stages 1 to 3 are the sides of a conflict.
  if (entry.intent_to_add || entry.index.size() != 1 || entry.index[0].stage != 0) return std::nullopt;
  if (entry.index[0].path != entry.file.path) return std::nullopt;
  const auto& side = entry.index[0];
  // The index side is handed over as its mode, a space and its hash, so that staging another
  // version leads to another basis even if the file on disk stays as it was.
  return worktree_basis(worktree / entry.file.path, side.mode + " " + side.hash, read_start);
}

// A kept count, else the fresh run's; none when neither has the path.
std::optional<LineCounts> pick_counts(const KeptCounts& kept, const std::optional<LineCountMap>& fresh,
                                      const std::string& path) {
  // A kept entry may itself hold no counts, as for a binary file. That is an answer too, and the
  // fresh run is not asked.
  if (const auto it = kept.find(path); it != kept.end()) return it->second.counts;
  if (!fresh) return std::nullopt;
  const auto it = fresh->find(path);
  return it == fresh->end() ? std::nullopt : std::optional<LineCounts>(it->second);
}

// Lines of an untracked text file; none for a large, unreadable or binary one.
std::optional<LineCounts> untracked_lines(const fs::path& file) {
  std::error_code ec;
  // The size is looked up before the file is opened, so a huge one is never loaded into memory.
  const auto size = fs::file_size(file, ec);
  if (ec || size > kCountedFileBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || bytes.find('\0') != std::string::npos) return std::nullopt;
  std::uint32_t lines = 0;
  for (char c : bytes) lines += c == '\n';
  // A last line without its newline counts as well: "a\nb" and "a\nb\n" both give 2, and an empty
  // file gives 0.
  if (!bytes.empty() && bytes.back() != '\n') ++lines;
  return LineCounts{lines, 0};
}

// Lines of the first untracked entries, by their place in `entries`.
std::map<std::size_t, std::optional<LineCounts>> count_untracked(const fs::path& worktree,
                                                                 const std::vector<StatusEntry>& entries) {
  std::map<std::size_t, std::optional<LineCounts>> counts;
  // A file that yields no count still takes one of the 200 places, so the limit bounds the files
  // looked at, not just those counted.
  for (std::size_t i = 0; i < entries.size() && counts.size() < kUntrackedCounted; ++i) {
    if (entries[i].file.unstaged == ChangeKind::Untracked) counts.emplace(i, untracked_lines(worktree / entries[i].file.path));
  }
  return counts;
}

// Stops at the first path that is refused. Callers run this over the whole list first, so one bad
// path keeps the good ones from being touched as well.
std::expected<void, ChangeError> check_all(const fs::path& worktree, const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    if (auto ok = check_change_path(worktree, path); !ok) return ok;
  }
  return {};
}

// Runs `git <head> -- <paths>` in batches of 100 with literal pathspecs.
std::expected<void, ChangeError> run_batched(const fs::path& worktree, std::initializer_list<std::string_view> head,
                                             const std::vector<std::string>& paths) {
  // 250 paths make runs of 100, 100 and 50. With no paths git is not run at all, and must not be:
  // without a path, `git reset` would unstage everything and `git clean -f` would delete untracked
  // files nobody chose.
  for (std::size_t i = 0; i < paths.size(); i += kBatch) {
    git::GitCommand command(worktree);
    // Literal pathspecs make a file named "*.txt" mean that one file and not a pattern.
    command.args(head).arg("--").literal_pathspecs();
    const auto end = std::min(paths.size(), i + kBatch);
    command.args(std::span<const std::string>(paths.data() + i, end - i));
    if (auto out = git::run_command(command); !out) return std::unexpected(ChangeError::of(out.error()));
  }
  return {};
}

// The submodules the index holds at or below `paths`.
std::expected<std::set<std::string>, ChangeError> gitlinks_at(const fs::path& worktree,
                                                              const std::vector<std::string>& paths) {
  std::set<std::string> links;
  for (std::size_t i = 0; i < paths.size(); i += kBatch) {
    git::GitCommand command(worktree);
    command.args({"ls-files", "-s", "-z", "--"}).literal_pathspecs().background_read();
    command.args(std::span<const std::string>(paths.data() + i, std::min(paths.size(), i + kBatch) - i));
    auto out = git::run_command(command);
    if (!out) return std::unexpected(ChangeError::of(out.error()));
    for (std::string_view entry : text::nul_pieces(*out)) {
      // A row is the mode, hash and stage, then a tab and the path. The first tab ends the fixed
      // part, so a tab within the path is kept.
      const auto tab = entry.find('\t');
      if (entry.starts_with("160000 ") && tab != std::string_view::npos) links.emplace(entry.substr(tab + 1));
    }
  }
  return links;
}

// Whether the index holds `path` as a submodule, whose folder git leaves alone.
bool is_gitlink(const fs::path& worktree, const std::string& path) {
  // A failed read counts as no submodule. check_room then goes on to look through the folder,
  // which is the stricter way.
  auto links = gitlinks_at(worktree, {path});
  return links && links->contains(path);
}

// Whether a folder holds anything but the untracked files also being
// discarded: a file, a link or a git repository of its own. One that cannot
// be read through counts as holding something.
bool holds_unchosen(const fs::path& worktree, const std::string& folder, const std::set<std::string>& untracked) {
  std::error_code walk;
  const fs::path root = worktree / folder;
  // An error ends the walk and stays in `walk`, which the last line turns into true: what could
  // not be seen is treated as something to lose.
  for (fs::recursive_directory_iterator it(root, walk), end; !walk && it != end; it.increment(walk)) {
    // Asked before the type, so a .git counts whether it is a folder or, as in a linked worktree,
    // a file.
    if (it->path().filename() == ".git") return true;
    std::error_code own;
    // symlink_status looks at a link itself, not its target. A link to a folder is thus an item
    // that has to be among the chosen ones, and the walk does not go into it.
    const auto type = it->symlink_status(own).type();
    if (own) return true;
    if (type == fs::file_type::directory) continue;
    // Rebuilds the path as git lists it, from the worktree's root with forward slashes: "b/c.txt"
    // under folder "a" is looked up as "a/b/c.txt". Empty folders hold nothing to lose and never
    // get here.
    if (!untracked.contains(folder + "/" + it->path().lexically_relative(root).generic_string())) return true;
  }
  return static_cast<bool>(walk);
}

// Restoring a tracked file makes room for it: git deletes a folder that now
// stands in its place with everything in it, and a file or link that stands
// where one of its folders was. Unless those are being discarded too, the
// discard is refused before anything changes.
std::expected<void, ChangeError> check_room(const fs::path& worktree, const std::vector<std::string>& tracked,
                                            const std::set<std::string>& untracked) {
  const auto refused = [](std::string text) {
    return std::unexpected(ChangeError::with(ChangeError::Kind::Refused, std::move(text)));
  };
  for (const auto& path : tracked) {
    struct stat status {};
    // Tries the parent folders from the outside in: for "a/b/c.txt" first "a", then "a/b".
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const std::string folder = path.substr(0, slash);
      // Nothing can stand below a folder that is missing, so the deeper ones need no look.
      if (::lstat((worktree / folder).c_str(), &status) != 0) break;
      if (S_ISDIR(status.st_mode)) continue;
      // What stands in the way is itself being discarded, so its loss is what the user asked for.
      if (untracked.contains(folder)) break;
      return refused(fmt::format("{} now stands where the folder of {} was: discarding {} would delete it too", folder,
                                 path, path));
    }
    // A plain file or link in this place is the very change to discard; only a folder can hold
    // more than that. lstat keeps a link to a folder from passing as a folder.
    if (::lstat((worktree / path).c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
    if (is_gitlink(worktree, path) || !holds_unchosen(worktree, path, untracked)) continue;
    return refused(fmt::format("{} is now a folder with other files in it: discarding it would delete them too", path));
  }
  return {};
}

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::vector<ChangedFile> parse_porcelain(std::string_view text) {
  const auto pieces = text::nul_pieces(text);
  std::vector<ChangedFile> files;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto entry = pieces[i];
    if (entry.size() < 3) continue;
    const char x = entry[0];
    const char y = entry[1];
    ChangedFile file;
    // The path starts after the two status letters and a space, as in "M  a.txt".
    file.path = std::string(entry.size() > 3 ? entry.substr(3) : std::string_view());
    // With -z the old path of a rename or copy is the next piece: "R  new.txt", then "old.txt".
    // Stepping `i` over it keeps it from being read as an entry of its own.
    if ((x == 'R' || x == 'C' || y == 'R' || y == 'C') && i + 1 < pieces.size()) {
      file.original_path = std::string(pieces[++i]);
    }
    if (x == '!') continue;
    if (x == '?' && y == '?') {
      file.unstaged = ChangeKind::Untracked;
    } else if (is_conflict_pair(x, y)) {
      file.unstaged = ChangeKind::Conflicted;
    } else {
      // The first letter is the index against HEAD, the second the working tree against the index,
      // so "MM" marks a file changed on both sides.
      file.staged = kind_of_status_letter(x);
      file.unstaged = kind_of_status_letter(y);
    }
    files.push_back(std::move(file));
  }
  return files;
}

LineCountMap parse_numstat(std::string_view text) {
  LineCountMap map;
  const auto pieces = text::nul_pieces(text);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto record = pieces[i];
    const auto tab1 = record.find('\t');
    // Only the first two tabs divide a record such as "3\t1\ta.txt"; a further one belongs to the
    // path.
    const auto tab2 = tab1 == std::string_view::npos ? tab1 : record.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) continue;
    std::string_view key = record.substr(tab2 + 1);
    if (key.empty()) {
      // A rename: the old path and then the new path follow as their own pieces.
      if (i + 2 >= pieces.size()) break;
      // "2\t1\t", "old.txt", "new.txt" is therefore kept as 2 added and 1 removed under "new.txt",
      // the path by which list_changes looks counts up.
      key = pieces[i + 2];
      i += 2;
    }
    const auto added = parse_count(record.substr(0, tab1));
    const auto removed = parse_count(record.substr(tab1 + 1, tab2 - tab1 - 1));
    // A binary file has no entry in the map, which readers take as no count, not as 0 lines.
    if (!added || !removed || key.empty()) continue;
    map.insert_or_assign(std::string(key), LineCounts{*added, *removed});
  }
  return map;
}

std::expected<std::vector<ChangedFile>, git::GitError> git_status_porcelain(const fs::path& worktree) {
  git::GitCommand command(worktree);
  command.args({"status", "--porcelain=v1", "-z", "--untracked-files=all"}).background_read();
  auto out = git::run_command(command);
  if (!out) return std::unexpected(out.error());
  return parse_porcelain(git::lossy_utf8(*out));
}

std::expected<std::vector<ChangedFile>, git::GitError> list_changes(const fs::path& worktree) {
  // Taken before git reads anything. A later time could no longer show that a file was written
  // while the reads were under way.
  const auto read_start = std::chrono::system_clock::now();
  auto kept = CountCache::shared().kept(worktree);
  // Before a worktree's first read the staged counts run beside the status
  // read; later only when a staged blob pair has not been counted yet.
  std::optional<std::future<std::optional<LineCountMap>>> staged_run;
  const auto run_staged = [&] { staged_run = std::async(std::launch::async, [&] { return numstat(worktree, true); }); };
  if (!kept) run_staged();
  git::GitCommand command(worktree);
  command.args({"status", "--porcelain=v2", "-z", "--untracked-files=all"}).background_read();
  auto out = git::run_command(command);
  if (!out) {
    // The helper holds `worktree` by reference, so it is waited for even though its answer is
    // dropped.
    if (staged_run) collect(*staged_run);
    return std::unexpected(out.error());
  }
  const auto entries = parse_porcelain_v2(git::lossy_utf8(*out));
  // The first untracked files count their own lines meanwhile.
  auto untracked_run = std::async(std::launch::async, [&] { return count_untracked(worktree, entries); });

  const WorktreeCounts before = std::move(kept).value_or(WorktreeCounts{});
  // Filled only from the entries of this status read, so counts of files that are no longer
  // changed fall away by themselves.
  WorktreeCounts now;
  // These keys, and the pointers in `to_diff`, refer into `entries`, which must not change or go
  // away while they are in use.
  std::map<std::string_view, std::string> new_bases;  // working-tree bases of the paths diffed now
  std::vector<const StatusEntry*> to_diff;
  bool staged_missing = false;
  for (const auto& entry : entries) {
    const std::string& path = entry.file.path;
    if (entry.file.unstaged == ChangeKind::Conflicted) {
      staged_missing = true;  // git counts a conflict's staged side from stages it does not list
    } else if (!entry.staged_blobs.empty()) {
      const auto it = before.staged.find(path);
      // The same pair of blobs has the same line counts, as a blob never changes, so the kept
      // count can stand without a diff.
      if (it != before.staged.end() && it->second.basis == entry.staged_blobs) {
        now.staged.insert(*it);
      } else {
        staged_missing = true;
      }
    }
    if (entry.index.empty() && !entry.intent_to_add) continue;
    // There are three outcomes: a matching basis reuses the count and skips the diff, a new one is
    // noted so that the fresh count can be kept, and a path without a basis is diffed on each read
    // and its count not kept.
    if (const auto basis = kept_worktree_basis(worktree, entry, read_start)) {
      const auto it = before.worktree.find(path);
      if (it != before.worktree.end() && it->second.basis == *basis) {
        now.worktree.insert(*it);
        continue;
      }
      new_bases.emplace(path, *basis);
    }
    to_diff.push_back(&entry);
  }
  // The run started before the status read serves here as well, so there is at most one staged run
  // per call.
  if (staged_missing && !staged_run) run_staged();
  auto unstaged_run = std::async(std::launch::async, [&] { return worktree_line_counts(worktree, to_diff); });

  std::vector<ChangedFile> files;
  files.reserve(entries.size());
  for (const auto& entry : entries) files.push_back(entry.file);
  auto untracked_counts = collect(untracked_run);
  const auto staged_counts = staged_run ? collect(*staged_run) : std::nullopt;
  const auto unstaged_counts = collect(unstaged_run);
  // `files` was filled in the order of `entries`, so one index serves both, and count_untracked
  // used that index as its key.
  for (std::size_t i = 0; i < files.size(); ++i) {
    ChangedFile& file = files[i];
    if (file.unstaged == ChangeKind::Untracked) {
      if (const auto it = untracked_counts.find(i); it != untracked_counts.end()) file.unstaged_lines = it->second;
      continue;
    }
    file.staged_lines = pick_counts(now.staged, staged_counts, file.path);
    file.unstaged_lines = pick_counts(now.worktree, unstaged_counts, file.path);
    // A count is kept only if its run succeeded; otherwise a failure would be remembered as "no
    // counts". A path that a good run left out, such as a binary file, is kept without counts,
    // which spares the next read a run for it. The working-tree side below follows the same rule.
    if (staged_counts && !entries[i].staged_blobs.empty() && !now.staged.contains(file.path)) {
      now.staged.emplace(file.path, KeptCount{entries[i].staged_blobs, file.staged_lines});
    }
    if (const auto basis = new_bases.find(file.path); unstaged_counts && basis != new_bases.end()) {
      now.worktree.emplace(file.path, KeptCount{basis->second, file.unstaged_lines});
    }
  }
  CountCache::shared().keep(worktree, std::move(now));
  return files;
}

std::expected<WorktreeChanges, ChangeError> read_worktree_changes(const fs::path& worktree) {
  auto files = list_changes(worktree);
  if (!files) return std::unexpected(ChangeError::of(files.error()));
  WorktreeChanges changes{std::move(*files), std::nullopt};
  // Before the first commit HEAD resolves to nothing. That leaves `head` empty, and the file list
  // is still returned.
  if (auto head = git::read_text(worktree, {"rev-parse", "-q", "--verify", "HEAD"})) {
    const auto trimmed = trim(*head);
    if (!trimmed.empty()) changes.head = std::string(trimmed);
  }
  return changes;
}

std::expected<void, ChangeError> check_change_path(const fs::path& worktree, std::string_view path) {
  if (auto checked = files::check_change_path(worktree, path); !checked) {
    return std::unexpected(ChangeError::of(std::move(checked.error())));
  }
  return {};
}

std::expected<void, ChangeError> stage_path(const fs::path& worktree, std::string_view path) {
  return stage_paths(worktree, {std::string(path)});
}

std::expected<void, ChangeError> stage_paths(const fs::path& worktree, const std::vector<std::string>& paths) {
  if (auto ok = check_all(worktree, paths); !ok) return ok;
  // `git add` looks into a submodule's working tree for changes by running
  // git there, with that repository's own filters; update-index records the
  // commit the submodule stands at, or its removal, and looks no further.
  auto links = gitlinks_at(worktree, paths);
  if (!links) return std::unexpected(links.error());
  // `add -A` stages deletions too, so a path whose file is gone has its removal recorded.
  if (links->empty()) return run_batched(worktree, {"add", "-A"}, paths);
  std::string listed;
  // update-index reads with -z, so each path ends in NUL and may itself hold newlines.
  for (const std::string& link : *links) (listed += link) += '\0';
  git::GitCommand record(worktree);
  record.args({"update-index", "--add", "--remove", "-z", "--stdin"}).stdin_bytes(std::move(listed));
  if (auto out = git::run_command(record); !out) return std::unexpected(ChangeError::of(out.error()));
  std::vector<std::string> rest;
  for (const std::string& path : paths) {
    // The literal marker is set on each path because git's global literal mode would turn off the
    // exclude markers added below as well.
    if (!links->contains(path)) rest.push_back(":(literal)" + path);
  }
  // If all the paths were submodules, `rest` is empty and no add runs; an add given only excludes
  // would stage everything else in the worktree.
  for (std::size_t i = 0; i < rest.size(); i += kBatch) {
    git::GitCommand command(worktree);
    command.args({"add", "-A", "--"});
    command.args(std::span<const std::string>(rest.data() + i, std::min(rest.size(), i + kBatch) - i));
    // A submodule may lie below a chosen folder: staging "lib" with a submodule "lib/dep" must
    // leave out "lib/dep", which update-index has already recorded.
    for (const std::string& link : *links) command.arg(":(exclude,literal)" + link);
    if (auto out = git::run_command(command); !out) return std::unexpected(ChangeError::of(out.error()));
  }
  return {};
}

std::expected<void, ChangeError> unstage_path(const fs::path& worktree, std::string_view path,
                                              const std::optional<std::string>& original_path) {
  std::vector<std::string> paths{std::string(path)};
  // A staged rename is two changes in the index, the new path added and the old one removed.
  // Resetting the new path alone would leave the old one staged as deleted.
  if (original_path) paths.push_back(*original_path);
  if (auto ok = check_all(worktree, paths); !ok) return ok;
  return run_batched(worktree, {"reset", "-q"}, paths);
}

std::expected<void, ChangeError> discard_paths(const fs::path& worktree, const std::vector<std::string>& paths) {
  if (auto ok = check_all(worktree, paths); !ok) return ok;
  auto files = list_changes(worktree);
  if (!files) return std::unexpected(ChangeError::of(files.error()));
  std::vector<std::string> tracked;
  std::vector<std::string> untracked;
  for (const auto& path : paths) {
    const auto it = std::find_if(files->begin(), files->end(), [&](const ChangedFile& f) { return f.path == path; });
    // A path without a change in the working tree is passed over quietly. Staged changes alone do
    // not count, since a discard leaves the index as it is.
    if (it == files->end() || !it->unstaged) continue;
    if (*it->unstaged == ChangeKind::Conflicted) {
      return std::unexpected(ChangeError::with(ChangeError::Kind::Refused,
                                               "a file with a merge conflict cannot be discarded; resolve it first"));
    }
    (*it->unstaged == ChangeKind::Untracked ? untracked : tracked).push_back(path);
  }
  // This must come before the restore, which may delete whatever stands in its way.
  if (auto ok = check_room(worktree, tracked, std::set<std::string>(untracked.begin(), untracked.end())); !ok) return ok;
  // A submodule's row restored leaves the submodule's own working tree as it
  // is, whatever the user's submodule.recurse says (git.hpp).
  if (auto ok = run_batched(worktree, {"restore", "--worktree"}, tracked); !ok) return ok;
  // Untracked files have no copy in the index to go back to, so for them discarding means
  // deletion.
  return run_batched(worktree, {"clean", "-f", "-q"}, untracked);
}

std::expected<LastCommitMessage, ChangeError> last_commit_message(const fs::path& worktree) {
  auto out = git::read_text(worktree, {"log", "-1", "--format=%B"});
  if (!out) return std::unexpected(ChangeError::of(out.error()));
  const std::string_view text = *out;
  // Takes the message apart the way check_commit_message puts it together: "Fix\n\nwhy\n" gives
  // "Fix" and "why", the blank line going with the trim.
  const auto nl = text.find('\n');
  if (nl == std::string_view::npos) return LastCommitMessage{std::string(trim(text)), {}};
  return LastCommitMessage{std::string(trim(text.substr(0, nl))), std::string(trim(text.substr(nl + 1)))};
}

// Accepts abbreviated hashes from 7 digits up, in either case; is_object_name is the strict
// counterpart.
bool is_commit_hash(std::string_view text) {
  if (text.size() < 7 || text.size() > 40) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

bool is_object_name(std::string_view text) {
  // A full name has 40 digits under SHA-1 and 64 under SHA-256. Capitals are refused, as git
  // writes its names in lowercase.
  if (text.size() != 40 && text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace tarn_core::changes
