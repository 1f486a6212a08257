// Tarn's git runs no program that a repository below the project names (a
// submodule's, or one that is a repository of its own) and asks no
// file-system monitor, whatever it does: reading the changes, discarding,
// staging, committing, landing a worker, making a worktree, fetching,
// pulling and pushing. The project's own hooks and filters still run where
// the person asks for the action.

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/changes/branch_sync.hpp"
#include "core/changes/change_list.hpp"
#include "core/changes/commit_history.hpp"
#include "core/changes/file_diff.hpp"
#include "core/changes/worker_merge.hpp"
#include "core/planted_repos_for_tests.hpp"
#include "core/worktree_manager.hpp"

namespace tarn_core {
namespace {

namespace fs = std::filesystem;
using test_repos::PlantedProject;

using Done = std::expected<void, std::string>;

template <typename T, typename E>
Done done(const std::expected<T, E>& result) {
  if (result) return {};
  return std::unexpected(result.error().message());
}

// The lines of `ran` that are not the project's own hooks and filters.
std::string not_own(const std::string& ran) {
  std::string out;
  for (std::size_t start = 0; start < ran.size();) {
    const std::size_t end = std::min(ran.find('\n', start), ran.size());
    const std::string_view line = std::string_view(ran).substr(start, end - start);
    if (!line.starts_with("own ") || line == "own fsmonitor") (out += line) += '\n';
    start = end + 1;
  }
  return out;
}

struct Step {
  std::string_view name;
  std::function<Done(PlantedProject&)> run;
  std::string_view own;  // one of the project's own programs that runs; none may for ""
};

TEST(TarnsGit, RunsNoProgramOfARepositoryBelowTheProject) {
  PlantedProject p;
  const Step steps[] = {
      {"reading the changes",
       [](PlantedProject& p) -> Done {
         auto changes = changes::read_worktree_changes(p.project);
         if (!changes) return done(changes);
         if (changes->files.size() != 2) return std::unexpected("a.own and tools/other/ should be listed");
         if (auto diff = changes::read_file_diff(p.project, "a.own", std::nullopt, changes::diff_source::Unstaged{});
             !diff) {
           return done(diff);
         }
         if (auto sync = changes::read_branch_sync(p.project); !sync) return done(sync);
         return done(changes::list_commits(p.project, 10));
       },
       ""},
      {"discarding a change",
       [](PlantedProject& p) -> Done {
         auto discarded = changes::discard_paths(p.project, {"a.own"});
         test_repos::write(p.project / "a.own", "a\nchanged again\n");
         return done(discarded);
       },
       "own smudge"},
      {"staging",
       [](PlantedProject& p) { return done(changes::stage_paths(p.project, {"a.own", "vendor/lib", "tools/other"})); },
       "own clean"},
      {"committing",
       [](PlantedProject& p) {
         return done(changes::commit_changes(p.project, "planted", "", changes::AmendMode::None));
       },
       "own pre-commit"},
      {"landing a worker",
       [](PlantedProject& p) { return done(changes::merge_worker_into_team(p.worker, p.project)); }, "own post-merge"},
      {"making a worktree",
       [](PlantedProject& p) {
         return done(git::worktree_manager::add_worktree(p.project, "fresh", p.root / "fresh", "main"));
       },
       "own post-checkout"},
      {"fetching", [](PlantedProject& p) { return done(changes::fetch_remote(p.project)); },
       "own reference-transaction"},
      {"pulling", [](PlantedProject& p) { return done(changes::pull_branch(p.project, changes::PullKind::Rebase)); },
       "own post-rewrite"},
      {"pushing", [](PlantedProject& p) { return done(changes::push_branch(p.project)); }, "own pre-push"},
  };
  for (const Step& step : steps) {
    const Done ran_through = step.run(p);
    EXPECT_TRUE(ran_through) << step.name << ": " << ran_through.error();
    const std::string ran = p.runs();
    EXPECT_EQ(not_own(ran), "") << step.name;
    if (step.own.empty()) {
      EXPECT_EQ(ran, "") << step.name;
    } else {
      EXPECT_NE(ran.find(step.own), std::string::npos) << step.name << " ran: " << ran;
    }
  }
}

}  // namespace
}  // namespace tarn_core
