// The bots list with 200 bots, next to its floor: reading the same 200
// bot.json files plainly, without parsing or sorting them. BM_ListBots also
// reports the floor's time and the list's ratio to it as counters.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench_folder.hpp"
#include "bots/store/bot_folder.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kBots = 200;

// The first call builds the folders and later calls return the same path. Both benchmarks call it
// before their loop, so creating the bots is never timed.
const fs::path& bots_root() {
  static const fs::path* root = [] {
    auto* made = new fs::path(tarn_bench::bench_folder() / "bots");
    for (int i = 0; i < kBots; ++i) {
      // 7919 is prime and doesn't divide 200, so each number from 0 to 199 appears once, out of
      // order: i = 0, 1, 2 give 0, 119, 38. A `kBots` that is a multiple of 7919 would repeat
      // names.
      const tarn::bots::NewBot form{"Bot " + std::to_string((i * 7919) % kBots), "sky", "claude", "m",
                                    "Help with the weekly report.", "ops"};
      if (!tarn::bots::create_bot_folder(*made, form)) std::abort();
    }
    return made;
  }();
  return *root;
}

// The floor: list the folder and read every bot.json into memory.
std::size_t read_bot_json_files(const fs::path& root) {
  std::size_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(root)) {
    std::ifstream in(entry.path() / "bot.json", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes += text.size();
  }
  // A file that can't be opened adds 0 bytes, so a zero total means that nothing at all was read.
  if (bytes == 0) std::abort();
  return bytes;
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_ListBots(benchmark::State& state) {
  const fs::path& root = bots_root();
  constexpr int kFloorRuns = 20;
  const auto floor_start = std::chrono::steady_clock::now();
  // Averaged over 20 runs ahead of the `state` loop, so the floor stays out of the time the
  // library reports for the list.
  for (int i = 0; i < kFloorRuns; ++i) benchmark::DoNotOptimize(read_bot_json_files(root));
  const double floor_ms = milliseconds_since(floor_start) / kFloorRuns;
  double list_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto bots = tarn::bots::list_bots(root);
    // Taken before the check below, so `list_ms` covers the listing alone. A failed or short list
    // aborts instead of passing for a fast one.
    list_ms += milliseconds_since(start);
    if (!bots || bots->size() != kBots) std::abort();
    benchmark::DoNotOptimize(bots);
  }
  // The sum becomes a mean per iteration, the same unit as `floor_ms`: 50 ms over 10 iterations is
  // 5, and against a floor of 4 the ratio is 1.25.
  list_ms /= static_cast<double>(state.iterations());
  state.counters["floor_ms"] = floor_ms;
  state.counters["ratio"] = list_ms / floor_ms;
}
BENCHMARK(BM_ListBots)->Unit(benchmark::kMillisecond);

void BM_ReadBotJsonFilesPlainly(benchmark::State& state) {
  const fs::path& root = bots_root();
  for (auto _ : state) benchmark::DoNotOptimize(read_bot_json_files(root));
}
BENCHMARK(BM_ReadBotJsonFilesPlainly)->Unit(benchmark::kMillisecond);

}  // namespace
