/*
 * Turns inotify events below one folder into FolderEvent reports for a handler. `start` places the
 * first watches before its thread exists: on the whole tree when the folder is there, otherwise on
 * the nearest existing parent through `approach`. The thread then sits in `run`, which calls
 * `approach` again for each new folder on the way to the target, until `add_tree` can take over
 * the tree. Once the thread runs, it alone uses `target_`, `arrived_` and `waiting_at_`, so they
 * need no lock.
 */
#include "agents/folder_watch.hpp"
#include "core/thread_name.hpp"

#include <pthread.h>
#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tarn::agents {
namespace {

// Files need no watch of their own, because a folder's watch reports its entries by name.
// IN_ONLYDIR makes inotify refuse a path that is not a folder, even if it was one when it was
// checked a moment earlier.
constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_ONLYDIR;
// A parent of the missing target only needs to tell of new entries.
constexpr std::uint32_t kParentMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

/// Whether `path` is `folder` or lies below it, by their names.
bool within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  // Compares whole path components, not characters: /a/bc is not within /a/b although the text
  // begins the same. A path shorter than `folder` runs out first and is not within it either.
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

}  // namespace

std::expected<std::unique_ptr<FolderWatch>, std::string> FolderWatch::start(const std::filesystem::path& folder,
                                                                            Handler handler) {
  std::unique_ptr<FolderWatch> watch(new FolderWatch());
  watch->handler_ = std::move(handler);
  auto opened = tarn_core::watching::InotifyWatch::open();
  if (!opened) return std::unexpected("could not start a file watch: " + opened.error());
  watch->watch_ = std::move(*opened);
  std::error_code ec;
  // `within` compares names only, so the target has to be absolute and free of dot components to
  // match the paths built from it.
  watch->target_ = std::filesystem::absolute(folder, ec).lexically_normal();
  if (ec) return std::unexpected("could not watch " + folder.string() + ": " + ec.message());
  if (std::filesystem::is_directory(watch->target_, ec)) {
    // A refused watch on the target itself fails the start, while one on a folder further down is
    // passed over and leaves just that folder unwatched. Files already present are not reported on
    // this path.
    if (auto root = watch->watch_->add(watch->target_, kMask); !root) {
      return std::unexpected("could not watch " + folder.string() + ": " + errno_text(root.error()));
    }
    watch->arrived_ = true;
    for (std::filesystem::recursive_directory_iterator it(watch->target_, std::filesystem::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      // Symbolic links to folders are left out, which keeps the watch inside the tree and out of
      // link cycles.
      if (it->is_directory(ec) && !it->is_symlink(ec)) (void)watch->watch_->add(it->path(), kMask);
    }
  } else if (auto placed = watch->approach(); !placed) {
    return std::unexpected("could not wait for " + folder.string() + ": " + errno_text(placed.error()));
  }
  try {
    // The thread starts last, when every field it reads is set. The raw pointer stays valid
    // because the destructor joins the thread before the object goes.
    watch->thread_ = std::thread([raw = watch.get()] { raw->run(); });
    tarn_core::name_thread(watch->thread_.native_handle(), "title-watch");
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("could not start a file watch: ") + e.what());
  }
  return watch;
}

FolderWatch::~FolderWatch() {
  // When `start` gave up early there is no thread, and `watch_` may still be null, so neither may
  // be touched. The stop has to precede the join, as `run` may be blocked waiting for events.
  if (thread_.joinable()) {
    watch_->stop();
    thread_.join();
  }
}

// A folder made while watching: watched too, and the files already in it
// (made before its watch was placed) are reported as created.
std::expected<void, int> FolderWatch::add_tree(const std::filesystem::path& folder, bool report_files) {
  // The watch comes before the listing. A file made between the two may be reported twice, but in
  // the reverse order it could be missed.
  if (auto added = watch_->add(folder, kMask); !added) return added;
  std::error_code ec;
  FolderEvent created{FolderEvent::Kind::Create, {}};
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      (void)add_tree(it->path(), report_files);
    } else if (report_files) {
      created.paths.push_back(it->path());
    }
  }
  // The files of one folder go out as a single event, after those of its subfolders, whose calls
  // have already reported their own.
  if (!created.paths.empty()) handler_(created);
  return {};
}

std::expected<void, int> FolderWatch::approach() {
  // Each pass looks again after placing a watch, so a folder made just
  // before the watch was in place is not missed.
  for (;;) {
    std::error_code ec;
    if (std::filesystem::is_directory(target_, ec)) {
      if (auto added = add_tree(target_, true); !added) return added;
      arrived_ = true;
      return {};
    }
    std::filesystem::path nearest = target_.parent_path();
    while (!std::filesystem::is_directory(nearest, ec) && nearest.has_relative_path()) nearest = nearest.parent_path();
    // For a target /a/b/c with only /a present, the first pass watches /a, and the second finds
    // the same folder and returns. Once /a/b appears, the next call moves on to it in the same
    // way.
    if (nearest == waiting_at_) return {};
    if (auto added = watch_->add(nearest, kParentMask); !added) return std::unexpected(added.error());
    waiting_at_ = nearest;
  }
}

void FolderWatch::run() {
  using Wait = tarn_core::watching::InotifyWatch::Wait;
  while (!watch_->stopped()) {
    const Wait waited = watch_->wait(std::nullopt, true);
    if (waited == Wait::Stopped) return;
    if (waited == Wait::Failed) {
      handler_(std::unexpected("the file watch stopped: " + errno_text(errno)));
      return;
    }
    const bool read = watch_->read([&](const tarn_core::watching::InotifyEvent& event) {
      // An overflow event belongs to no watch and carries no name, so it has to be tested before
      // unnamed events are dropped. It is reported and the watch goes on, unlike a failed wait or
      // read, which ends the thread.
      if (event.mask & IN_Q_OVERFLOW) {
        handler_(std::unexpected(std::string("the file watch lost events")));
        return;
      }
      if (!event.named) return;
      const bool new_folder = (event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO));
      if (!arrived_) {
        // Only a folder on the way to the target moves the watch on.
        if (!new_folder || !within(target_, event.path)) return;
        if (auto placed = approach(); !placed) {
          handler_(std::unexpected("could not wait for " + target_.string() + ": " + errno_text(placed.error())));
        }
        return;
      }
      // The parents' watches stay after the target appeared; what they see is not ours.
      if (!within(event.path, target_)) return;
      if (new_folder) {
        (void)add_tree(event.path, true);
        return;
      }
      FolderEvent::Kind kind = FolderEvent::Kind::Other;
      if (event.mask & IN_CREATE) kind = FolderEvent::Kind::Create;
      // A file renamed into place counts as modified, so a writer that replaces a file by renaming
      // a finished copy over it is noticed too.
      if (event.mask & (IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE)) kind = FolderEvent::Kind::Modify;
      handler_(FolderEvent{kind, {event.path}});
    });
    if (!read) {
      handler_(std::unexpected("the file watch stopped: " + errno_text(errno)));
      return;
    }
  }
}

}  // namespace tarn::agents
