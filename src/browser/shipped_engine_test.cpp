/*
 * Runs the install against temporary folders that stand for the package and the home, then checks
 * the returned flag, the engine status and the files on disk. One test varies the engine already
 * in the home, the other varies what is shipped.
 */
#include "browser/shipped_engine.hpp"

#include <gtest/gtest.h>

#include "support/temp_env.hpp"

namespace tarn::browser {
namespace {

namespace fs = std::filesystem;

/// A release folder of `version` under `parent`, as a package or an install lays it.
fs::path shipped_release_folder(const fs::path& parent, const std::string& version, int protocol = 3) {
  const fs::path release = parent / ("release-" + version);
  fs::create_directories(release);
  test_support::write_file(release / "tarn-browser-host", "#!/bin/sh\necho " + version + "\n");
  // Not executable on purpose, so the 0755 checked later can only come from the install.
  fs::permissions(release / "tarn-browser-host", fs::perms(0644));
  test_support::write_file(release / "engine.json",
                           R"({"version":")" + version + R"(","protocol":)" + std::to_string(protocol) + "}");
  return release;
}

TEST(ShippedEngine, GoesInUnlessTheHomeHasOneReadyAndAsNew) {
  const struct {
    const char* there;  // the home's engine, none when null
    int protocol;
    bool installs;
  } cases[] = {
      {nullptr, 3, true}, {"1.1", 3, true}, {"1.2", 2, true}, {"1.2", 3, false}, {"1.10", 3, false},
  };
  // Version 1.2 is shipped each time. It replaces 1.1, and also a 1.2 that speaks protocol 2, but
  // not an equal 1.2. The 1.10 row shows that versions compare by number, since as text "1.10"
  // would sort before "1.2".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.there ? c.there : "no engine");
    const fs::path shipped = shipped_release_folder(test_support::make_temp_dir("shipped"), "1.2");
    const fs::path home = test_support::make_temp_dir("home");
    if (c.there) {
      shipped_release_folder(home / "engine", c.there, c.protocol);
      // The link target is relative, so it resolves inside the engine folder, the same form the
      // install is expected to write.
      fs::create_directory_symlink(std::string("release-") + c.there, home / "engine" / "current");
    }

    const auto installed = install_shipped_engine(home, shipped);
    ASSERT_TRUE(installed) << engine_error_message(installed.error());
    EXPECT_EQ(*installed, c.installs);
    const EngineStatus status = engine_status(home);
    EXPECT_EQ(status.state, EngineState::Ready);
    // c.there is null only in the first row, which installs, so the null is never compared.
    EXPECT_EQ(status.version, c.installs ? "1.2" : c.there);
    if (!c.installs) continue;
    EXPECT_EQ(fs::read_symlink(home / "engine" / "current"), "release-1.2");
    EXPECT_EQ(fs::status(home / "engine/current/tarn-browser-host").permissions(), fs::perms(0755));
    EXPECT_FALSE(fs::exists(home / "engine/release-1.2.partial"));
    // When the old engine was also 1.2, its folder name is the new release's own, so there is no
    // older folder to look for.
    if (c.there && std::string(c.there) != "1.2") {
      EXPECT_FALSE(fs::exists(home / "engine" / (std::string("release-") + c.there))) << "the older release stays";
    }
    // The package's own folder is left as it was.
    EXPECT_EQ(fs::status(shipped / "tarn-browser-host").permissions(), fs::perms(0644));
  }
}

// The first folder fails on its protocol, the other two on the missing host file.
TEST(ShippedEngine, NothingUsableShippedLeavesTheHomeAlone) {
  const fs::path parent = test_support::make_temp_dir("shipped");
  const fs::path other_protocol = shipped_release_folder(parent, "2.0", 2);
  const fs::path no_host = shipped_release_folder(parent, "2.1");
  fs::remove(no_host / "tarn-browser-host");
  for (const fs::path& shipped : {other_protocol, no_host, parent / "release-absent"}) {
    const fs::path home = test_support::make_temp_dir("home");
    const auto installed = install_shipped_engine(home, shipped);
    ASSERT_TRUE(installed) << shipped;
    EXPECT_FALSE(*installed) << shipped;
    // Even the engine folder must be absent, which holds because the checks come before any
    // directory is created.
    EXPECT_FALSE(fs::exists(home / "engine")) << shipped;
  }
}

}  // namespace
}  // namespace tarn::browser
