#pragma once
// Batches a session's output chunks for the UI: sparse output leaves at once;
// from the third chunk of a burst (each within 8 ms of the last flush) batches
// gather until 4 ms after that flush or 64 KiB.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tarn::terminal {

/// The reader-to-coalescer channel: bounded, so a slow UI holds the terminal back.
class ChunkQueue {
 public:
  explicit ChunkQueue(std::size_t capacity = 256) : capacity_(capacity) {}
  /// Blocks while full; false once the receiver has gone.
  bool push(std::string chunk);
  /// The sender is done; the receiver drains what is queued.
  void close();
  /// The receiver is gone; pushes fail from now on.
  void abandon();

  enum class Status { Chunk, Empty, Ended };
  /// Waits until `deadline` (none: forever) for a chunk.
  Status pop(std::string& chunk, std::optional<std::chrono::steady_clock::time_point> deadline);
  /// Takes a chunk only if one is already queued.
  Status try_pop(std::string& chunk);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> chunks_;
  std::size_t capacity_;
  bool closed_ = false;
  bool abandoned_ = false;
};

namespace output_coalescer {

inline constexpr std::size_t kBatchLimit = 65'536;
inline constexpr std::chrono::milliseconds kBurstGap{8};
inline constexpr std::chrono::milliseconds kBurstGather{4};

/// Runs until the queue ends, calling `flush` with each batch.
void run(ChunkQueue& queue, const std::function<void(std::string batch)>& flush);

}  // namespace output_coalescer
}  // namespace tarn::terminal
