// Building the command and event catalogue, as the desktop start does once
// on its setup thread, and writing the UI's bindings from it.

#include <benchmark/benchmark.h>

#include "app/command_list.hpp"
#include "app/event_list.hpp"
#include "ipc/command_catalogue.hpp"
#include "ipc/ts_bindings.hpp"

namespace {

void BM_BuildCatalogue(benchmark::State& state) {
  for (auto _ : state) {
    tarn::ipc::Catalogue catalogue = tarn::ipc::build_catalogue(tarn::command_list(), tarn::event_list());
    benchmark::DoNotOptimize(catalogue);
  }
}
BENCHMARK(BM_BuildCatalogue)->Unit(benchmark::kMicrosecond);

void BM_WriteBindings(benchmark::State& state) {
  const tarn::ipc::Catalogue catalogue = tarn::ipc::build_catalogue(tarn::command_list(), tarn::event_list());
  for (auto _ : state) {
    auto text = tarn::ipc::write_ts_bindings(catalogue);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteBindings)->Unit(benchmark::kMicrosecond);

}  // namespace
