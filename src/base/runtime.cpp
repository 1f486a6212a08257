/*
 * Runs jobs on two separate Asio pools, so that blocking jobs cannot use up the workers. Both
 * spawn methods pass through post_move_only, and the destructor stops the pools before it joins
 * them.
 */
#include "base/runtime.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace tarn {

struct Runtime::Pools {
  explicit Pools(const Options& options) : workers(options.workers), blocking(options.blocking_threads) {}
  boost::asio::thread_pool workers;
  boost::asio::thread_pool blocking;
};

namespace {

// Asio wants copyable handlers; move-only jobs ride in a shared box.
template <typename Pool>
void post_move_only(Pool& pool, std::move_only_function<void()> job) {
  // Copies of the handler share the one job, which is destroyed with the last of them whether it
  // ran or not.
  auto box = std::make_shared<std::move_only_function<void()>>(std::move(job));
  boost::asio::post(pool, [box] { (*box)(); });
}

}  // namespace

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : pools_(std::make_unique<Pools>(options)) {}

// Without the stop, join would wait for all queued work; with it, only for the jobs already
// running.
Runtime::~Runtime() {
  stop();
  pools_->workers.join();
  pools_->blocking.join();
}

void Runtime::spawn(std::move_only_function<void()> task) { post_move_only(pools_->workers, std::move(task)); }

void Runtime::spawn_blocking(std::move_only_function<void()> job) {
  post_move_only(pools_->blocking, std::move(job));
}

void Runtime::stop() {
  pools_->workers.stop();
  pools_->blocking.stop();
}

}  // namespace tarn
