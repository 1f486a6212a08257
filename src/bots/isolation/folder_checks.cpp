/*
 * Decides whether a folder may be used for isolated commands, handing back an error text for the
 * caller when it may not. exact_folder resolves the path and accepts it only if resolving changed
 * nothing. check_no_inner_mount takes mountinfo text from its caller, has mount_points parse it
 * and compares the results with the folder by path component. check_contents reads the disk
 * itself, walking the tree with a stack of pending folders and tallying regular files by inode.
 * The functions share no state, and each returns at its first refusal.
 */
#include "bots/isolation/folder_checks.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <ranges>
#include <utility>

namespace tarn::bots::isolation {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kGone = "The registered worktree no longer exists.";
constexpr std::string_view kNotExact = "The registered worktree must still be the original, exact directory.";
constexpr std::string_view kInnerMount = "The worktree contains another mount, which cannot enter the sandbox.";
constexpr std::string_view kUnreadable = "Could not verify the worktree contents.";
constexpr std::string_view kTooLarge = "The worktree is too large to validate for isolated commands.";
constexpr std::string_view kSpecial = "The worktree contains a special file; no command was started.";
constexpr std::string_view kOutsideLink = "The worktree contains a hard link to a file outside it; no command was started.";

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

// Compared by components, as a trailing "/" names the same folder.
bool same_components(const fs::path& a, const fs::path& b) {
  const auto named = [](const fs::path& part) { return !part.empty(); };
  return std::ranges::equal(a | std::views::filter(named), b | std::views::filter(named));
}

// True when `inner` lies below `outer`, compared by components.
bool strictly_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the empty last component of "a/b/"
    if (i == inner.end() || *i != *o) return false;
  }
  // Something named must be left over: "/w/a/b" against "/w/a" leaves "b" and is inside, while
  // "/w/a" against itself leaves nothing and is not.
  for (; i != inner.end(); ++i) {
    if (!i->empty()) return true;
  }
  return false;
}

std::string unescape_mount_point(std::string_view field) {
  // In this order, so "\134040" turns into "\040" and not a space.
  std::string text(field);
  for (auto [escape, plain] : {std::pair{"\\040", " "}, {"\\011", "\t"}, {"\\012", "\n"}, {"\\134", "\\"}}) {
    std::string out;
    std::size_t from = 0;
    // Each escape is four characters long, hence the step of 4. For "a\040b" the match is at 1,
    // "a" and a space go out, and the search resumes at 5 with "b" left as the tail.
    for (std::size_t at; (at = text.find(escape, from)) != std::string::npos; from = at + 4) {
      out.append(text, from, at - from);
      out += plain;
    }
    out.append(text, from);
    text = std::move(out);
  }
  return text;
}

// Tally for one inode: how many names the walk met, against the link count the file system
// reports.
struct FileSeen {
  unsigned met = 0;
  nlink_t links = 0;
};

}  // namespace

std::expected<fs::path, std::string> exact_folder(const fs::path& folder) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(folder, ec);
  if (ec) return refuse(kGone);
  // The canonical path is absolute and free of links, so a relative folder or one reached through
  // a link differs from it and is refused.
  if (!same_components(canonical, folder) || !fs::is_directory(canonical, ec) || canonical == canonical.root_path()) {
    return refuse(kNotExact);
  }
  return canonical;
}

std::vector<fs::path> mount_points(std::string_view mountinfo) {
  std::vector<fs::path> points;
  while (!mountinfo.empty()) {
    const std::size_t end = mountinfo.find('\n');
    std::string_view line = mountinfo.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 and the last unterminated line would be
    // parsed forever.
    mountinfo = end == std::string_view::npos ? std::string_view() : mountinfo.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    // The mount point is the fifth field. Splitting on blanks works because blanks inside a path
    // arrive escaped: "36 35 98:0 / /mnt/a\040b rw" yields "/mnt/a b".
    while (at < line.size() && fields.size() < 5) {
      const std::size_t start = line.find_first_not_of(" \t", at);
      if (start == std::string_view::npos) break;
      const std::size_t stop = std::min(line.find_first_of(" \t", start), line.size());
      fields.push_back(line.substr(start, stop - start));
      at = stop;
    }
    if (fields.size() == 5) points.emplace_back(unescape_mount_point(fields[4]));
  }
  return points;
}

std::expected<void, std::string> check_no_inner_mount(const fs::path& folder, std::string_view mountinfo) {
  for (const fs::path& point : mount_points(mountinfo)) {
    if (point == folder || same_components(point, folder)) continue;
    if (strictly_inside(point, folder)) return refuse(kInnerMount);
  }
  return {};
}

std::expected<void, std::string> check_contents(const fs::path& folder, std::size_t max_entries) {
  std::vector<fs::path> folders{folder};
  // Inode numbers are unique only within one device, so the key needs both.
  std::map<std::pair<dev_t, ino_t>, FileSeen> files;
  std::size_t entries = 0;
  bool top = true;
  while (!folders.empty()) {
    const fs::path dir = std::move(folders.back());
    folders.pop_back();
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) return refuse(kUnreadable);
    const auto close_stream = [&] { ::closedir(stream); };
    for (;;) {
      // readdir returns null both at the end and on failure; only errno tells them apart, and
      // success does not clear it.
      errno = 0;
      const dirent* entry = ::readdir(stream);
      if (entry == nullptr) {
        if (errno != 0) return close_stream(), refuse(kUnreadable);
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (top && name == ".git") continue;
      // Folders and links count too. With a limit of 2, the third entry is refused.
      if (++entries > max_entries) return close_stream(), refuse(kTooLarge);
      struct stat info {};
      if (::fstatat(::dirfd(stream), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return close_stream(), refuse(kUnreadable);
      }
      if (S_ISLNK(info.st_mode)) continue;
      if (S_ISDIR(info.st_mode)) {
        // The join copies the name, which the next readdir may overwrite.
        folders.push_back(dir / name);
      } else if (S_ISREG(info.st_mode)) {
        FileSeen& seen = files[{info.st_dev, info.st_ino}];
        ++seen.met;
        seen.links = info.st_nlink;
      } else {
        return close_stream(), refuse(kSpecial);
      }
    }
    close_stream();
    top = false;
  }
  for (const auto& [key, seen] : files) {
    // Judged only after the whole walk, since a file's names may lie in different folders. With 3
    // links, meeting 2 refuses and meeting 3 passes; a name under the skipped top-level ".git"
    // counts as outside.
    if (seen.links > 1 && seen.met < seen.links) return refuse(kOutsideLink);
  }
  return {};
}

}  // namespace tarn::bots::isolation
