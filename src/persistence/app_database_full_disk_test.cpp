// Writing app.db on a disk that is really full.

#include <gtest/gtest.h>

#include <vector>

#include "persistence/app_database.hpp"
#include "support/small_disk.hpp"
#include "workspace/workspace_store.hpp"
#include "support/machine_needs.hpp"

namespace tarn::persistence {
namespace {

workspace::Repo repo(int n) {
  // Long paths, so the rows soon need more pages than the disk has.
  return {.id = "repo-" + std::to_string(n), .name = "r" + std::to_string(n),
          .path = "/src/" + std::string(3000, static_cast<char>('a' + n % 26)) + std::to_string(n)};
}

TEST(AppDatabaseFullDisk, WritesThatDoNotFitFailAndEveryCommittedRowStays) {
  auto disk = test_support::SmallDisk::mount(1024 * 1024);
  TARN_NEED(disk, "needs a small disk, but " << disk.error());
  const auto path = app_database_path((*disk)->root());
  std::vector<workspace::Repo> committed;
  {
    auto db = open_app_database(path);
    ASSERT_TRUE(db) << fmt_database_error(db.error());
    for (int n = 0; n < 3; ++n) {
      ASSERT_TRUE(app_database::insert_repo(**db, repo(n)));
      committed.push_back(repo(n));
    }

    (*disk)->fill();
    std::optional<AppDatabaseError> failure;
    for (int n = 3; n < 2000 && !failure; ++n) {
      auto inserted = app_database::insert_repo(**db, repo(n));
      if (inserted) {
        committed.push_back(repo(n));  // free pages inside the file may still take a row
      } else {
        failure = inserted.error();
      }
    }
    ASSERT_TRUE(failure) << "the disk never filled";
    EXPECT_NE(fmt_database_error(*failure).find("full"), std::string::npos) << fmt_database_error(*failure);

    auto listed = app_database::list_repos(**db);
    ASSERT_TRUE(listed) << fmt_database_error(listed.error());
    EXPECT_EQ(*listed, committed) << "the open connection still reads every committed row";
  }

  // After a restart with room again: the same rows, an intact file, and writes work.
  (*disk)->free_space();
  auto reopened = open_app_database(path);
  ASSERT_TRUE(reopened) << fmt_database_error(reopened.error());
  auto listed = app_database::list_repos(**reopened);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, committed);
  {
    auto connection = (*reopened)->lock();
    auto check = connection->prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check && check->step().value_or(false));
    EXPECT_EQ(check->column<std::string>(0).value_or(""), "ok");
  }
  EXPECT_TRUE(app_database::insert_repo(**reopened, repo(5000)));
}

}  // namespace
}  // namespace tarn::persistence
