/*
 * Turns the inotify notifications of a worktree's folders into one change record per burst.
 * start() lists the folders with list_watch_folders, adds a watch for each, and only then starts
 * the thread that runs Loop::run. That thread sleeps until something arrives, drains events until
 * the burst ends and passes the result to the callback. While draining it also watches new trees,
 * using the same walk as start(), and lowers the shared folder count for folders that are gone.
 * The destructor signals the stop and joins, which keeps the loop's reference to its owner valid
 * for as long as the thread runs.
 */
#include "core/watching/worktree_watcher.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "core/files/ignore_rules.hpp"
#include "core/git.hpp"
#include "core/thread_name.hpp"

namespace tarn_core::watching {
namespace {

// An inotify watch does not reach into sub-folders, hence one watch per folder. IN_ONLYDIR and
// IN_DONT_FOLLOW make the add fail if the path has meanwhile become a file or a link.
constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                      IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// The sub-folders of `folder`, links and ".git" left out.
std::vector<std::string> sub_folders(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened, perhaps because it has just been deleted, counts as having no
  // sub-folders, and the walk goes on.
  if (!dir) return names;
  while (const dirent* item = ::readdir(dir)) {
    const std::string_view name = item->d_name;
    if (name == "." || name == ".." || !keep_walk_entry(name)) continue;
    bool is_dir = item->d_type == DT_DIR;
    // Some file systems do not fill in the entry type. lstat then decides, and it reports a link
    // to a folder as a link, so links stay out here too.
    if (item->d_type == DT_UNKNOWN) {
      struct stat own {};
      is_dir = ::lstat((folder / std::string(name)).c_str(), &own) == 0 && S_ISDIR(own.st_mode);
    }
    if (is_dir) names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// Tests only that the entry exists: in submodules and linked worktrees ".git" is a file, not a
// folder.
bool has_git_entry(const fs::path& folder) {
  struct stat own {};
  return ::lstat((folder / ".git").c_str(), &own) == 0;
}

// Which of `folders` the rules of the repository at `context` ignore.
std::vector<bool> ignored_among(const fs::path& context, const std::vector<fs::path>& folders) {
  std::vector<std::string> relative;
  relative.reserve(folders.size());
  // The trailing slash marks the path as a folder, which a rule such as "build/" needs to match:
  // /w/src under /w is asked about as "src/". The same string is the lookup key below.
  for (const auto& f : folders) relative.push_back(f.lexically_relative(context).string() + "/");
  const auto ignored = files::ignored_paths(context, relative);
  std::vector<bool> out(folders.size(), false);
  for (std::size_t i = 0; i < folders.size(); ++i) out[i] = ignored.contains(relative[i]);
  return out;
}

}  // namespace

std::optional<std::vector<fs::path>> list_watch_folders(const fs::path& root, const fs::path& folder,
                                                        std::size_t budget) {
  std::vector<fs::path> kept;
  // The walk asks only about children, so the starting folder is checked here. This comes before
  // the budget test: an ignored folder gives an empty list even with a budget of 0.
  if (folder != root && ignored_among(root, {folder})[0]) return kept;
  // Breadth first, one question to git per level and repository: a folder
  // holding its own ".git" is the repository of everything below it.
  struct Queued {
    fs::path path;
    fs::path context;
  };
  std::vector<Queued> level{{folder, root}};
  if (budget == 0) return std::nullopt;
  kept.push_back(folder);
  while (!level.empty()) {
    std::map<fs::path, std::vector<fs::path>> by_context;
    for (const auto& q : level) {
      // A nested repository is itself judged by the outer rules; the switch affects its children.
      // With /w/lib/.git present, /w asks about "lib/", but /w/lib asks about "src/".
      const fs::path context = (q.path != root && has_git_entry(q.path)) ? q.path : q.context;
      for (auto& name : sub_folders(q.path)) by_context[context].push_back(q.path / name);
    }
    std::vector<Queued> next;
    for (auto& [context, candidates] : by_context) {
      const auto ignored = ignored_among(context, candidates);
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        // An ignored folder is not queued either, so nothing below it is read.
        if (ignored[i]) continue;
        // Tested before adding, so exactly `budget` folders are still accepted. With a budget of
        // 2, a third folder finds two kept and ends the walk.
        if (kept.size() == budget) return std::nullopt;
        kept.push_back(candidates[i]);
        next.push_back({candidates[i], context});
      }
    }
    level = std::move(next);
  }
  return kept;
}

// The thread's own state.
struct WorktreeWatcher::Loop {
  WorktreeWatcher& owner;
  fs::path folder;
  std::string worktree_path;
  std::optional<fs::path> git_folder;
  Callback callback;

  // `counted` is false for the git folder, which takes no place in the budget. The count rises
  // only after the watch was added.
  bool add_watch(const fs::path& path, bool counted) {
    if (!owner.watch_->add(path, kFolderMask)) return false;
    if (counted) ++owner.watched_;
    return true;
  }

