#pragma once
// The async runtime: a worker pool for command bodies and a separate pool for
// blocking work. Asio stays inside runtime.cpp.

#include <cstddef>
#include <functional>
#include <memory>

namespace tarn {

class Runtime {
 public:
  struct Options {
    std::size_t workers = 4;
    std::size_t blocking_threads = 16;
  };

  Runtime();
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  /// Runs `task` on an async worker.
  void spawn(std::move_only_function<void()> task);

  /// Runs `job` on the blocking pool. A job still queued when the runtime
  /// stops is destroyed without running.
  void spawn_blocking(std::move_only_function<void()> job);

  /// Stops both pools: queued work is dropped, running work finishes.
  void stop();

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace tarn
