/*
 * Drives the workspace commands against directories built on disk and checks the outcome through
 * the listing commands, or through app_database when a test must tell stored rows from mirrored
 * ones. The linked-folder tests share one fixture tree whose `.git` directories are empty, since
 * the scan only looks at the type of that entry. Their usual path is link, list, change, list
 * again, with ids compared between the steps. The last test covers ordinary folders: nesting
 * depth, cycles and where the contents go on deletion.
 */
#include "workspace/folder_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "workspace/linked_scan.hpp"
#include "workspace/project_commands.hpp"
#include "workspace/workspace_fixture_for_tests.hpp"
#include "workspace/workspace_store.hpp"

namespace tarn::workspace::workspace_commands {
namespace {

namespace fs = std::filesystem;
using error::IpcErrorKind;
using workspace_fixture::failure;

// a/r1, a/b/r2 and r3 are repositories; node_modules/x/.git must not count.
fs::path linked_fixture(const fs::path& root) {
  for (const char* repo : {"a/r1", "a/b/r2", "r3", "node_modules/x"}) {
    fs::create_directories(root / repo / ".git");
  }
  // Two more branches that must stay out of the listing: one with no repository below it, and a
  // hidden one that is never entered although it holds a repository.
  fs::create_directories(root / "empty" / "deeper");
  fs::create_directories(root / ".hidden" / "r4" / ".git");
  return root;
}

TEST(LinkedFolders, PreviewCountsProjectsAndFolders) {
  workspace_fixture::Workspace ws;
  const fs::path dir = linked_fixture(ws.root / "code");
  auto preview = preview_linked_folder(*ws, dir.string());
  ASSERT_TRUE(preview) << failure(preview).second;
  // The two folders are a and a/b; the linked directory itself is not counted here, while
  // list_folders does return it as a folder.
  EXPECT_EQ(*preview, (LinkedFolderPreview{2, 3, false}));

  // A tree whose only repository lies under a skipped name is still a valid preview with zero
  // counts, not a failure.
  const fs::path only_skipped = ws.root / "skipped";
  fs::create_directories(only_skipped / "node_modules" / "x" / ".git");
  EXPECT_EQ(preview_linked_folder(*ws, only_skipped.string()).value(), (LinkedFolderPreview{0, 0, false}));
  EXPECT_EQ(failure(preview_linked_folder(*ws, (dir / "r3").string())),
            std::pair(IpcErrorKind::LinkedFolder,
                      (dir / "r3").string() + " is a git repository; add it as a project instead"));
}

TEST(LinkedFolders, MirroredIdsStayStableAcrossRestarts) {
  workspace_fixture::Workspace ws;
  const fs::path dir = linked_fixture(ws.root / "code");
  auto root = create_folder(*ws, "Code", std::nullopt, dir.string());
  ASSERT_TRUE(root) << failure(root).second;
  // A linked root names itself as its linked root; what is mirrored below it carries the same id.
  EXPECT_EQ(root->linked_root_id, root->id);
  EXPECT_EQ(root->source_path, fs::canonical(dir).string());

  auto folders = list_folders(*ws);
  auto projects = list_repos(*ws);
  ASSERT_TRUE(folders && projects);
  ASSERT_EQ(folders->size(), 3u);  // the root, a, a/b
  ASSERT_EQ(projects->size(), 3u);
  // Index 1 relies on the order of the list: the root first, then its directories in scan order,
  // parents ahead of children.
  const auto& a = (*folders)[1];
  EXPECT_EQ(a.name, "a");
  EXPECT_EQ(a.parent_id, root->id);
  // The id is computed from the path text alone, so the test can derive it without asking the
  // store.
  EXPECT_EQ(a.id, linked_folders::name_based_id((dir / "a").string()));
  EXPECT_EQ((*folders)[2].parent_id, a.id);
  // Depth first in byte order: a/b/r2, a/r1, r3.
  EXPECT_EQ((*projects)[0].name, "r2");
  EXPECT_EQ((*projects)[0].folder_id, (*folders)[2].id);
  EXPECT_EQ((*projects)[1].name, "r1");
  EXPECT_EQ((*projects)[1].folder_id, a.id);
  EXPECT_EQ((*projects)[2].folder_id, root->id);
  for (const auto& repo : *projects) EXPECT_EQ(repo.linked_root_id, root->id);

  ws.reopen();
  // Whole lists are compared, so a different order after reopening fails as well as a changed id.
  EXPECT_EQ(list_folders(*ws).value(), *folders);
  EXPECT_EQ(list_repos(*ws).value(), *projects);

  // Overlapping links are refused, inside and around.
  EXPECT_EQ(failure(create_folder(*ws, "Inner", std::nullopt, (dir / "a").string())).first, IpcErrorKind::LinkedFolder);
  EXPECT_EQ(failure(rename_folder(*ws, a.id, "x")).second,
            "this comes from a linked folder on disk; unlink that folder to change it");
  // Collapsing is accepted on a mirrored folder, unlike the rename above.
  EXPECT_TRUE(set_folder_collapsed(*ws, a.id, true));
}

TEST(LinkedFolders, RemovingMovingAndUnlinking) {
  workspace_fixture::Workspace ws;
  const fs::path dir = linked_fixture(ws.root / "code");
  auto root = create_folder(*ws, "Code", std::nullopt, dir.string());
  auto other = create_folder(*ws, "Other", std::nullopt, std::nullopt);
  ASSERT_TRUE(root && other);
  auto projects = list_repos(*ws).value();
  const Repo r2 = projects[0], r1 = projects[1], r3 = projects[2];

  EXPECT_TRUE(remove_repo(*ws, r2.id));           // excluded from now on
  EXPECT_TRUE(move_repo(*ws, r1.id, other->id));  // adopted with the same id
  auto after = list_repos(*ws).value();
  ASSERT_EQ(after.size(), 2u);
  // r1 now has a row of its own, and stored projects are listed ahead of mirrored ones, so it
  // comes before r3.
  EXPECT_EQ(after[0].id, r1.id);
  EXPECT_EQ(after[0].linked_root_id, std::nullopt);
  EXPECT_EQ(after[1].id, r3.id);

  EXPECT_TRUE(unlink_folder(*ws, root->id));
  // Reads the database directly: list_repos would also show r3 if it were still only mirrored, so
  // this proves the unlink gave it a row under its old id.
  auto stored = app_database::list_repos(ws.service->db()).value();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].id, r3.id);  // r2 stays out: its exclusion went with the link
  EXPECT_EQ(failure(unlink_folder(*ws, root->id)).second, "this folder is not linked to a folder on disk");
  EXPECT_TRUE(delete_folder(*ws, root->id));
  // Deleting a top-level folder sends its projects to the top level.
  EXPECT_EQ(app_database::get_repo(ws.service->db(), r3.id).value()->folder_id, std::nullopt);
}

