#include "agents/folder_watch.hpp"
#include "core/thread_name.hpp"

#include <pthread.h>
#include <sys/inotify.h>

#include <cerrno>
#include <system_error>

namespace tarn::agents {
namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_ONLYDIR;

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

}  // namespace

std::expected<std::unique_ptr<FolderWatch>, std::string> FolderWatch::start(const std::filesystem::path& folder,
                                                                            Handler handler) {
  std::unique_ptr<FolderWatch> watch(new FolderWatch());
  watch->handler_ = std::move(handler);
  auto opened = tarn_core::watching::InotifyWatch::open();
  if (!opened) return std::unexpected("could not start a file watch: " + opened.error());
  watch->watch_ = std::move(*opened);
  if (auto root = watch->watch_->add(folder, kMask); !root) {
    return std::unexpected("could not watch " + folder.string() + ": " + errno_text(root.error()));
  }
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) (void)watch->watch_->add(it->path(), kMask);
  }
  try {
    watch->thread_ = std::thread([raw = watch.get()] { raw->run(); });
    tarn_core::name_thread(watch->thread_.native_handle(), "title-watch");
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("could not start a file watch: ") + e.what());
  }
  return watch;
}

FolderWatch::~FolderWatch() {
  if (thread_.joinable()) {
    watch_->stop();
    thread_.join();
  }
}

// A folder made while watching: watched too, and the files already in it
// (made before its watch was placed) are reported as created.
void FolderWatch::add_tree(const std::filesystem::path& folder, bool report_files) {
  if (!watch_->add(folder, kMask)) return;
  std::error_code ec;
  FolderEvent created{FolderEvent::Kind::Create, {}};
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      add_tree(it->path(), report_files);
    } else if (report_files) {
      created.paths.push_back(it->path());
    }
  }
  if (!created.paths.empty()) handler_(created);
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
      if (event.mask & IN_Q_OVERFLOW) {
        handler_(std::unexpected(std::string("the file watch lost events")));
        return;
      }
      if (!event.named) return;
      if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
        add_tree(event.path, true);
        return;
      }
      FolderEvent::Kind kind = FolderEvent::Kind::Other;
      if (event.mask & IN_CREATE) kind = FolderEvent::Kind::Create;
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
