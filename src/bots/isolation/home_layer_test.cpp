#include "bots/isolation/home_layer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_env.hpp"

namespace tarn::bots::isolation::home_layer {
namespace {

namespace fs = std::filesystem;

// A mountinfo line for a mount at `point`.
std::string mount_line(const fs::path& point) { return "97 75 0:45 / " + point.string() + " rw - tmpfs tmpfs rw\n"; }

// A layer is made private where missing; it cannot be laid over a home with
// another file system mounted inside it, which the overlay would not show,
// and says which.
TEST(HomeLayer, IsMadeWhereMissingAndRefusedOverAHomeWithMountsInside) {
  const fs::path scratch = test_support::make_temp_dir("layer");
  const fs::path home = scratch / "home";
  const fs::path layer = scratch / "tarn/bots/ana/layer";
  fs::create_directories(home);
  const std::string table = mount_line("/") + mount_line(home) + mount_line(scratch / "homely");
  ASSERT_TRUE(prepare(layer, home, table));
  for (const fs::path& folder : {written(layer), scratch_folders(layer)}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  auto refused = prepare(layer, home, table + mount_line(home / "mnt/usb"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("mounted inside your home folder (" + (home / "mnt/usb").string() + ")"),
            std::string::npos)
      << refused.error();
}

// A view's scratch folder goes with its holder however the holder ends: a
// holder that ended leaves it for the next take to remove; one that lives
// keeps it.
TEST(HomeLayer, AScratchFolderGoesWithItsHolderHoweverItEnds) {
  const fs::path folders = test_support::make_temp_dir("scratch");
  {
    auto held = Scratch::take(folders / "1");
    ASSERT_TRUE(held) << held.error();
    // What the overlay makes there, with no permissions.
    ASSERT_TRUE(fs::create_directory(folders / "1/work"));
    fs::permissions(folders / "1/work", fs::perms::none);
  }
  EXPECT_TRUE(fs::is_empty(folders));
  const pid_t killed = ::fork();
  if (killed == 0) {
    auto held = Scratch::take(folders / "2");
    if (held) ::_exit(0);  // ends without dropping it
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(fs::is_directory(folders / "2")) << "left by a holder that ended";
  auto live = Scratch::take(folders / "3");
  ASSERT_TRUE(live) << live.error();
  EXPECT_FALSE(fs::exists(folders / "2"));
  EXPECT_FALSE(fs::exists(folders / "2.lock"));
  sweep(folders);
  EXPECT_TRUE(fs::is_directory(folders / "3")) << "a live holder's stays";
  live->release();
  EXPECT_TRUE(fs::is_empty(folders));
}

}  // namespace
}  // namespace tarn::bots::isolation::home_layer
