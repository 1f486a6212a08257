/*
 * Tests the choice of the program to restart into, with APPIMAGE and APPDIR set for each case, and
 * then the whole restart with a recorder in place of the shell, so that the test process itself
 * goes on.
 */
#include "updates/restart_command.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "base/app_restart.hpp"
#include "support/recording_sinks.hpp"
#include "support/temp_env.hpp"

namespace tarn::updates {
namespace {

namespace fs = std::filesystem;

// The first case is the one where the AppImage wins; each later case breaks one condition and
// expects the running path back. The paths "inside" and "elsewhere" need not exist, since only
// their components are compared, while the AppImage must be a real file for stat.
TEST(RestartToUpdate, StartsTheAppImageOnlyWhenThisProgramRunsFromIt) {
  const fs::path folder = test_support::make_temp_dir("restart");
  const fs::path appimage = folder / "Tarn.AppImage";
  test_support::write_file(appimage, "x");
  const fs::path mounted = folder / "mount";
  const fs::path inside = mounted / "usr" / "bin" / "tarn-ide";
  const fs::path elsewhere = folder / "mount-other" / "tarn-ide";
  const struct {
    const char* appimage;
    const char* appdir;
    fs::path running;
    fs::path chosen;
  } cases[] = {
      {appimage.c_str(), mounted.c_str(), inside, appimage},
      {appimage.c_str(), mounted.c_str(), elsewhere, elsewhere},  // a sibling whose name only begins the same
      {"", mounted.c_str(), inside, inside},
      {nullptr, mounted.c_str(), inside, inside},
      {appimage.c_str(), nullptr, inside, inside},
      {folder.c_str(), mounted.c_str(), inside, inside},  // not a regular file
  };
  for (const auto& c : cases) {
    test_support::ScopedEnv image("APPIMAGE", c.appimage);
    test_support::ScopedEnv dir("APPDIR", c.appdir);
    EXPECT_EQ(restart_program(c.running), c.chosen) << (c.appimage ? c.appimage : "(unset)") << " " << c.running;
  }
  EXPECT_EQ(restart_program(std::nullopt), std::nullopt);
}

// Takes the shell's place and only notes the program it was asked to start.
struct RecordingRestart final : AppRestart {
  std::vector<fs::path> programs;
  void restart_into(fs::path program) override { programs.push_back(std::move(program)); }
};

// With APPIMAGE unset the running executable is chosen. The expected path is canonical because
// /proc/self/exe is a symbolic link.
TEST(RestartToUpdate, AsksTheShellToRestartIntoTheChosenProgram) {
  test_support::TestApp app;
  auto restart = std::make_shared<RecordingRestart>();
  app.state.manage<AppRestart>(restart);
  test_support::ScopedEnv image("APPIMAGE", nullptr);
  restart_to_update(app.handle);
  ASSERT_EQ(restart->programs.size(), 1u);
  EXPECT_EQ(restart->programs[0], fs::canonical("/proc/self/exe"));
}

}  // namespace
}  // namespace tarn::updates
