/*
 * Exercises the private file functions on real files in temporary folders: modes and contents
 * after a write, failed writes, the refusals of read_private_file, links followed or replaced, and
 * writers running at once. Several tests count the entries of a folder, since a temporary file
 * left behind would show up as a second one. Steps within a test build on the files that earlier
 * steps left.
 */
#include "core/private_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ios>
#include <thread>
#include <vector>

#include "support/temp_env.hpp"

namespace tarn_core::private_file {
namespace {
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat status {};
  // A failed stat records a failure and leaves status zeroed, so the mode returned is 0.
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
  // One entry after two writes: both temporary names were renamed away.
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
  // The rename failed after the temporary file was complete, so its removal by the PendingFile
  // destructor is what keeps the count at one.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);

  test_support::write_file(root / "plain", "x");
  auto under_file = write_private_file(root / "plain" / "child.json", "y");
  ASSERT_FALSE(under_file.has_value());
  // The error names the parent that is no folder, not the file asked for.
  EXPECT_EQ(under_file.error().path, root / "plain");
}

TEST(PrivateFile, ReadsBackOnlyAPlainPrivateFileWithinItsLimit) {
  const fs::path root = test_support::make_temp_dir("pf");
  const fs::path file = root / "settings.json";
  auto missing = read_private_file(file, 16);
  ASSERT_TRUE(missing.has_value());
  // A missing file is a success holding no text, not an error.
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(write_private_file(file, "0123456789abcdef").has_value());
  auto exact = read_private_file(file, 16);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->value_or(""), "0123456789abcdef");
  // The file's 16 bytes already exceed 15 at the size check, before anything is read.
  EXPECT_FALSE(read_private_file(file, 15).has_value()) << "over the limit";

  fs::create_symlink(file, root / "link.json");
  EXPECT_FALSE(read_private_file(root / "link.json", 16).has_value()) << "a link is not followed";

  fs::create_hard_link(file, root / "second.json");
  EXPECT_FALSE(read_private_file(file, 16).has_value()) << "a second hard link";
  fs::remove(root / "second.json");
  // With the second name gone the link count is back to one.
  ASSERT_TRUE(read_private_file(file, 16).has_value());

  // Each mode sets one bit outside the owner's: group read, others' read and group execute.
  for (unsigned mode : {0640u, 0604u, 0610u}) {
    fs::permissions(file, static_cast<fs::perms>(mode));
    EXPECT_FALSE(read_private_file(file, 16).has_value()) << std::oct << mode;
  }
  fs::permissions(file, static_cast<fs::perms>(0600));
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_FALSE(read_private_file(file, 16).has_value()) << "a folder";
}

TEST(PrivateFile, ALinkIsFollowedOrReplacedAsAsked) {
  const fs::path root = test_support::make_temp_dir("pf");
  fs::create_directories(root / "real");
  test_support::write_file(root / "real" / "dotfile", "old");
  fs::create_symlink(root / "real" / "dotfile", root / "linked");

  auto followed = prepare_file(root / "linked", "through", 0600);
  ASSERT_TRUE(followed.has_value());
  ASSERT_TRUE(followed->commit().has_value());
  EXPECT_TRUE(fs::is_symlink(root / "linked"));
  EXPECT_EQ(test_support::read_file(root / "real" / "dotfile"), "through");

  auto replaced = prepare_file(root / "linked", "instead", 0600, Links::Replace);
  ASSERT_TRUE(replaced.has_value());
  // The link sits in root and its file in root/real, so this tells which of the two folders was
  // chosen.
  EXPECT_EQ(replaced->temp().parent_path(), root);
  ASSERT_TRUE(replaced->commit().has_value());
  EXPECT_FALSE(fs::is_symlink(root / "linked"));
  EXPECT_EQ(test_support::read_file(root / "linked"), "instead");
  EXPECT_EQ(test_support::read_file(root / "real" / "dotfile"), "through") << "the link's file is left alone";
  EXPECT_EQ(mode_of(root / "linked"), 0600u);
}

TEST(PrivateFile, ConcurrentWritersNeverMixTheirBytes) {
  const fs::path target = test_support::make_temp_dir("pf") / "shared.json";
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&, i] {
      // Each writer's body is one letter repeated, a to h, so a mix of two writers would show.
      const std::string body(64 * 1024, static_cast<char>('a' + i));
      for (int round = 0; round < 5; ++round) EXPECT_TRUE(write_private_file(target, body).has_value());
    });
  }
  for (auto& writer : writers) writer.join();
  const std::string final_text = test_support::read_file(target);
  ASSERT_EQ(final_text.size(), 64u * 1024u);
  // A result of npos means that every byte equals the first, so the text is one writer's.
  EXPECT_EQ(final_text.find_first_not_of(final_text[0]), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tarn_core::private_file
