#include "bots/engines/claude/claude_host_checks.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_env.hpp"

namespace tarn::bots::claude {
namespace {

namespace fs = std::filesystem;

TEST(ClaudeHostChecks, AFolderIsPrivateOnlyWhenNoOtherAccountMayReachIt) {
  const fs::path base = test_support::make_temp_dir("host");
  const fs::path folder = base / "profile";
  fs::create_directory(folder);
  const std::pair<mode_t, HostCheck> modes[] = {{0700, HostCheck::Ok},
                                                {0500, HostCheck::Ok},
                                                {0750, HostCheck::NeedsPrivateHost},
                                                {0701, HostCheck::NeedsPrivateHost}};
  for (const auto& [mode, expected] : modes) {
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    EXPECT_EQ(check_private_folder(folder), expected) << std::oct << mode;
  }
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  fs::create_directory_symlink(folder, base / "link");
  EXPECT_EQ(check_private_folder(base / "link"), HostCheck::NeedsPrivateHost);
  test_support::write_file(base / "file", "x");
  EXPECT_EQ(check_private_folder(base / "file"), HostCheck::NeedsPrivateHost);
  EXPECT_EQ(check_private_folder(base / "missing"), HostCheck::NeedsPrivateHost);
}

TEST(ClaudeHostChecks, AFileIsPrivateWithOwnerOnlyModeAndASingleLink) {
  const fs::path base = test_support::make_temp_dir("host");
  const fs::path file = base / "secret";
  test_support::write_file(file, "x");
  auto check = [&] {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const HostCheck result = check_private_file(fd);
    if (fd >= 0) ::close(fd);
    return result;
  };
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  EXPECT_EQ(check(), HostCheck::Ok);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  EXPECT_EQ(check(), HostCheck::NeedsPrivateHost);
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  fs::create_hard_link(file, base / "second");
  EXPECT_EQ(check(), HostCheck::NeedsPrivateHost);
  fs::remove(base / "second");
  EXPECT_EQ(check(), HostCheck::Ok);
  const int folder = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_EQ(check_private_file(folder), HostCheck::NeedsPrivateHost);
  ::close(folder);
}

}  // namespace
}  // namespace tarn::bots::claude
