/*
 * Runs the store's repo, folder and worktree-base functions against the database of a fresh
 * fixture workspace. The cases pin down what a repeated insert, a repeated record and a failed
 * update leave behind.
 */
#include "workspace/workspace_store.hpp"

#include <gtest/gtest.h>

#include "workspace/workspace_fixture_for_tests.hpp"

namespace tarn::app_database {
namespace {

using workspace::Folder;
using workspace::Repo;

TEST(WorkspaceStore, InsertKeepsTheFirstRowForAPathAndListsInOrder) {
  workspace_fixture::Workspace ws;
  auto& db = ws.service->db();
  const Repo first{"id-1", "one", "/p/one", std::nullopt, std::nullopt, false};
  EXPECT_EQ(insert_repo(db, first).value(), first);
  // The path decides, not the id: a second row for "/p/one" is dropped and the caller gets the
  // stored "id-1" row back.
  EXPECT_EQ(insert_repo(db, Repo{"id-2", "other", "/p/one", std::nullopt, std::nullopt, false}).value(), first);
  ASSERT_TRUE(insert_repo(db, Repo{"id-3", "b", "/p/b", std::nullopt, std::nullopt, false}));
  ASSERT_TRUE(insert_repo(db, Repo{"id-0", "a", "/p/a", std::nullopt, std::nullopt, false}));
  std::vector<std::string> ids;
  const auto listed = list_repos(db).value();
  for (const auto& repo : listed) ids.push_back(repo.id);
  // Insertion order, so neither ids nor names sort the list: "id-0" named "a" went in last and
  // stays last.
  EXPECT_EQ(ids, (std::vector<std::string>{"id-1", "id-3", "id-0"}));
}

TEST(WorkspaceStore, BaseRefUpsertAndFailedParentChangesNothing) {
  workspace_fixture::Workspace ws;
  auto& db = ws.service->db();
  ASSERT_TRUE(record_worktree_base(db, "/w/x", "main"));
  ASSERT_TRUE(record_worktree_base(db, "/w/x", "origin/dev"));
  EXPECT_EQ(list_worktree_meta(db).value(), (std::map<std::string, std::string>{{"/w/x", "origin/dev"}}));

  ASSERT_TRUE(insert_folder(db, Folder{"f1", "F", std::nullopt, false, std::nullopt, std::nullopt, false}));
  auto moved = set_folder_parent(db, "f1", std::string("missing"));
  ASSERT_FALSE(moved);
  // rfind with position 0 matches only at the start, which makes this a prefix check.
  EXPECT_EQ(persistence::fmt_database_error(moved.error()).rfind("app database error: ", 0), 0u);
  EXPECT_EQ(get_folder(db, "f1").value()->parent_id, std::nullopt);
  // An unknown folder is an ordinary false, not an error.
  EXPECT_EQ(delete_folder(db, "nope").value(), false);
  EXPECT_EQ(unlink_folder(db, "f1", {}, {}).value(), false);
}

}  // namespace
}  // namespace tarn::app_database