// What an unlink left as ordinary folders keeps its ids; linking the
// directory again lists nothing twice and can be unlinked and deleted.
TEST(LinkedFolders, ADirectoryLinkedAgainAfterAnUnlink) {
  workspace_fixture::Workspace ws;
  const fs::path dir = linked_fixture(ws.root / "code");
  auto first = create_folder(*ws, "Code", std::nullopt, dir.string());
  ASSERT_TRUE(first);
  ASSERT_TRUE(unlink_folder(*ws, first->id));
  // The second scan derives the same ids from the same paths as the folders and projects left by
  // the unlink, which is where duplicates could arise.
  auto again = create_folder(*ws, "Code again", std::nullopt, dir.string());
  ASSERT_TRUE(again);
  const auto folders = list_folders(*ws).value();
  std::set<std::string> ids;
  // insert reports false for an id already in the set, so a folder listed twice fails here and
  // prints its name.
  for (const auto& folder : folders) EXPECT_TRUE(ids.insert(folder.id).second) << folder.name;
  const auto repos = list_repos(*ws).value();
  std::set<std::string> projects;
  for (const auto& repo : repos) EXPECT_TRUE(projects.insert(repo.id).second) << repo.path;
  EXPECT_EQ(projects.size(), 3u);
  EXPECT_TRUE(unlink_folder(*ws, again->id));
  auto relinked = create_folder(*ws, "Once more", std::nullopt, dir.string());
  ASSERT_TRUE(relinked);
  // Deleted while still linked, without an unlink first.
  EXPECT_TRUE(delete_folder(*ws, relinked->id));
}

