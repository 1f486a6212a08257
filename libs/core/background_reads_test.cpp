// Tarn's own reads of a repository run none of the programs the repository's
// config names: a file-system monitor, a post-index-change hook, content
// filters and a diff text converter that would leave a line behind stay
// silent while the changes, counts, diffs, history, branch state, file
// listings, searches and draft diffs are read.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/changes/branch_sync.hpp"
#include "core/changes/change_list.hpp"
#include "core/changes/commit_message_draft.hpp"
#include "core/changes/commit_history.hpp"
#include "core/changes/file_diff.hpp"
#include "core/changes/turn_changes.hpp"
#include "core/files/directory_listing.hpp"
#include "core/files/file_search.hpp"
#include "core/files/ignore_rules.hpp"
#include "core/process.hpp"
#include "core/pull_request/pull_request_create.hpp"
#include "core/pull_request/pull_request_draft.hpp"
#include "core/test_repos.hpp"
#include "core/worktree_manager.hpp"
#include "support/fake_programs.hpp"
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

// A filter or text converter that notes its run and passes the bytes through.
void write_pass_through(const fs::path& file, const fs::path& log) {
  write(file, "#!/bin/sh\necho \"$1\" >> '" + log.string() + "'\nexec cat\n");
  ::chmod(file.c_str(), 0755);
}

// A clone with every kind of change, whose config names a monitor program,
// a hooks folder, content filters (one required, one whose name holds "=")
// and a diff text converter once the setup is done.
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
    test_repos::commit_file(repo, "same.md", "unchanged\n");
    test_repos::commit_file(repo, "data.dat", "unchanged\n");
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

    write_pass_through(root / "filter", ran);
    write(repo / ".git" / "info" / "attributes",
          "*.txt filter=logged diff=shown\n*.md filter=logged\n*.dat filter=odd=name\n");
    const std::string filter = (root / "filter").string();
    git(repo, {"config", "filter.logged.clean", filter + " clean"});
    git(repo, {"config", "filter.logged.smudge", filter + " smudge"});
    git(repo, {"config", "filter.logged.required", "true"});
    git(repo, {"config", "filter.odd=name.process", filter + " process"});
    git(repo, {"config", "diff.shown.textconv", filter + " textconv"});
    // Files whose bytes are as committed but whose times are not: git reads
    // them again, through their filter, to tell.
    for (const char* name : {"same.md", "data.dat"}) {
      const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
      ::utimensat(AT_FDCWD, (repo / name).c_str(), times, 0);
    }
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
  {
    test_support::FakePrograms agents;
    agents.link("claude");
    test_support::ScopedEnv answer("TARN_FAKE_AGENT_ANSWER", "Draft\n");
    auto message = changes::draft_commit_message(repo, changes::CommitMessageAgent::Claude, changes::kPlainStyle);
    EXPECT_TRUE(message) << message.error().message();
    auto request = pull_request::pull_request_draft::draft_pull_request(repo, changes::CommitMessageAgent::Claude,
                                                                        changes::kPlainStyle, "main");
    EXPECT_TRUE(request);
  }
  EXPECT_EQ(r.runs(), "");

  // The repository is armed: git's own status asks the monitor and filters
  // the files it reads again, and staging, an action the user asks for,
  // cleans the file and writes the index, which runs the hook.
  ASSERT_TRUE(process::run({.program = "git", .args = {"status", "--porcelain"}, .cwd = repo}));
  const std::string viewed = r.runs();
  EXPECT_NE(viewed.find("fsmonitor"), std::string::npos);
  EXPECT_NE(viewed.find("clean"), std::string::npos);
  EXPECT_NE(viewed.find("process"), std::string::npos);
  ASSERT_TRUE(changes::stage_path(repo, "loose.txt"));
  const std::string staged = r.runs();
  EXPECT_NE(staged.find("clean"), std::string::npos);
  EXPECT_NE(staged.find("post-index-change"), std::string::npos);
}

}  // namespace
}  // namespace tarn_core
