// What children keep of an AppImage's environment.

#include "core/agents/child_env.hpp"

#include <gtest/gtest.h>

namespace tarn_core::agents {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Names = std::vector<std::string>;

constexpr const char* kMount = "/tmp/.mount_tarnAb";

TEST(ChildEnv, OutsideAnAppImageNothingChanges) {
  const Env everyday = {{"PATH", std::string(kMount) + "/usr/bin:/usr/bin"}, {"HOME", "/home/u"}};
  for (const Env& env : {everyday,
                         Env{{"APPDIR", kMount}, {"PATH", "/usr/bin"}},
                         Env{{"APPIMAGE", "/home/u/Tarn.AppImage"}, {"PATH", "/usr/bin"}},
                         Env{{"APPIMAGE", "/home/u/Tarn.AppImage"}, {"APPDIR", ""}, {"PATH", "/usr/bin"}}}) {
    const process::EnvEdit edit = process_env_lists(env);
    EXPECT_TRUE(edit.set.empty() && edit.unset.empty()) << env.size();
  }
}

TEST(ChildEnv, InsideAnAppImageItsVariablesAndFoldersGo) {
  const std::string m = kMount;
  const Env env = {
      {"OWD", "/home/u/src"},
      {"PATH", m + "/usr/bin:/usr/bin"},
      {"APPIMAGE", "/home/u/Tarn.AppImage"},
      {"HOME", "/home/u"},
      {"LD_LIBRARY_PATH", m + "/usr/lib"},
      {"XDG_DATA_DIRS", "/usr/share:" + m + "/usr/share/:/usr/local/share"},
      {"APPDIR", m + "/"},
      {"NEIGHBOUR", m + "xyz/bin:" + m},  // a sibling mount is not the image; the mount itself is
      {"ARGV0", "Tarn.AppImage"},
      {"RELATIVE", "usr/bin"},
  };
  const process::EnvEdit edit = process_env_lists(env);
  EXPECT_EQ(edit.unset, (Names{"OWD", "APPIMAGE", "LD_LIBRARY_PATH", "APPDIR", "ARGV0"}));
  EXPECT_EQ(edit.set, (Pairs{{"PATH", "/usr/bin"},
                             {"XDG_DATA_DIRS", "/usr/share:/usr/local/share"},
                             {"NEIGHBOUR", m + "xyz/bin"}}));
}

}  // namespace
}  // namespace tarn_core::agents