TEST(LinkedFolders, RescanReportsChangesOnDisk) {
  workspace_fixture::Workspace ws;
  const fs::path dir = linked_fixture(ws.root / "code");
  auto root = create_folder(*ws, "Code", std::nullopt, dir.string());
  ASSERT_TRUE(root);
  EXPECT_EQ(rescan_linked_folder(*ws, root->id), false);  // nothing cached yet
  fs::create_directories(dir / "r5" / ".git");
  // The new repository makes this scan differ from the remembered one; the next call returns false
  // because this result has become the one to compare with.
  EXPECT_EQ(rescan_linked_folder(*ws, root->id), true);
  EXPECT_EQ(rescan_linked_folder(*ws, root->id), false);
}

TEST(LinkedFolders, ScanLimitsAndUnreadableFolders) {
  const fs::path dir = test_support::make_temp_dir("limits");
  fs::path deep = dir;
  // Builds d0/d1/.../d7. The root is walked at depth 0 and d6 at depth 7, so d7 would be walked at
  // depth 8, which equals kMaxDepth and is cut before it is read.
  for (int i = 0; i < 8; ++i) deep /= "d" + std::to_string(i);
  fs::create_directories(deep / "repo" / ".git");  // found: the repo is listed, not entered
  fs::create_directories(deep / "plain");          // depth 9: cut
  auto scan = linked_folders::scan_linked_directory(dir.string());
  EXPECT_TRUE(scan.truncated);
  EXPECT_EQ(scan.projects.size(), 0u);  // d7 sits at depth 8 and is not listed

  const fs::path locked = test_support::make_temp_dir("locked");
  fs::create_directories(locked / "ok" / ".git");
  // With mode 0 the folder still shows up when its parent is read, but opening it fails, and that
  // sets read_failed.
  fs::create_directories(locked / "shut" / "inner");
  ::chmod((locked / "shut").c_str(), 0);
  auto partial = linked_folders::scan_linked_directory(locked.string());
  ::chmod((locked / "shut").c_str(), 0755);
  // Root ignores permission bits, so the scan can read the folder and reports no failure.
  if (::geteuid() != 0) {
    EXPECT_TRUE(partial.read_failed);
  }
  // One unreadable directory does not end the scan: its sibling `ok` is still found.
  EXPECT_EQ(partial.projects.size(), 1u);
}

TEST(Folders, DepthCycleAndDelete) {
  workspace_fixture::Workspace ws;
  auto w1 = create_folder(*ws, " W1 ", std::nullopt, std::nullopt);
  auto w2 = create_folder(*ws, "W2", std::nullopt, std::nullopt);
  auto g = create_folder(*ws, "G", w1->id, std::nullopt);
  ASSERT_TRUE(w1 && w2 && g);
  EXPECT_EQ(w1->name, "W1");
  EXPECT_EQ(failure(create_folder(*ws, "   ", std::nullopt, std::nullopt)).second,
            "invalid name: the folder name is empty");
  // G already sits at the second level, so a child of it would be at a third.
  EXPECT_EQ(failure(create_folder(*ws, "Deep", g->id, std::nullopt)).first, IpcErrorKind::FolderDepth);
  // W1 alone would fit under W2, but it brings G along, which would land at the third level.
  EXPECT_EQ(failure(move_folder(*ws, w1->id, w2->id)).first, IpcErrorKind::FolderDepth);
  EXPECT_EQ(failure(move_folder(*ws, g->id, g->id)).first, IpcErrorKind::FolderCycle);
  EXPECT_TRUE(move_folder(*ws, g->id, w2->id));

  // add_repo asks git about the folder, so an empty `.git` directory as in the linked fixture
  // would not do here.
  const fs::path repo = test_repos::make_repo(ws.root / "app");
  auto project = add_repo(*ws, repo.string(), g->id);
  ASSERT_TRUE(project);
  EXPECT_TRUE(delete_folder(*ws, g->id));  // its project moves up into W2
  EXPECT_EQ(app_database::get_repo(ws.service->db(), project->id).value()->folder_id, w2->id);
  EXPECT_EQ(failure(delete_folder(*ws, g->id)).first, IpcErrorKind::FolderNotFound);
}

}  // namespace
}  // namespace tarn::workspace::workspace_commands
