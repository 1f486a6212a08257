// Worktree listing and linked-folder scans, each next to the raw program
// doing the same work (`git worktree list --porcelain`, `find -type d`).

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench_folder.hpp"
#include "core/git.hpp"
#include "core/process.hpp"
#include "persistence/app_database.hpp"
#include "workspace/linked_scan.hpp"
#include "workspace/project_commands.hpp"
#include "workspace/worktree_commands.hpp"

namespace {

namespace fs = std::filesystem;
namespace wc = tarn::workspace::workspace_commands;

// Times worktree listing and linked-folder scanning through the workspace code, each paired with a
// plain command over the same data. The repository and the folder tree are each built once, on
// first use, and the benchmarks ask for them before their timing loops, so building them isn't
// measured. The git steps that build the repository go through this helper, which passes its own
// identity and default branch so that they don't hang on the user's settings, and aborts on
// failure so that nothing is timed on a half-built repository.
void git(const fs::path& dir, std::initializer_list<std::string_view> args) {
  tarn_core::git::GitCommand command(dir);
  command.args({"-c", "user.name=Bench", "-c", "user.email=bench@example.invalid", "-c", "init.defaultBranch=main"});
  command.args(args);
  if (!tarn_core::git::output_text(command)) std::abort();
}

struct Repository {
  fs::path repo = tarn_bench::bench_folder() / "app";
  std::shared_ptr<tarn::persistence::AppDatabase> db;
  std::unique_ptr<tarn::workspace::WorkspaceService> service;
  std::string id;

  Repository() {
    fs::create_directories(repo);
    git(repo, {"init", "--quiet"});
    std::ofstream(repo / "README.md") << "bench\n";
    git(repo, {"add", "README.md"});
    // The worktrees below each start a new branch from HEAD, which needs a commit to exist first.
    git(repo, {"commit", "--quiet", "-m", "first"});
    for (int i = 0; i < 50; ++i) {
      const std::string name = "wt-" + std::to_string(i);
      git(repo, {"worktree", "add", "--quiet", "-b", name, (tarn_bench::bench_folder() / "app-worktrees" / name).string()});
    }
    db = *tarn::persistence::open_app_database(tarn_bench::bench_folder() / "app.db");
    service = std::make_unique<tarn::workspace::WorkspaceService>(db);
    // The id returned here is what the listing benchmark passes back to the service, so the
    // repository must be added before any listing.
    id = wc::add_repo(*service, repo.string(), std::nullopt)->id;
  }
};

// One instance serves both listing benchmarks, so they see the same 50 worktrees.
Repository& repository() {
  static Repository instance;
  return instance;
}

// 20 x 100 x 10 leaf folders under 2,120 inner ones; every tenth second-level folder is a repository.
fs::path wide_tree() {
  static const fs::path root = [] {
    const fs::path top = tarn_bench::bench_folder() / "tree";
    for (int a = 0; a < 20; ++a) {
      for (int b = 0; b < 100; ++b) {
        const fs::path mid = top / ("a" + std::to_string(a)) / ("b" + std::to_string(b));
        // Repositories get a .git folder and no leaves: b0, b10 up to b90 under each top folder,
        // 20 x 10 = 200 in all. The other 90 get ten leaves each, 18,000 together.
        if (b % 10 == 0) {
          fs::create_directories(mid / ".git");
          continue;
        }
        for (int c = 0; c < 10; ++c) fs::create_directories(mid / ("c" + std::to_string(c)));
      }
    }
    return top;
  }();
  return root;
}

void BM_ListWorktrees50(benchmark::State& state) {
  auto& r = repository();
  for (auto _ : state) {
    auto listed = wc::list_worktrees(*r.service, r.id);
    // 51 is the 50 added worktrees plus the main one. A failed listing is caught first, so its
    // size is never read.
    if (!listed || listed->size() != 51) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ListWorktrees50)->Unit(benchmark::kMillisecond);

void BM_RawGitWorktreeList50(benchmark::State& state) {
  auto& r = repository();
  tarn_core::process::Command command;
  command.program = "git";
  command.args = {"worktree", "list", "--porcelain"};
  command.cwd = r.repo;
  for (auto _ : state) {
    auto out = tarn_core::process::run(command);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RawGitWorktreeList50)->Unit(benchmark::kMillisecond);

void BM_LinkedScan20000(benchmark::State& state) {
  const fs::path root = wide_tree();
  for (auto _ : state) {
    auto scan = tarn::workspace::linked_folders::scan_linked_directory(root.string());
    benchmark::DoNotOptimize(scan);
    // Overwritten on each pass, so the report shows the last scan's count.
    state.counters["projects"] = static_cast<double>(scan.projects.size());
  }
}
BENCHMARK(BM_LinkedScan20000)->Unit(benchmark::kMillisecond);

void BM_RawFind20000(benchmark::State& state) {
  tarn_core::process::Command command;
  command.program = "find";
  // Asking for the tree here builds it before the loop if no earlier benchmark has. find prints
  // every directory, the .git ones included.
  command.args = {wide_tree().string(), "-type", "d"};
  for (auto _ : state) {
    auto out = tarn_core::process::run(command);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RawFind20000)->Unit(benchmark::kMillisecond);

}  // namespace
