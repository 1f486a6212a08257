#include "bots/isolation/made_repositories.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fmt/format.h>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

namespace tarn::bots::isolation {
namespace fs = std::filesystem;
namespace {
namespace made_walk {

constexpr std::string_view kDotGit = ".git";
// What a git folder holds that git reads before it runs anything: without
// HEAD it is no repository, without the rest it names no program. Config
// per worktree and info/attributes only act through a config.
constexpr std::array<const char*, 4> kArming = {"HEAD", "config", "hooks", "commondir"};
constexpr std::size_t kSmallFile = 4096;
constexpr std::size_t kMostPending = 256;

FileTime file_time(const struct statx_timestamp& stamp) {
  return FileTime(std::chrono::duration_cast<FileTime::duration>(std::chrono::seconds(stamp.tv_sec) +
                                                                  std::chrono::nanoseconds(stamp.tv_nsec)));
}

std::string error_text(int error) { return std::error_code(error, std::system_category()).message(); }

// One entry's type, mode and times, or why there are none.
struct Stamp {
  int error = ENOENT;
  mode_t type = 0;
  mode_t mode = 0;
  bool has_birth = false;
  FileTime born{};
  FileTime changed{};
  bool found() const { return error == 0; }
  // The birth time, or the change time where the file system keeps none.
  FileTime born_or_changed() const { return has_birth ? born : changed; }
};

Stamp stamp_at(int dirfd, const char* name, bool follow) {
  struct statx info {};
  Stamp stamp;
  const int flags = AT_NO_AUTOMOUNT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
  if (::statx(dirfd, name, flags, STATX_TYPE | STATX_MODE | STATX_CTIME | STATX_BTIME, &info) != 0) {
    stamp.error = errno;
    return stamp;
  }
  stamp.error = 0;
  stamp.type = info.stx_mode & S_IFMT;
  stamp.mode = info.stx_mode & 07777;
  stamp.changed = file_time(info.stx_ctime);
  stamp.has_birth = (info.stx_mask & STATX_BTIME) != 0;
  if (stamp.has_birth) stamp.born = file_time(info.stx_btime);
  return stamp;
}

// A directory held open, given back its mode when it had to be opened up.
class Folder {
 public:
  Folder() = default;
  explicit Folder(int fd) : fd_(fd) {}
  Folder(Folder&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), restore_(std::exchange(other.restore_, std::nullopt)) {}
  Folder& operator=(Folder&& other) noexcept {
    if (this != &other) {
      release();
      fd_ = std::exchange(other.fd_, -1);
      restore_ = std::exchange(other.restore_, std::nullopt);
    }
    return *this;
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() { release(); }

  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Adds `bits` to the folder's mode until it is released; false when that fails.
  bool open_up(mode_t bits) {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return false;
    const mode_t mode = info.st_mode & 07777;
    if ((mode & bits) == bits) return true;
    if (::fchmod(fd_, mode | bits) != 0) return false;
    if (!restore_) restore_ = mode;
    return true;
  }
  void keep_mode(mode_t mode) {
    if (!restore_) restore_ = mode;
  }

 private:
  void release() {
    if (fd_ < 0) return;
    if (restore_) (void)::fchmod(fd_, *restore_);
    ::close(fd_);
    fd_ = -1;
    restore_.reset();
  }
  int fd_ = -1;
  std::optional<mode_t> restore_;
};

struct Entry {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};

// The entries of a folder but "." and ".."; errno when it cannot be read.
int read_entries(int fd, std::vector<Entry>& out, std::vector<char>& buffer) {
  out.clear();
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer.data(), buffer.size());
    if (got < 0) return errno;
    if (got == 0) return 0;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      out.push_back({std::string(name), entry->d_type});
    }
  }
}

// The text of a small regular file (git's commondir or `.git` file), links
// followed as git follows them; none for anything else.
std::optional<std::string> small_file_text(int dirfd, const char* name) {
  const int probe = ::openat(dirfd, name, O_PATH | O_CLOEXEC);
  if (probe < 0) return std::nullopt;
  struct stat seen {};
  const bool regular = ::fstat(probe, &seen) == 0 && S_ISREG(seen.st_mode);
  ::close(probe);
  if (!regular) return std::nullopt;  // no fifo or device is ever opened to read
  const int fd = ::openat(dirfd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat opened {};
  std::string text(kSmallFile, '\0');
  ssize_t got = -1;
  if (::fstat(fd, &opened) == 0 && opened.st_ino == seen.st_ino && opened.st_dev == seen.st_dev) {
    got = ::read(fd, text.data(), text.size());
  }
  ::close(fd);
  if (got < 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(got));
  return text;
}

// The folder a `.git` file names, as git reads it: "gitdir: <path>", the
// path relative to the file's folder.
std::optional<std::string> gitfile_target(std::string text) {
  constexpr std::string_view kPrefix = "gitdir: ";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  text.erase(0, kPrefix.size());
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  return text;
}

std::string joined(const std::string& folder, std::string_view name) {
  return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

class Walk {
 public:
  explicit Walk(FileTime since) : since_(since), buffer_(32 * 1024) {}

  std::vector<MadeRepository> run(const fs::path& folder) {
    const int top = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0) {
      unread(".", error_text(errno));
      return std::move(found_);
    }
    Folder root(top);
    struct stat info {};
    if (::fstat(top, &info) != 0) {
      unread(".", error_text(errno));
      return std::move(found_);
    }
    device_ = info.st_dev;
    std::vector<Frame> stack;
    stack.push_back(Frame{std::move(root), ""});
    look_into(stack.back(), true);
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.subfolders.size()) {
        stack.pop_back();
        continue;
      }
      const std::string name = frame.subfolders[frame.next++];
      const std::string rel = joined(frame.rel, name);
      auto child = open_folder(frame.folder.fd(), name.c_str(), rel);
      if (!child) continue;
      stack.push_back(Frame{std::move(*child), rel});
      look_into(stack.back(), false);
    }
    for (Pending& decided : pending_) disarm(decided, decided.holder ? &*decided.holder : nullptr);
    pending_.clear();
    std::ranges::stable_sort(found_, {}, [](const MadeRepository& m) { return m.place.native(); });
    return std::move(found_);
  }

