/*
 * Cuts app.db short and checks that the next open gives one startup notice with the new file name,
 * and that a further open adds none.
 */
#include "persistence/app_database_setup.hpp"

#include <gtest/gtest.h>

#include "base/startup_notices.hpp"
#include "support/temp_env.hpp"

namespace tarn::persistence {
namespace {
namespace fs = std::filesystem;

TEST(AppDatabaseSetup, ADamagedDatabaseMovedAsideBecomesAStartupNotice) {
  const fs::path data = test_support::make_temp_dir("data");
  // Set before the path is worked out, so the test and the code it calls agree on the temporary
  // folder.
  test_support::ScopedEnv env("XDG_DATA_HOME", data.c_str());
  const fs::path home = test_support::make_temp_dir("home");
  const fs::path path = app_database_path(application_data_folder(home));
  {
    auto database = quarantine_corrupt_database(path);
    ASSERT_TRUE(database);
    // Moves every page into app.db and empties the log, so the cut below really loses data.
    ASSERT_TRUE((*database)->lock()->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  fs::resize_file(path, 1000);  // a header and half a page

  StateRegistry state;
  state.manage(std::make_shared<startup_notices::StartupNotices>());
  auto opened = open_app_database_connection(state, home);
  ASSERT_TRUE(opened) << fmt_database_error(opened.error());
  const auto notices = state.try_get<startup_notices::StartupNotices>()->list();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].title, "The app database was damaged");
  // The stamp comes from the real clock, so only the text before it is compared.
  EXPECT_NE(notices[0].detail.find(path.string() + ".corrupt-"), std::string::npos) << notices[0].detail;

  // The next connection finds the fresh file sound and adds nothing.
  ASSERT_TRUE(open_app_database_connection(state, home));
  EXPECT_EQ(state.try_get<startup_notices::StartupNotices>()->list().size(), 1u);
}

}  // namespace
}  // namespace tarn::persistence
