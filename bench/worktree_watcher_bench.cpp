// The worktree watcher on a repository with 4,000 folders: what starting it
// costs, and the time and the watcher thread's CPU from a burst of 1,000
// file writes to its worktree-changed. A burst closes 250 ms after its last
// notification, so that is the least time from the last write to its record.
// Time: from the first write to the last record of the burst. Floors: start
// under 1 s; the last write to its record under 1.25 s (a quiet gap and at
// most one more second of batching); watcher CPU per burst under 100 ms.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/git.hpp"
#include "core/watching/worktree_watcher.hpp"

namespace {

namespace fs = std::filesystem;
namespace watching = tarn_core::watching;

constexpr int kFolders = 3937;  // with their 62 parents and the root: 4,000 watches
constexpr int kWrites = 1000;

fs::path* bench_root = nullptr;

const fs::path& repository() {
  static const fs::path* repo = [] {
    std::string pattern = (fs::temp_directory_path() / "tarn-watch-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    bench_root = new fs::path(pattern);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(*bench_root, ec);
    });
    auto* made = new fs::path(*bench_root / "repo");
    // 62 top folders of 64 each (the last one fewer), as a source tree spreads them.
    for (int i = 0; i < kFolders; ++i) fs::create_directories(*made / ("t" + std::to_string(i / 64)) / ("d" + std::to_string(i)));
    tarn_core::git::GitCommand init(*made);
    init.args({"init", "--quiet"});
    if (!tarn_core::git::run_command(init)) std::abort();
    return made;
  }();
  return *repo;
}

fs::path folder_of(int i) { return repository() / ("t" + std::to_string(i / 64)) / ("d" + std::to_string(i)); }

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Delivered {
  std::mutex mutex;
  std::condition_variable changed;
  int records = 0;
  double watcher_cpu = 0;  // the watcher thread's CPU time when it last delivered
  std::chrono::steady_clock::time_point at;  // when it last delivered
};

void BM_WatcherStart(benchmark::State& state) {
  const auto& repo = repository();
  for (auto _ : state) {
    auto watcher = watching::WorktreeWatcher::start(repo, "w", [](watching::WorktreeChanged) {});
    if (!watcher) {
      state.SkipWithError(watcher.error().message.c_str());
      return;
    }
    state.counters["watches"] = static_cast<double>((*watcher)->watched_count());
  }
}
BENCHMARK(BM_WatcherStart)->Unit(benchmark::kMillisecond)->Iterations(3);

// Arg: the number of folders the 1,000 writes are spread over (100 are
// listed; 1,000 ask for everything).
void BM_BurstToRecord(benchmark::State& state) {
  const auto& repo = repository();
  const int spread = static_cast<int>(state.range(0));
  Delivered delivered;
  auto watcher = watching::WorktreeWatcher::start(repo, "w", [&](watching::WorktreeChanged) {
    std::lock_guard lock(delivered.mutex);
    ++delivered.records;
    delivered.watcher_cpu = thread_cpu_seconds();
    delivered.at = std::chrono::steady_clock::now();
    delivered.changed.notify_all();
  });
  if (!watcher) {
    state.SkipWithError(watcher.error().message.c_str());
    return;
  }
  double cpu_total = 0;
  double write_seconds = 0;
  double settle_seconds = 0;
  int records_total = 0;
  int round = 0;
  double last_cpu = 0;
  for (auto _ : state) {
    int before = 0;
    {
      std::lock_guard lock(delivered.mutex);
      before = delivered.records;
    }
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kWrites; ++i) {
      std::ofstream(folder_of((i * 37) % spread * (kFolders / spread)) / ("f" + std::to_string(i) + ".txt"))
          << "round " << round << "\n";
    }
    const auto written = std::chrono::steady_clock::now();
    write_seconds += std::chrono::duration<double>(written - started).count();
    std::unique_lock lock(delivered.mutex);
    // The burst is over once a record came and nothing more follows within the quiet gap.
    delivered.changed.wait(lock, [&] { return delivered.records > before; });
    while (delivered.changed.wait_for(lock, std::chrono::milliseconds(400)) != std::cv_status::timeout) {
    }
    state.SetIterationTime(std::chrono::duration<double>(delivered.at - started).count());
    settle_seconds += std::chrono::duration<double>(delivered.at - written).count();
    records_total += delivered.records - before;
    cpu_total += delivered.watcher_cpu - last_cpu;
    last_cpu = delivered.watcher_cpu;
    ++round;
  }
  // The first round's CPU includes the thread's start-up, which is small.
  state.counters["records_per_burst"] = benchmark::Counter(records_total, benchmark::Counter::kAvgIterations);
  state.counters["writes_ms"] = benchmark::Counter(write_seconds * 1000, benchmark::Counter::kAvgIterations);
  state.counters["last_write_to_record_ms"] =
      benchmark::Counter(settle_seconds * 1000, benchmark::Counter::kAvgIterations);
  state.counters["watcher_cpu_ms"] = benchmark::Counter(cpu_total * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BurstToRecord)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace
