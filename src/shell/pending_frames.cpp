#include "shell/pending_frames.hpp"

namespace tarn::shell {

bool PendingFrames::put(browser::PageFrame frame) {
  browser::PageFrame replaced;  // freed once the lock is let go
  {
    std::lock_guard hold(lock_);
    auto [slot, added] = frames_.try_emplace(frame.page);
    if (!added) {
      replaced = std::move(slot->second);
    }
    slot->second = std::move(frame);
  }
  return !scheduled_.exchange(true);
}

std::vector<browser::PageFrame> PendingFrames::take() {
  // First, so a frame that comes in while these are installed is not left behind.
  scheduled_.store(false);
  std::map<browser::PageNumber, browser::PageFrame> taken;
  {
    std::lock_guard hold(lock_);
    taken.swap(frames_);
  }
  std::vector<browser::PageFrame> out;
  out.reserve(taken.size());
  for (auto& [page, frame] : taken) {
    out.push_back(std::move(frame));
  }
  return out;
}

void PendingFrames::drop(browser::PageNumber page) {
  std::lock_guard hold(lock_);
  frames_.erase(page);
}

}  // namespace tarn::shell
