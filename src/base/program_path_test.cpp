/*
 * Checks program_path against a table of APPIMAGE, APPDIR and executable values, setting both
 * variables anew for each row. Only the image has to exist on disk, since the executable and the
 * mount folder are compared by name alone.
 */
#include "base/program_path.hpp"

#include <gtest/gtest.h>

#include "support/temp_env.hpp"

namespace tarn {
namespace {

TEST(ProgramPath, AppImageIsNamedOnlyWhenTheExecutableLiesInsideItsMount) {
  const auto dir = test_support::make_temp_dir("appimage");
  const auto image = dir / "app.AppImage";
  test_support::write_file(image, "x");
  const std::filesystem::path exe = "/tmp/.mount_x/usr/bin/tarn-ide";

  struct Case {
    const char* appimage;
    const char* appdir;
    std::filesystem::path executable;
    std::filesystem::path expected;
  };
  // The row with "/tmp/.mount_" is a prefix of the executable's text but not one of its folders,
  // so the executable stays; the row with a trailing slash must still match.
  const Case cases[] = {
      {nullptr, "/tmp/.mount_x", exe, exe},
      {image.c_str(), "/tmp/.mount_x", exe, image},
      {image.c_str(), "/tmp/.mount_x/", exe, image},
      {image.c_str(), nullptr, exe, exe},
      {image.c_str(), "", exe, exe},
      {image.c_str(), "/tmp/.mount_", exe, exe},
      {image.c_str(), "/opt", exe, exe},
      {"", "/tmp/.mount_x", exe, exe},
      {(dir / "gone.AppImage").c_str(), "/tmp/.mount_x", exe, exe},
      {dir.c_str(), "/tmp/.mount_x", exe, exe},  // a folder is no AppImage
  };
  for (const Case& c : cases) {
    test_support::ScopedEnv a("APPIMAGE", c.appimage);
    test_support::ScopedEnv b("APPDIR", c.appdir);
    EXPECT_EQ(program_path(c.executable), c.expected) << (c.appimage ? c.appimage : "(unset)") << " "
                                                      << (c.appdir ? c.appdir : "(unset)");
  }
  // Without a known executable there is nothing to place inside the mount, so even a valid image
  // is not named.
  test_support::ScopedEnv a("APPIMAGE", image.c_str());
  test_support::ScopedEnv b("APPDIR", "/tmp/.mount_x");
  EXPECT_EQ(program_path(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tarn
