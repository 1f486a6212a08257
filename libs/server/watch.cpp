#include "server/watch.hpp"

#include <cerrno>
#include <chrono>

#include "core/json.hpp"
#include "remote_wire/bounded_channel.hpp"
#include "server/checkout_inspect.hpp"
#include "server/state_folder.hpp"

namespace tarn_server::watch {

namespace fs = std::filesystem;
namespace wire = remote_wire;
namespace watching = tarn_core::watching;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::milliseconds kBatchWait{100};

}  // namespace

std::string start_failure_text(const watching::WatchStartError& error) {
  if (error.kind == watching::WatchStartError::Kind::TooManyFolders) return "the worktree has too many folders to watch";
  std::string cause;
  if (error.code == ENOSPC) {
    cause = "OS file watch limit reached.";
  } else if (error.code == ENOENT) {
    cause = "No path was found.";
  } else if (error.code != 0) {
    cause = os_error_text(error.code);
  } else {
    cause = error.message;
  }
  if (error.folder) cause += " about [" + tarn_core::json::write(tarn_core::json::Value(error.folder->string())) + "]";
  return "the system refused the watch: " + cause;
}

void worktree_watcher_thread(ControlReceiver controls, std::string path, Link& link, std::uint32_t channel,
                             std::size_t budget) {
  auto checkout = checkout::absolute_remote_path(path);
  if (!checkout) {
    (void)send_event(link, channel, wire::event::WatchError{checkout.error().message()});
    return;
  }
  // The watcher's thread waits while this thread has 64 batches to send.
  auto [batches, pending] = wire::make_channel<watching::WorktreeChanged>(kBatchQueueLimit);
  auto deliver = [batches = std::move(batches)](watching::WorktreeChanged batch) mutable {
    (void)batches.send(std::move(batch));
  };
  auto watcher = watching::WorktreeWatcher::start(fs::path(checkout->path), checkout->path, std::move(deliver), budget);
  if (!watcher) {
    (void)send_event(link, channel, wire::event::WatchError{start_failure_text(watcher.error())});
    return;
  }
  while (true) {
    const auto control = controls.receive_until(Clock::now());
    if (control.status == wire::ReceiveStatus::Closed) break;
    const auto batch = pending.receive_until(Clock::now() + kBatchWait);
    if (batch.status == wire::ReceiveStatus::Closed) break;
    if (batch.status == wire::ReceiveStatus::Timeout) continue;
    if (!send_event(link, channel,
                    wire::event::WatchChanged{std::move(batch.item->directories), batch.item->everything,
                                              batch.item->git})) {
      break;
    }
  }
  // A watcher blocked on a full queue is let go first, then stopped.
  pending.close();
  watcher->reset();
}

}  // namespace tarn_server::watch