 private:
  struct Frame {
    Folder folder;
    std::string rel;
    std::vector<std::string> subfolders{};
    std::size_t next = 0;
  };

  bool recent(const Stamp& stamp) const { return stamp.found() && stamp.changed >= since_; }

  void unread(const std::string& rel, std::string error) {
    found_.push_back({.place = rel.empty() ? fs::path(".") : fs::path(rel),
                      .kind = MadeKind::Unread,
                      .made = false,
                      .renamed = {},
                      .error = std::move(error)});
  }

  // Opens a folder below `parent` without following a link or leaving the
  // file system. One the command made unreadable is opened up for the walk;
  // one it did not touch is left unread, as it cannot have changed inside.
  std::optional<Folder> open_folder(int parent, const char* name, const std::string& rel) {
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::optional<mode_t> restore;
    if (fd < 0 && errno == EACCES) {
      const Stamp stamp = stamp_at(parent, name, false);
      if (!recent(stamp) || stamp.type != S_IFDIR) return std::nullopt;
      if (::fchmodat(parent, name, stamp.mode | S_IRWXU, 0) != 0) {
        unread(rel, error_text(errno));
        return std::nullopt;
      }
      restore = stamp.mode;
      fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        const int error = errno;
        (void)::fchmodat(parent, name, stamp.mode, 0);
        errno = error;
      }
    }
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == EACCES) unread(rel, error_text(errno));
      return std::nullopt;  // gone, or no longer a folder
    }
    Folder folder(fd);
    if (restore) folder.keep_mode(*restore);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_dev != device_) return std::nullopt;
    return folder;
  }

  // A place git reads changed since: the entry, or what its link leads to.
  bool place_changed(int dirfd, const char* name) const {
    const Stamp own = stamp_at(dirfd, name, false);
    if (!own.found()) return false;
    if (recent(own)) return true;
    return own.type == S_IFLNK && recent(stamp_at(dirfd, name, true));
  }

  bool hooks_changed(int gitdir) {
    if (place_changed(gitdir, "hooks")) return true;
    const int fd = ::openat(gitdir, "hooks", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    Folder hooks(fd);
    std::vector<Entry> entries;
    if (read_entries(fd, entries, buffer_) != 0) return true;  // unreadable hooks are no one's to trust
    return std::ranges::any_of(entries, [&](const Entry& e) { return place_changed(fd, e.name.c_str()); });
  }

  // What tells git, in the git folder `gitdir`, what to run or where its
  // configuration is, changed since.
  bool places_changed(int gitdir, bool with_common) {
    for (const char* place : {"config", "config.worktree", "commondir", "info/attributes"}) {
      if (place_changed(gitdir, place)) return true;
    }
    const Stamp info = stamp_at(gitdir, "info", false);
    if (info.type == S_IFLNK && recent(info)) return true;
    if (hooks_changed(gitdir)) return true;
    if (!with_common) return false;
    auto common = small_file_text(gitdir, "commondir");
    if (!common) return false;
    while (!common->empty() && (common->back() == '\n' || common->back() == '\r')) common->pop_back();
    if (common->empty() || common->find('\0') != std::string::npos) return false;
    const int fd = ::openat(gitdir, common->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    Folder shared(fd);
    return places_changed(fd, false);
  }

  // Renames `name` in `dir` to its first free disarmed name; the new name,
  // or the errno. A folder the command made unwritable is opened up for it.
  std::optional<std::string> rename_free(Folder& dir, const char* name, int& error) {
    const auto rename_to = [&](const std::string& to) {
      if (::renameat2(dir.fd(), name, dir.fd(), to.c_str(), RENAME_NOREPLACE) == 0) return true;
      if (errno != EINVAL) return false;
      // A file system without the flag: nothing else writes here now.
      struct stat taken {};
      if (::fstatat(dir.fd(), to.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
      }
      return ::renameat(dir.fd(), name, dir.fd(), to.c_str()) == 0;
    };
    for (int attempt = 1; attempt <= 100; ++attempt) {
      const std::string to =
          attempt == 1 ? fmt::format("{}.disarmed", name) : fmt::format("{}.disarmed-{}", name, attempt);
      bool done = rename_to(to);
      if (!done && (errno == EACCES || errno == EPERM) && dir.open_up(S_IWUSR | S_IXUSR)) done = rename_to(to);
      if (done) return to;
      if (errno != EEXIST) {
        error = errno;
        return std::nullopt;
      }
    }
    error = EEXIST;
    return std::nullopt;
  }

  void rename_into(MadeRepository& finding, Folder& dir, const std::string& rel, const char* name) {
    int error = 0;
    if (auto to = rename_free(dir, name, error)) {
      finding.renamed.push_back({fs::path(joined(rel, name)), fs::path(joined(rel, *to))});
    } else if (finding.error.empty()) {
      finding.error = fmt::format("{}: {}", joined(rel, name), error_text(error));
    }
  }

  // Renames what arms the git folder `gitdir` (at `rel`).
  void disarm_inside(MadeRepository& finding, Folder& gitdir, const std::string& rel) {
    for (const char* name : kArming) {
      if (stamp_at(gitdir.fd(), name, false).found()) rename_into(finding, gitdir, rel, name);
    }
  }

  // A disarming decided during the walk and done once it is over, so that
  // what each repository reads is judged before anything is renamed (a git
  // folder's commondir can name another one).
  struct Pending {
    MadeRepository finding;
    std::optional<Folder> holder{};  // the folder whose `.git` goes
    std::string holder_rel{};
    std::optional<Folder> gitdir{};  // the git folder whose arming names go
    std::string gitdir_rel{};
  };

  // The folder held a second time for a pending disarming; none past a
  // few hundred, so the walk keeps its descriptors, and that one is done at once.
  std::optional<Folder> held_again(const Folder& folder) const {
    if (pending_.size() >= kMostPending) return std::nullopt;
    const int fd = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    return Folder(fd);
  }

  void disarm(Pending& decided, Folder* holder) {
    if (holder) rename_into(decided.finding, *holder, decided.holder_rel, ".git");
    if (decided.gitdir) {
      const auto& renamed = decided.finding.renamed;
      const std::string now_at = holder && !renamed.empty() ? renamed.front().to.native() : decided.gitdir_rel;
      disarm_inside(decided.finding, *decided.gitdir, now_at);
    }
    found_.push_back(std::move(decided.finding));
  }

  // The `.git` in `frame`'s folder; true when it is left in place.
  bool check_dot_git(Frame& frame) {
    const Stamp stamp = stamp_at(frame.folder.fd(), ".git", false);
    if (!stamp.found()) return true;
    MadeRepository finding{.place = frame.rel.empty() ? fs::path(".") : fs::path(frame.rel)};
    std::optional<Folder> gitdir;
    if (stamp.type == S_IFDIR) {
      finding.kind = MadeKind::GitFolder;
      gitdir = open_folder(frame.folder.fd(), ".git", joined(frame.rel, kDotGit));
      FileTime born = stamp.born;
      if (!stamp.has_birth) {
        born = FileTime::max();
        for (const char* part : {"HEAD", "objects", "refs", "config"}) {
          const Stamp s = gitdir ? stamp_at(gitdir->fd(), part, false) : Stamp{};
          if (s.found()) born = std::min(born, s.changed);
        }
        if (born == FileTime::max()) born = stamp.changed;
      }
      finding.made = born >= since_;
      if (!finding.made && !(gitdir && places_changed(gitdir->fd(), true))) return true;
    } else {
      finding.kind = stamp.type == S_IFLNK ? MadeKind::GitLink : MadeKind::GitFile;
      finding.made = stamp.born_or_changed() >= since_;
      if (!finding.made && !recent(stamp) && !names_changed_git_folder(frame.folder.fd(), stamp.type)) return true;
    }
    Pending decided{.finding = std::move(finding),
                    .holder = held_again(frame.folder),
                    .holder_rel = frame.rel,
                    .gitdir = std::move(gitdir),
                    .gitdir_rel = joined(frame.rel, kDotGit)};
    if (decided.holder) {
      pending_.push_back(std::move(decided));
    } else {
      disarm(decided, &frame.folder);
    }
    return false;
  }

  // Whether the git folder an unchanged `.git` file or link names changed.
  bool names_changed_git_folder(int folder, mode_t type) {
    if (type != S_IFREG && type != S_IFLNK) return false;
    const int probe = ::openat(folder, ".git", O_PATH | O_CLOEXEC);
    if (probe < 0) return false;
    Folder target(probe);
    struct stat info {};
    if (::fstat(probe, &info) != 0) return false;
    if (S_ISDIR(info.st_mode)) return places_changed(probe, true);
    if (!S_ISREG(info.st_mode)) return false;
    auto text = small_file_text(folder, ".git");
    auto path = text ? gitfile_target(std::move(*text)) : std::nullopt;
    if (!path) return false;
    const int fd = ::openat(folder, path->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    Folder named(fd);
    return places_changed(fd, true);
  }

  // `frame`'s folder is itself a git folder.
  void check_git_folder(Frame& frame) {
    const int fd = frame.folder.fd();
    FileTime born = FileTime::max();
    for (const char* part : {"HEAD", "objects", "refs", "commondir"}) {
      const Stamp s = stamp_at(fd, part, false);
      if (s.found()) born = std::min(born, s.born_or_changed());
    }
    MadeRepository finding{.place = frame.rel.empty() ? fs::path(".") : fs::path(frame.rel),
                           .kind = MadeKind::RepositoryFolder,
                           .made = born >= since_};
    if (!finding.made && !places_changed(fd, true)) return;
    Pending decided{.finding = std::move(finding), .gitdir = held_again(frame.folder), .gitdir_rel = frame.rel};
    if (decided.gitdir) {
      pending_.push_back(std::move(decided));
    } else {
      disarm_inside(decided.finding, frame.folder, frame.rel);
      found_.push_back(std::move(decided.finding));
    }
  }

  void look_into(Frame& frame, bool top) {
    std::vector<Entry> entries;
    if (const int error = read_entries(frame.folder.fd(), entries, buffer_); error != 0) {
      unread(frame.rel, error_text(error));
      return;
    }
    bool dot_git = false, head = false, objects = false, refs = false, commondir = false, gitmodules = false;
    for (Entry& entry : entries) {
      const std::string_view name = entry.name;
      if (name == kDotGit) {
        // The folder's own git is kept by the view, but for a `.git` link,
        // which no mount can keep: one put there since counts as any. No
        // `.git` is entered.
        dot_git = !top || (entry.type == DT_LNK &&
                           stamp_at(frame.folder.fd(), entry.name.c_str(), false).born_or_changed() >= since_);
        continue;
      }
      head |= name == "HEAD";
      objects |= name == "objects";
      refs |= name == "refs";
      commondir |= name == "commondir";
      gitmodules |= name == ".gitmodules";
      unsigned char type = entry.type;
      if (type == DT_UNKNOWN) {
        type = stamp_at(frame.folder.fd(), entry.name.c_str(), false).type == S_IFDIR ? DT_DIR : DT_REG;
      }
      // A git folder is walked too: a gitlink in the folder's index can lie in it.
      if (type == DT_DIR) frame.subfolders.push_back(std::move(entry.name));
    }
    const bool git_left = dot_git && check_dot_git(frame);
    if (head && (commondir || (objects && refs))) check_git_folder(frame);
    // Git takes no program from .gitmodules (an update command counts only
    // from a config), so it is shown, not changed: its addresses and paths
    // are for the person to judge before updating submodules.
    if (gitmodules && (top || git_left)) {
      const Stamp stamp = stamp_at(frame.folder.fd(), ".gitmodules", false);
      if (recent(stamp)) {
        found_.push_back({.place = fs::path(joined(frame.rel, ".gitmodules")), .kind = MadeKind::Submodules, .made = false});
      }
    }
  }

  FileTime since_;
  dev_t device_ = 0;
  std::vector<char> buffer_;
  std::vector<MadeRepository> found_;
  std::vector<Pending> pending_;
};

std::string where(const fs::path& place, std::string_view top) {
  return place == "." ? std::string(top) : place.string();
}

// "a → b, c → d"; by file names alone for the names inside one git folder.
std::string renames_text(std::span<const Renamed> renamed, bool names_only) {
  std::string text;
  for (const Renamed& r : renamed) {
    if (!text.empty()) text += ", ";
    text += names_only ? fmt::format("{} → {}", r.from.filename().string(), r.to.filename().string())
                       : fmt::format("{} → {}", r.from.string(), r.to.string());
  }
  return text;
}

// The words of the lines; each "{}" is filled in order.
struct Words {
  std::string_view top;
  std::string_view made_git, changed_git;        // place
  std::string_view made_file, changed_file;      // what, place
  std::string_view file, link;
  std::string_view made_folder, changed_folder;  // place
  std::string_view renaming;                     // renames
  std::string_view inside;                       // the renames inside a renamed .git
  std::string_view renaming_in_folder;           // the renames inside a git folder
  std::string_view failed, failed_folder;        // error
  std::string_view modules;                      // place
  std::string_view unread;                       // place, error
};

constexpr Words kEnglish{
    .top = "the top folder",
    .made_git = "Tarn found a git repository the command made at {}",
    .changed_git = "Tarn found that the command changed the git settings of the repository at {}",
    .made_file = "Tarn found a {} the command made in {}",
    .changed_file = "Tarn found that the command changed the {} in {}, or the git folder it names,",
    .file = ".git file",
    .link = ".git link",
    .made_folder = "Tarn found a folder the command made into a git repository at {}",
    .changed_folder = "Tarn found that the command changed the git settings of the repository folder {}",
    .renaming = " and disarmed it by renaming {}",
    .inside = ", and in it {}",
    .renaming_in_folder = " and disarmed it by renaming in it {}",
    .failed = " but could not finish disarming it ({}): don't run git there before you have looked at it",
    .failed_folder = " but could not finish disarming it ({}): don't run git there before you have looked at it",
    .modules = "The command changed {}; git runs no program from it, so Tarn left it as it is: check its "
               "submodule addresses before you update submodules.",
    .unread = "Tarn could not look into {} for git repositories the command may have made ({}): don't run git "
              "there before you have looked at it.",
};

constexpr Words kPortuguese{
    .top = "a pasta principal",
    .made_git = "O Tarn encontrou um repositório git que o comando criou em {}",
    .changed_git = "O Tarn viu que o comando mudou a configuração git do repositório em {}",
    .made_file = "O Tarn encontrou um {} que o comando criou em {}",
    .changed_file = "O Tarn viu que o comando mudou o {} em {}, ou a pasta git que ele indica,",
    .file = "arquivo .git",
    .link = "link .git",
    .made_folder = "O Tarn encontrou uma pasta que o comando transformou em repositório git em {}",
    .changed_folder = "O Tarn viu que o comando mudou a configuração git da pasta de repositório {}",
    .renaming = " e o desarmou renomeando {}",
    .inside = " e, dentro dele, {}",
    .renaming_in_folder = " e a desarmou renomeando nela {}",
    .failed = ", mas não conseguiu terminar de desarmá-lo ({})",
    .failed_folder = ", mas não conseguiu terminar de desarmá-la ({})",
    .modules = "O comando mudou {}; o git não executa nenhum programa a partir dele, então o Tarn o deixou como "
               "está.",
    .unread = "O Tarn não conseguiu olhar dentro de {} em busca de repositórios git que o comando possa ter "
              "criado ({}).",
};

std::string line(const MadeRepository& f, const Words& w) {
  const std::string place = where(f.place, w.top);
  const std::span<const Renamed> renamed = f.renamed;
  std::string text;
  switch (f.kind) {
    case MadeKind::Submodules:
      return fmt::format(fmt::runtime(w.modules), place);
    case MadeKind::Unread:
      return fmt::format(fmt::runtime(w.unread), place, f.error);
    case MadeKind::RepositoryFolder:
      text = fmt::format(fmt::runtime(f.made ? w.made_folder : w.changed_folder), place);
      if (!renamed.empty()) text += fmt::format(fmt::runtime(w.renaming_in_folder), renames_text(renamed, true));
      if (!f.error.empty()) text += fmt::format(fmt::runtime(w.failed_folder), f.error);
      return text + ".";
    case MadeKind::GitFolder:
      text = fmt::format(fmt::runtime(f.made ? w.made_git : w.changed_git), place);
      break;
    case MadeKind::GitFile:
    case MadeKind::GitLink:
      text = fmt::format(fmt::runtime(f.made ? w.made_file : w.changed_file),
                         f.kind == MadeKind::GitLink ? w.link : w.file, place);
      break;
  }
  // The `.git` is renamed first, then what arms it inside; when it could
  // not be, what inside was renamed is named in full.
  if (!renamed.empty() && renamed.front().from.filename() == kDotGit) {
    text += fmt::format(fmt::runtime(w.renaming), renames_text(renamed.first(1), false));
    if (renamed.size() > 1) text += fmt::format(fmt::runtime(w.inside), renames_text(renamed.subspan(1), true));
  } else if (!renamed.empty()) {
    text += fmt::format(fmt::runtime(w.renaming), renames_text(renamed, false));
  }
  if (!f.error.empty()) text += fmt::format(fmt::runtime(w.failed), f.error);
  return text + ".";
}

}  // namespace made_walk
}  // namespace

FileTime file_time_now() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return FileTime(std::chrono::duration_cast<FileTime::duration>(std::chrono::seconds(now.tv_sec) +
                                                                  std::chrono::nanoseconds(now.tv_nsec)));
}

std::vector<MadeRepository> disarm_made_repositories(const fs::path& folder, FileTime since) {
  return made_walk::Walk(since).run(folder);
}

std::string person_line(const MadeRepository& finding) { return made_walk::line(finding, made_walk::kEnglish); }

std::string bot_line(const MadeRepository& finding) { return made_walk::line(finding, made_walk::kPortuguese); }

}  // namespace tarn::bots::isolation
