/*
 * Runs the project commands against real git repositories created under the fixture's root. The
 * cases follow a project from registration, through refused paths and names, to a move between
 * folders and its removal. Refusals are compared by error kind and mostly by full message, so a
 * changed wording fails here too. The last test also reads the database directly, to see what a
 * command left behind as well as what it answered.
 */
#include "workspace/project_commands.hpp"

#include <gtest/gtest.h>

#include "workspace/folder_commands.hpp"
#include "workspace/workspace_fixture_for_tests.hpp"
#include "workspace/workspace_store.hpp"

namespace tarn::workspace::workspace_commands {
namespace {

namespace fs = std::filesystem;
using error::IpcErrorKind;
using workspace_fixture::failure;

TEST(Projects, SameRepositoryTwiceSubfolderOrLinkedWorktreeGivesTheSameProject) {
  workspace_fixture::Workspace ws;
  const fs::path repo = test_repos::make_repo(ws.root / "app");
  fs::create_directories(repo / "src" / "deep");
  // The linked worktree sits beside the repository, not inside it, so only git's own link leads
  // from app-side back to app.
  test_repos::git(repo, {"worktree", "add", "--quiet", "-b", "side", (ws.root / "app-side").string()});

  auto first = add_repo(*ws, repo.string(), std::nullopt);
  ASSERT_TRUE(first) << failure(first).second;
  EXPECT_EQ(first->name, "app");
  EXPECT_EQ(first->path, repo.string());
  EXPECT_EQ(first->folder_id, std::nullopt);

  auto folder = create_folder(*ws, "Work", std::nullopt, std::nullopt);
  ASSERT_TRUE(folder);
  // Each round passes a folder, although the project was registered without one. Adding a known
  // repository again must answer the existing project and not move it.
  for (const fs::path& again : {repo, repo / "src" / "deep", ws.root / "app-side"}) {
    auto same = add_repo(*ws, again.string(), folder->id);
    ASSERT_TRUE(same) << again;
    EXPECT_EQ(*same, *first) << again;  // folder unchanged too
  }
  auto listed = list_repos(*ws);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
}

// A `.git` that links to a git folder elsewhere: the project is the folder
// chosen, not the git folder nor the folder that holds it.
TEST(Projects, AFolderWhoseGitIsALinkIsItsOwnProject) {
  workspace_fixture::Workspace ws;
  // The second layout, kept/.git, is the tricky one: a project path taken as the parent of the git
  // folder would come out as "kept". The parent's name also keeps the two rounds apart, as
  // app-store and app-kept.
  for (const std::string& git_folder : {std::string("store/app.git"), std::string("kept/.git")}) {
    const fs::path repo = test_repos::make_repo(ws.root / ("app-" + fs::path(git_folder).parent_path().string()));
    fs::create_directories((ws.root / git_folder).parent_path());
    // The git folder has to move away first, because the symlink takes over its name and cannot be
    // created over an existing entry.
    fs::rename(repo / ".git", ws.root / git_folder);
    fs::create_symlink(ws.root / git_folder, repo / ".git");
    auto project = add_repo(*ws, repo.string(), std::nullopt);
    ASSERT_TRUE(project) << failure(project).second;
    EXPECT_EQ(project->path, repo.string()) << git_folder;
    EXPECT_EQ(project->name, repo.filename().string());
  }
}

TEST(Projects, NotARepositoryAndBareRepository) {
  workspace_fixture::Workspace ws;
  const fs::path plain = ws.root / "plain";
  fs::create_directories(plain);
  EXPECT_EQ(failure(add_repo(*ws, plain.string(), std::nullopt)),
            std::pair(IpcErrorKind::NotAGitRepo, plain.string() + " is not inside a git repository"));
  const std::string missing = (ws.root / "missing").string();
  EXPECT_EQ(failure(add_repo(*ws, missing, std::nullopt)).first, IpcErrorKind::NotAGitRepo);

  const fs::path repo = test_repos::make_repo(ws.root / "src-repo");
  const fs::path bare = ws.root / "bare.git";
  test_repos::git(ws.root, {"clone", "--quiet", "--bare", repo.string(), bare.string()});
  EXPECT_EQ(failure(add_repo(*ws, bare.string(), std::nullopt)),
            std::pair(IpcErrorKind::BareRepo, std::string("bare repositories are not supported")));
}

TEST(Projects, CreateProjectChecksTheNameAndInitialises) {
  workspace_fixture::Workspace ws;
  const std::string parent = ws.root.string();
  const std::string forbidden = "invalid name: the project name cannot contain / \\ : * ? \" < > | or control characters";
  // Each name is paired with its exact refusal. Three spaces count as empty, so blanks are trimmed
  // before the emptiness check, and 101 characters is one above the limit.
  const std::pair<std::string, std::string> refused[] = {
      {"   ", "invalid name: the project name is empty"},
      {"name.", "invalid name: name. is not a valid folder name"},
      {std::string(101, 'a'), "invalid name: the project name is longer than 100 characters"},
      {"a/b", forbidden},
      {"tab\x01", forbidden},
  };
  for (const auto& [name, message] : refused) {
    EXPECT_EQ(failure(create_project(*ws, parent, name, std::nullopt)), std::pair(IpcErrorKind::InvalidName, message))
        << name;
  }
  // The outer spaces are dropped from both the project name and the folder made on disk.
  auto made = create_project(*ws, parent, "  fresh  ", std::nullopt);
  ASSERT_TRUE(made) << failure(made).second;
  EXPECT_EQ(made->name, "fresh");
  EXPECT_TRUE(fs::is_directory(ws.root / "fresh" / ".git"));
  EXPECT_EQ(failure(create_project(*ws, parent, "fresh", std::nullopt)),
            std::pair(IpcErrorKind::AlreadyExists, (ws.root / "fresh").string() + " already exists"));
  // 100 characters is the longest accepted name, the counterpart of the 101 refused above.
  EXPECT_TRUE(create_project(*ws, parent, std::string(100, 'b'), std::nullopt));
  // The parent folder must already exist; only the last path component is created.
  EXPECT_EQ(failure(create_project(*ws, (ws.root / "nope").string(), "x", std::nullopt)).first,
            IpcErrorKind::PathNotFound);
}

TEST(Projects, RemoveAndMoveAcrossFolders) {
  workspace_fixture::Workspace ws;
  const fs::path repo = test_repos::make_repo(ws.root / "app");
  auto project = add_repo(*ws, repo.string(), std::nullopt);
  ASSERT_TRUE(project);
  auto workspace = create_folder(*ws, "W", std::nullopt, std::nullopt);
  // G lies inside W, so the move below targets a folder on the second level.
  auto group = create_folder(*ws, "G", workspace->id, std::nullopt);
  ASSERT_TRUE(group);
  EXPECT_TRUE(move_repo(*ws, project->id, group->id));
  EXPECT_EQ(app_database::get_repo(ws.service->db(), project->id).value()->folder_id, group->id);
  EXPECT_EQ(failure(move_repo(*ws, project->id, std::string("no-such-folder"))).first, IpcErrorKind::FolderNotFound);

  // Gives the removal a stored base ref to clear; without it the emptiness check below would prove
  // nothing.
  ASSERT_TRUE(app_database::record_worktree_base(ws.service->db(), repo.string(), "main"));
  EXPECT_TRUE(remove_repo(*ws, project->id));
  EXPECT_TRUE(app_database::list_worktree_meta(ws.service->db()).value().empty());
  EXPECT_TRUE(fs::exists(repo / ".git"));  // nothing on disk changes
  // The first removal deleted the record, so the same id is now unknown.
  EXPECT_EQ(failure(remove_repo(*ws, project->id)),
            std::pair(IpcErrorKind::RepoNotFound, "repository not found: " + project->id));
}

}  // namespace
}  // namespace tarn::workspace::workspace_commands
