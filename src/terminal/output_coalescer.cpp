#include "terminal/output_coalescer.hpp"

namespace tarn::terminal {

bool ChunkQueue::push(std::string chunk) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return chunks_.size() < capacity_ || abandoned_; });
  if (abandoned_) return false;
  chunks_.push_back(std::move(chunk));
  changed_.notify_all();
  return true;
}

void ChunkQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

void ChunkQueue::abandon() {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
  chunks_.clear();
  changed_.notify_all();
}

ChunkQueue::Status ChunkQueue::pop(std::string& chunk,
                                   std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  auto ready = [&] { return !chunks_.empty() || closed_; };
  if (deadline) {
    if (!changed_.wait_until(lock, *deadline, ready)) return Status::Empty;
  } else {
    changed_.wait(lock, ready);
  }
  if (chunks_.empty()) return Status::Ended;
  chunk = std::move(chunks_.front());
  chunks_.pop_front();
  changed_.notify_all();
  return Status::Chunk;
}

ChunkQueue::Status ChunkQueue::try_pop(std::string& chunk) {
  std::lock_guard lock(mutex_);
  if (chunks_.empty()) return closed_ ? Status::Ended : Status::Empty;
  chunk = std::move(chunks_.front());
  chunks_.pop_front();
  changed_.notify_all();
  return Status::Chunk;
}

namespace output_coalescer {

void run(ChunkQueue& queue, const std::function<void(std::string batch)>& flush) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> last_flush;
  int burst = 0;
  bool ended = false;
  while (!ended) {
    std::string batch;
    if (queue.pop(batch, std::nullopt) == ChunkQueue::Status::Ended) break;
    const auto now = Clock::now();
    burst = last_flush && now - *last_flush < kBurstGap ? burst + 1 : 0;
    std::string chunk;
    while (batch.size() < kBatchLimit) {
      ChunkQueue::Status got;
      if (burst >= 2) {
        const auto deadline = *last_flush + kBurstGather;
        got = Clock::now() < deadline ? queue.pop(chunk, deadline) : queue.try_pop(chunk);
      } else {
        got = queue.try_pop(chunk);
      }
      if (got == ChunkQueue::Status::Chunk) {
        batch += chunk;
        continue;
      }
      ended = got == ChunkQueue::Status::Ended;
      break;
    }
    flush(std::move(batch));
    last_flush = Clock::now();
  }
}

}  // namespace output_coalescer
}  // namespace tarn::terminal
