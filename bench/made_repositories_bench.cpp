// Disarming what an isolated command made, on a project of 100,000 files in
// 10,000 folders: a source tree of 1,000 folders and a node_modules of 900
// packages, each with packages of its own two levels down (seven folders
// deep). One call when nothing changed, and one when a command planted a
// repository deep in node_modules. The walk runs once per task command;
// floor: one call under 100 ms with the tree in the page cache.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_folder.hpp"
#include "bots/isolation/made_repositories.hpp"

namespace {

namespace fs = std::filesystem;
namespace isolation = tarn::bots::isolation;

void empty_files(const fs::path& dir, int count, const char* stem) {
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    const std::string name = (dir / (std::string(stem) + std::to_string(i) + ".js")).string();
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    ::close(fd);
  }
}

const fs::path& project() {
  static const fs::path made = [] {
    const fs::path top = tarn_bench::bench_folder() / "project";
    fs::create_directories(top / ".git" / "objects");
    for (int m = 0; m < 100; ++m) {
      const fs::path module = top / "src" / ("module" + std::to_string(m));
      empty_files(module, 28, "index");
      for (int s = 0; s < 9; ++s) empty_files(module / ("part" + std::to_string(s)), 28, "file");
    }
    for (int p = 0; p < 900; ++p) {
      const fs::path package = top / "node_modules" / ("package-" + std::to_string(p));
      empty_files(package, 4, "main");
      empty_files(package / "lib", 16, "lib");
      empty_files(package / "lib" / "util", 16, "util");
      empty_files(package / "dist", 16, "dist");
      const fs::path inner = package / "node_modules" / "inner";
      empty_files(inner, 4, "main");
      empty_files(inner / "lib", 12, "lib");
      const fs::path deepest = inner / "node_modules" / "deepest";
      empty_files(deepest, 4, "main");
      empty_files(deepest / "lib", 8, "lib");
    }
    return top;
  }();
  return made;
}

void BM_NothingChanged(benchmark::State& state) {
  const fs::path& top = project();
  const isolation::FileTime since = isolation::file_time_now();
  for (auto _ : state) {
    auto found = isolation::disarm_made_repositories(top, since);
    if (!found.empty()) state.SkipWithError("something was found in an unchanged project");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_NothingChanged)->Unit(benchmark::kMillisecond);

void BM_OneRepositoryPlanted(benchmark::State& state) {
  const fs::path& top = project();
  const fs::path folder = top / "node_modules" / "package-450" / "node_modules" / "inner";
  const isolation::FileTime since = isolation::file_time_now();
  for (auto _ : state) {
    state.PauseTiming();
    fs::create_directories(folder / ".git" / "objects");
    fs::create_directories(folder / ".git" / "refs" / "heads");
    empty_files(folder / ".git", 1, "config");
    fs::rename(folder / ".git" / "config0.js", folder / ".git" / "config");
    empty_files(folder / ".git", 1, "HEAD");
    fs::rename(folder / ".git" / "HEAD0.js", folder / ".git" / "HEAD");
    state.ResumeTiming();
    auto found = isolation::disarm_made_repositories(top, since);
    state.PauseTiming();
    if (found.size() != 1 || !found.front().error.empty()) state.SkipWithError("the planted repository was missed");
    fs::remove_all(folder / ".git.disarmed");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OneRepositoryPlanted)->Unit(benchmark::kMillisecond);

}  // namespace