  // Waits up to `wait` (none: until something comes) for notifications
  // (and, between bursts, the stop signal); false on a time-out or a stop.
  bool wait_for_events(std::optional<std::chrono::milliseconds> wait, bool with_stop) {
    return owner.watch_->wait(wait, with_stop) == InotifyWatch::Wait::Ready;
  }

  // Reads what is queued and notes it into `pending`; a folder that is gone
  // frees its place in the budget.
  void drain(PendingWorktreeChanges& pending) {
    owner.watch_->read(
        [&](const InotifyEvent& event) {
          // An overflow means the kernel dropped notifications, and the event names no folder, so
          // the loss itself is noted.
          if (event.mask & IN_Q_OVERFLOW) {
            pending.events_lost = true;
            return;
          }
          note_event_path(pending, folder, git_folder, event.path);
          if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && (event.mask & IN_ISDIR)) watch_new_tree(event.path);
        },
        [&](const fs::path& gone) {
          // The git folder was never counted, so losing it must not lower the count.
          if (git_folder && gone == *git_folder) return;
          // The count is unsigned: going below zero would wrap to a huge number and leave no
          // budget for new folders.
          if (owner.watched_.load() > 0) --owner.watched_;
        });
  }

  void watch_new_tree(const fs::path& path) {
    // The git folder has a watch of its own, so folders created in it are reported here, but they
    // get none. The added "/" keeps a sibling such as ".github" from matching.
    if (git_folder && path.native().starts_with(git_folder->native() + "/")) return;
    const std::size_t count = owner.watched_.load();
    // Compared first because the unsigned subtraction would wrap. With a budget of 4000 and 3998
    // watched, a new tree may have 2 folders.
    const std::size_t budget = count >= owner.budget_ ? 0 : owner.budget_ - count;
    // A tree over the budget gets no watches at all.
    if (auto folders = list_watch_folders(folder, path, budget)) {
      // Unlike in start(), a refused watch is passed over, and the rest of the tree is still
      // tried.
      for (const auto& f : *folders) add_watch(f, true);
    }
  }

  void run() {
    tarn_core::name_this_thread("worktree-watcher");
    using Clock = std::chrono::steady_clock;
    while (!owner.watch_->stopped()) {
      // Between bursts the thread sleeps until a notification or the stop.
      if (!wait_for_events(std::nullopt, true)) continue;
      const auto started = Clock::now();
      PendingWorktreeChanges pending;
      drain(pending);
      // The burst ends after a quiet gap, or once it is a second old.
      while (Clock::now() - started < kLongestBurst && wait_for_events(kQuietGap, false)) drain(pending);
      // The callback runs on this thread, so no events are read until it returns.
      if (!pending.empty()) callback(take_worktree_changed(std::move(pending), worktree_path));
    }
  }
};

std::expected<std::unique_ptr<WorktreeWatcher>, WatchStartError> WorktreeWatcher::start(fs::path folder,
                                                                                       std::string worktree_path,
                                                                                       Callback callback,
                                                                                       std::size_t budget) {
  using Kind = WatchStartError::Kind;
  // The constructor is private, which rules out make_unique. The early returns below destroy this
  // object, so its destructor must cope with a missing watch_ and a thread that never started.
  std::unique_ptr<WorktreeWatcher> watcher(new WorktreeWatcher());
  watcher->budget_ = budget;
  auto watch = InotifyWatch::open();
  if (!watch) return std::unexpected(WatchStartError{Kind::System, fmt::format("inotify: {}", watch.error())});
  watcher->watch_ = std::move(*watch);
  auto folders = list_watch_folders(folder, folder, budget);
  if (!folders) {
    return std::unexpected(
        WatchStartError{Kind::TooManyFolders, fmt::format("the worktree has more than {} folders to watch", budget)});
  }

  auto loop = std::make_unique<Loop>(Loop{*watcher, folder, std::move(worktree_path), git::find_git_folder(folder),
                                          std::move(callback)});
  auto refused = [](const fs::path& f) {
    // errno is copied first because the formatting below may change it.
    const int code = errno;
    return std::unexpected(
        WatchStartError{Kind::System, fmt::format("could not watch {}: {}", f.string(), std::strerror(code)), code, f});
  };
  for (const auto& f : *folders) {
    if (!loop->add_watch(f, true)) return refused(f);
  }
  if (loop->git_folder && !loop->add_watch(*loop->git_folder, false)) return refused(*loop->git_folder);
  try {
    // The thread owns the Loop through the lambda. std::thread reports failure by throwing, which
    // is turned into an error value here.
    watcher->thread_ = std::thread([loop = std::move(loop)] { loop->run(); });
  } catch (const std::system_error& error) {
    return std::unexpected(
        WatchStartError{Kind::System, fmt::format("could not start the watcher thread: {}", error.what()),
                        error.code().value()});
  }
  return watcher;
}

WorktreeWatcher::~WorktreeWatcher() {
  // Stop must come before join: a thread waiting between bursts would otherwise sleep on and the
  // join would not return.
  if (watch_) watch_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace tarn_core::watching
