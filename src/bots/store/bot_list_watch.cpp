/*
 * Turns inotify events under the bots folder into one call of `changed_` for each bot id in a
 * settled burst. `start` places the watches on the caller's thread and starts the worker last, so
 * the worker finds every member set and `pending_` needs no lock. From then on `run` waits and
 * reads, `handle` sorts each event by how deep its path lies, and `watch_bot` follows folders that
 * appear. `pending_` is a set, so many events for one bot make one report.
 */
#include "bots/store/bot_list_watch.hpp"

#include <sys/inotify.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <utility>

#include "bots/store/bot_folder.hpp"
#include "core/log.hpp"
#include "core/thread_name.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
using tarn_core::watching::InotifyWatch;

constexpr std::string_view kWatchLogTarget = "tarn_ide_lib::bots::bot_list_watch";
// A bot is made in a few steps (its folder, its instructions, its profile): they are told as one.
constexpr auto kSettle = std::chrono::milliseconds(100);
// `IN_ONLYDIR` makes the add fail when the path is not a directory. The two `SELF` events tell
// that the root itself went away.
constexpr std::uint32_t kRootMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A profile written in place ends with `IN_CLOSE_WRITE`, one renamed into place with
// `IN_MOVED_TO`. Plain creation is left out, as the file may still be empty then.
constexpr std::uint32_t kBotMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR;
constexpr std::uint32_t kParentMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;
constexpr std::string_view kProfileFile = "bot.json";

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

}  // namespace

std::expected<std::unique_ptr<BotListWatch>, std::string> BotListWatch::start(const fs::path& root, Changed changed) {
  std::unique_ptr<BotListWatch> watch(new BotListWatch());
  watch->changed_ = std::move(changed);
  watch->root_ = root.lexically_normal();
  auto opened = InotifyWatch::open();
  if (!opened) return std::unexpected("could not watch the bots folder: " + opened.error());
  watch->watch_ = std::move(*opened);
  if (watch->watch_root()) {
    watch->pending_.clear();  // the bots there now are what the page reads first
  } else {
    // No bot was made yet: the folder is waited for, and looked for again once
    // that watch is in place, so one made meanwhile is not missed.
    if (auto parent = watch->watch_->add(watch->root_.parent_path(), kParentMask); !parent) {
      return std::unexpected("could not watch the bots folder: " + errno_text(parent.error()));
    }
    (void)watch->watch_root();
  }
  try {
    watch->thread_ = std::thread([raw = watch.get()] { raw->run(); });
    tarn_core::name_thread(watch->thread_.native_handle(), "bot-list-watch");
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("could not watch the bots folder: ") + e.what());
  }
  return watch;
}

BotListWatch::~BotListWatch() {
  // A `start` that failed early has no thread and perhaps no `watch_`, so both are used only
  // behind this test. The stop comes before the join, which would otherwise wait on a sleeping
  // worker.
  if (thread_.joinable()) {
    watch_->stop();
    thread_.join();
  }
}

bool BotListWatch::watch_root() {
  // The watch goes in before the listing: a bot made in between is found by one or both, and the
  // set absorbs the repeat.
  if (!watch_->add(root_, kRootMask)) return false;
  watching_root_ = true;
  std::error_code ec;
  for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (valid_folder_id(name) && it->is_directory(ec) && !it->is_symlink(ec)) watch_bot(name);
  }
  return true;
}

void BotListWatch::watch_bot(const std::string& bot) {
  (void)watch_->add(root_ / bot, kBotMask);
  // A folder is a bot once it holds bot.json: one written before this watch was in place is told now.
  std::error_code ec;
  if (fs::exists(root_ / bot / kProfileFile, ec)) pending_.insert(bot);
}

void BotListWatch::handle(const tarn_core::watching::InotifyEvent& event) {
  if (event.mask & IN_Q_OVERFLOW) {
    // Lost notifications: every bot may have changed.
    if (watching_root_) (void)watch_root();
    return;
  }
  if (!event.named) {
    if (event.path == root_ && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
      // Cleared first, because `handle` looks for a new root in parent events only while this is
      // false.
      watching_root_ = false;
      (void)watch_->add(root_.parent_path(), kParentMask);
      (void)watch_root();
    }
    return;
  }
  const fs::path folder = event.path.parent_path();
  const std::string name = event.path.filename().string();
  const bool folder_entry = (event.mask & IN_ISDIR) != 0;
  // With root `/d/bots`, `/d/bots` itself lands here, `/d/bots/ana` in the second branch and
  // `/d/bots/ana/bot.json` in the third.
  if (folder == root_.parent_path()) {
    if (!watching_root_ && folder_entry && event.path == root_) (void)watch_root();
  } else if (folder == root_) {
    if (!folder_entry || !valid_folder_id(name)) return;
    if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
      watch_bot(name);
    } else {
      pending_.insert(name);  // gone, or moved away
    }
  } else if (folder.parent_path() == root_ && name == kProfileFile) {
    pending_.insert(folder.filename().string());
  }
}

void BotListWatch::run() {
  while (!watch_->stopped()) {
    // With nothing pending the wait has no limit. Otherwise each event starts a new 100 ms: events
    // at 0, 60 and 120 ms are reported near 220 ms.
    const auto limit = pending_.empty() ? std::nullopt : std::optional<std::chrono::milliseconds>(kSettle);
    const InotifyWatch::Wait waited = watch_->wait(limit, true);
    if (waited == InotifyWatch::Wait::Stopped) return;
    if (waited == InotifyWatch::Wait::Failed) {
      tarn_core::log::warn(kWatchLogTarget, "the bots folder watch stopped: {}", errno_text(errno));
      return;
    }
    if (waited == InotifyWatch::Wait::TimedOut) {
      for (const std::string& bot : std::exchange(pending_, {})) changed_(bot);
      continue;
    }
    if (!watch_->read([this](const tarn_core::watching::InotifyEvent& event) { handle(event); })) {
      tarn_core::log::warn(kWatchLogTarget, "the bots folder watch stopped: {}", errno_text(errno));
      return;
    }
  }
}

}  // namespace tarn::bots
