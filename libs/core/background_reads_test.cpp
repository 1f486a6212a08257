// Tarn's own reads of a repository run none of the programs the repository's
// config names: a file-system monitor and a post-index-change hook that
// would leave a line behind stay silent while the changes, counts, diffs,
// history, branch state, file listings and searches are read.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/changes/branch_sync.hpp"
#include "core/changes/change_list.hpp"
#include "core/changes/commit_history.hpp"
#include "core/changes/file_diff.hpp"
#include "core/changes/turn_changes.hpp"
#include "core/files/directory_listing.hpp"
#include "core/files/file_search.hpp"
#include "core/files/ignore_rules.hpp"
#include "core/pull_request/pull_request_create.hpp"
#include "core/test_repos.hpp"
#include "core/worktree_manager.hpp"
#include "support/temp_env.hpp"

namespace tarn_core {
namespace {

namespace fs = std::filesystem;
using test_repos::git;
using test_repos::write;

void write_program(const fs::path& file, const std::string& name, const fs::path& log) {
  write(file, "#!/bin/sh\necho " + name + " >> '" + log.string() + "'\nexit 1\n");
  ::chmod(file.c_str(), 0755);
}

// A clone with every kind of change, whose config names a monitor program
// and a hooks folder once the setup is done.
struct ArmedRepo {
  fs::path root = test_support::make_temp_dir("armed");
  fs::path repo = root / "work";
  fs::path ran = root / "ran";

  ArmedRepo() {
    test_repos::make_repo(repo);
    test_repos::identify(repo);
    test_repos::add_bare_origin(repo, root / "origin.git");
    git(repo, {"branch", "--quiet", "--set-upstream-to=origin/main"});
    test_repos::commit_file(repo, "a.txt", "a\n");
    test_repos::commit_file(repo, "b.txt", "b\n");
    write(repo / ".gitignore", "*.log\n");
    write(repo / "a.txt", "a\nmore\n");
    write(repo / "b.txt", "b\nstaged\n");
    git(repo, {"add", "b.txt"});
    write(repo / "new.txt", "placeholder\n");
    git(repo, {"add", "-N", "new.txt"});
    write(repo / "loose.txt", "untracked\n");
    write(repo / "skip.log", "ignored\n");

    write_program(root / "monitor", "fsmonitor", ran);
    write_program(root / "hooks" / "post-index-change", "post-index-change", ran);
    git(repo, {"config", "core.fsmonitor", (root / "monitor").string()});
    git(repo, {"config", "core.hooksPath", (root / "hooks").string()});
  }

  // What ran since the last call.
  std::string runs() {
    const auto text = test_support::read_file(ran);
    fs::remove(ran);
    return text;
  }
};

TEST(BackgroundReads, RunNoneOfTheRepositorysPrograms) {
  ArmedRepo r;
  const fs::path& repo = r.repo;
  const std::string head = git(repo, {"rev-parse", "HEAD"});
  ASSERT_EQ(r.runs(), "");

  auto changes = changes::read_worktree_changes(repo);
  ASSERT_TRUE(changes) << changes.error().message();
  ASSERT_EQ(changes->files.size(), 5u);  // .gitignore, a, b, new and loose
  EXPECT_TRUE(changes::git_status_porcelain(repo));
  EXPECT_TRUE(changes::read_branch_sync(repo));
  EXPECT_TRUE(changes::list_commits(repo, 10));
  EXPECT_TRUE(changes::list_commit_files(repo, head));
  EXPECT_TRUE(changes::last_commit_message(repo));
  for (const changes::DiffSource& source :
       {changes::DiffSource{changes::diff_source::Head{}}, changes::DiffSource{changes::diff_source::Staged{}},
        changes::DiffSource{changes::diff_source::Unstaged{}}, changes::DiffSource{changes::diff_source::Base{}}}) {
    auto diff = changes::read_file_diff(repo, "a.txt", std::nullopt, source);
    EXPECT_TRUE(diff) << diff.error().message();
  }
  EXPECT_TRUE(changes::read_file_diff(repo, "b.txt", std::nullopt, changes::diff_source::Commit{head}));
  auto snapshot = changes::worktree_snapshot(repo, {});
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(changes::end_turn_changes(repo, *snapshot, {}));
  EXPECT_TRUE(changes::changed_paths(repo, std::nullopt, head));

  auto found = files::search_files(repo, "", "txt", true, true);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 4u);
  EXPECT_TRUE(files::list_directory(repo, ""));
  EXPECT_EQ(files::ignored_paths(repo, {"skip.log", "a.txt"}).size(), 1u);
  EXPECT_TRUE(git::worktree_manager::worktree_list(repo));
  EXPECT_TRUE(git::worktree_manager::repo_refs(repo));
  EXPECT_TRUE(pull_request::pull_request_create::pull_request_form(repo));
  EXPECT_EQ(r.runs(), "");

  // The repository is armed: git's own status asks the monitor, and staging,
  // an action the user asks for, writes the index and runs the hook.
  git::GitCommand status(repo);
  status.args({"status", "--porcelain"});
  ASSERT_TRUE(git::run_command(status));
  EXPECT_NE(r.runs().find("fsmonitor"), std::string::npos);
  ASSERT_TRUE(changes::stage_path(repo, "loose.txt"));
  EXPECT_NE(r.runs().find("post-index-change"), std::string::npos);
}

}  // namespace
}  // namespace tarn_core
