/*
 * Pins down which environment values the folder functions accept and which fall back to a path
 * under the given home, setting each variable through a scoped helper.
 */
#include "base/home_folder.hpp"

#include <gtest/gtest.h>

#include "support/temp_env.hpp"

namespace tarn {
namespace {

TEST(HomeFolder, TarnHomeWinsEvenWhenEmptyOrRelative) {
  {
    test_support::ScopedEnv env("TARN_HOME", nullptr);
    EXPECT_EQ(home_folder("/home/u"), std::filesystem::path("/home/u/.tarn"));
  }
  {
    test_support::ScopedEnv env("TARN_HOME", "");
    // An empty value still counts as set here, unlike HOME, where empty means falling back to the
    // user database.
    EXPECT_EQ(home_folder("/home/u"), std::filesystem::path(""));
  }
  {
    test_support::ScopedEnv env("TARN_HOME", "rel/t");
    EXPECT_EQ(home_folder("/home/u"), std::filesystem::path("rel/t"));
  }
}

TEST(HomeFolder, UserHomeAndDataFolder) {
  {
    test_support::ScopedEnv env("HOME", "/somewhere");
    EXPECT_EQ(user_home(), std::filesystem::path("/somewhere"));
  }
  test_support::ScopedEnv relative("XDG_DATA_HOME", "not/absolute");
  EXPECT_EQ(user_data_folder("/h"), std::filesystem::path("/h/.local/share"));
  // Declared while the relative value's guard is still alive; the guards are destroyed in reverse
  // order, this one first.
  test_support::ScopedEnv absolute("XDG_DATA_HOME", "/data");
  EXPECT_EQ(user_data_folder("/h"), std::filesystem::path("/data"));
}

}  // namespace
}  // namespace tarn
