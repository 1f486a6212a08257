// The change list of a repository with 100,000 files and 1,000 changed, next
// to `git status --porcelain=v2` on the same repository: read again as the
// Changes panel does on every change, read from nothing, and the first list
// a new watch of the worktree answers. Floor: the watch's first list within
// 1.3 times `git status`.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench_folder.hpp"
#include "core/changes/change_list.hpp"
#include "core/changes/count_cache.hpp"
#include "core/git.hpp"
#include "core/process.hpp"
#include "changes/watch_state.hpp"
#include "persistence/app_database.hpp"
#include "workspace/project_commands.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 100000;
constexpr int kPerFolder = 100;

void git(const fs::path& dir, std::initializer_list<std::string_view> args) {
  tarn_core::git::GitCommand command(dir);
  // No automatic gc: after the commit of 100,000 loose objects git would pack
  // them in the background, beside the timed runs and the clean-up.
  command.args({"-c", "user.name=Bench", "-c", "user.email=bench@example.invalid", "-c", "init.defaultBranch=main",
                "-c", "commit.gpgsign=false", "-c", "gc.auto=0", "-c", "maintenance.auto=false"});
  command.args(args);
  if (!tarn_core::git::output_text(command)) std::abort();
}

fs::path file_of(const fs::path& repo, int i) {
  return repo / ("d" + std::to_string(i / kPerFolder)) / ("f" + std::to_string(i) + ".txt");
}

// Built once: 100,000 committed files, then 500 edited, 300 edited and
// staged and 200 new untracked ones.
const fs::path& repository() {
  static const fs::path* repo = [] {
    auto* made = new fs::path(tarn_bench::bench_folder() / "repo");
    fs::create_directories(*made);
    git(*made, {"init", "--quiet"});
    for (int i = 0; i < kFiles; ++i) {
      if (i % kPerFolder == 0) fs::create_directories(file_of(*made, i).parent_path());
      std::ofstream(file_of(*made, i)) << "line one of " << i << "\nline two\n";
    }
    git(*made, {"add", "-A"});
    git(*made, {"commit", "--quiet", "-m", "files"});
    for (int i = 0; i < 800; ++i) std::ofstream(file_of(*made, i * 97), std::ios::app) << "more\n";
    tarn_core::git::GitCommand stage(*made);
    stage.args({"add", "--"});
    for (int i = 500; i < 800; ++i) stage.arg(file_of(*made, i * 97).lexically_relative(*made).string());
    if (!tarn_core::git::run_command(stage)) std::abort();
    fs::create_directories(*made / "new");
    for (int i = 0; i < 200; ++i) std::ofstream(*made / "new" / ("n" + std::to_string(i))) << "x\n";
    return made;
  }();
  return *repo;
}

void BM_ChangeList(benchmark::State& state) {
  const auto& repo = repository();
  for (auto _ : state) {
    auto files = tarn_core::changes::list_changes(repo);
    if (!files || files->size() != 1000) state.SkipWithError("unexpected change list");
    benchmark::DoNotOptimize(files);
  }
}

// Every read from nothing: no line counts kept from an earlier read.
void BM_ChangeListFirstRead(benchmark::State& state) {
  const auto& repo = repository();
  for (auto _ : state) {
    tarn_core::changes::CountCache::shared().clear();
    auto files = tarn_core::changes::list_changes(repo);
    if (!files || files->size() != 1000) state.SkipWithError("unexpected change list");
    benchmark::DoNotOptimize(files);
  }
}

void BM_GitStatusPorcelainV2(benchmark::State& state) {
  const auto& repo = repository();
  tarn_core::process::Command command{.program = "git", .args = {"status", "--porcelain=v2"}, .cwd = repo};
  for (auto _ : state) {
    auto out = tarn_core::process::run(command);
    if (!out || !out->success()) state.SkipWithError("git status failed");
    benchmark::DoNotOptimize(out);
  }
}

struct NoEvents : tarn::EventSink {
  std::expected<void, std::string> emit(std::string_view, std::string) override { return {}; }
};
struct NoChannels : tarn::ChannelSink {
  bool send(std::uint32_t, std::span<const std::uint8_t>) override { return false; }
};

// What the window does when the worktree is shown: `watch_worktree` answers
// the first version, with no line counts kept from an earlier read. The watch
// and its folder walk are ended outside the timing.
void BM_WatchFirstList(benchmark::State& state) {
  const auto& repo = repository();
  NoEvents events;
  NoChannels channels;
  tarn::StateRegistry registry;
  tarn::Runtime runtime;
  tarn::AppHandle app{registry, runtime, events, channels};
  auto db = tarn::persistence::open_app_database(tarn_bench::bench_folder() / "app.db");
  if (!db) std::abort();
  tarn::workspace::WorkspaceService service(*db);
  if (!tarn::workspace::workspace_commands::add_repo(service, repo.string(), std::nullopt)) std::abort();
  for (auto _ : state) {
    state.PauseTiming();
    tarn_core::changes::CountCache::shared().clear();
    auto watch = std::make_unique<tarn::changes::WatchState>(app);
    state.ResumeTiming();
    auto first = watch->watch(service, repo.string());
    if (!first || !*first || (*first)->files.size() != 1000) state.SkipWithError("unexpected first list");
    state.PauseTiming();
    watch.reset();
    state.ResumeTiming();
  }
  app.gate->close();
}

BENCHMARK(BM_GitStatusPorcelainV2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChangeList)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChangeListFirstRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WatchFirstList)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
