#pragma once
// The worktree watch of a link channel: the shared worktree watcher on the
// checkout's root, its batches sent to the desktop as watchChanged events.

#include <cstdint>
#include <string>

#include "core/watching/worktree_watcher.hpp"
#include "server/channel_control.hpp"
#include "server/link.hpp"

namespace tarn_server::watch {

/// Batches the watcher may have waiting for this thread.
inline constexpr std::size_t kBatchQueueLimit = 64;

/// The text of a watch that could not start, as the desktop shows it.
std::string start_failure_text(const tarn_core::watching::WatchStartError& error);

/// The watch's control thread: inspects `path` as a checkout root, watches
/// it, and sends each batch until the control queue closes or a send fails;
/// a start that fails sends one watchError. Nothing is sent at the end.
void worktree_watcher_thread(ControlReceiver controls, std::string path, Link& link, std::uint32_t channel,
                             std::size_t budget = tarn_core::watching::kWatchBudget);

}  // namespace tarn_server::watch
