#include "core/private_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "support/temp_env.hpp"

namespace tarn_core::private_file {
namespace {
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 0777;
}

TEST(PrivateFile, WritesFileAndFoldersPrivately) {
  const fs::path root = test_support::make_temp_dir("pf");
  const fs::path target = root / "a" / "b" / "secret.json";
  ASSERT_TRUE(write_private_file(target, "{\"k\":1}\n").has_value());
  EXPECT_EQ(test_support::read_file(target), "{\"k\":1}\n");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(root / "a"), 0700u);
  EXPECT_EQ(mode_of(root / "a" / "b"), 0700u);
  ASSERT_TRUE(write_private_file(target, "second").has_value());
  EXPECT_EQ(test_support::read_file(target), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

TEST(PrivateFile, FailureLeavesTheTargetAlone) {
  const fs::path root = test_support::make_temp_dir("pf");
  fs::create_directories(root / "target.json");  // a folder cannot be renamed over
  test_support::write_file(root / "target.json" / "inside", "kept");
  auto written = write_private_file(root / "target.json", "new");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().path, root / "target.json");
  EXPECT_EQ(test_support::read_file(root / "target.json" / "inside"), "kept");
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);

  test_support::write_file(root / "plain", "x");
  auto under_file = write_private_file(root / "plain" / "child.json", "y");
  ASSERT_FALSE(under_file.has_value());
  EXPECT_EQ(under_file.error().path, root / "plain");
}

TEST(PrivateFile, ConcurrentWritersNeverMixTheirBytes) {
  const fs::path target = test_support::make_temp_dir("pf") / "shared.json";
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&, i] {
      const std::string body(64 * 1024, static_cast<char>('a' + i));
      for (int round = 0; round < 5; ++round) EXPECT_TRUE(write_private_file(target, body).has_value());
    });
  }
  for (auto& writer : writers) writer.join();
  const std::string final_text = test_support::read_file(target);
  ASSERT_EQ(final_text.size(), 64u * 1024u);
  EXPECT_EQ(final_text.find_first_not_of(final_text[0]), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tarn_core::private_file
