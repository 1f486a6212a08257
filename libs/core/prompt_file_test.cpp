/*
 * Runs the prompt file writer on the real file system and checks what is left on disk: contents,
 * name, modes and removed entries. Each test passes its own temporary root, so the folder that
 * prompt_folder derives from it begins missing, or in the state the test gives it. Refusals are
 * checked twice, by the error's message and by what was not written.
 */
#include "core/prompt_file.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_env.hpp"
#include "support/machine_needs.hpp"

namespace tarn_core::file_image {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sets the modification time to exactly 86,400 seconds ago, the edge of "a day old or older", and
// leaves the access time alone. Without AT_SYMLINK_NOFOLLOW a link's target would be aged and the
// link itself would still look new.
void age_by_a_day(const fs::path& path) {
  const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 86'400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(PromptFile, WritesUpToTheLimitAndRefusesOneByteMore) {
  const fs::path root = test_support::make_temp_dir("tmp");
  const std::string limit(kPromptLimit, 'x');
  auto written = write_prompt_file(limit, root);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(read(*written), limit);
  EXPECT_EQ(written->parent_path(), prompt_folder(root));
  EXPECT_TRUE(written->filename().string().starts_with("prompt-"));
  EXPECT_EQ(written->extension(), ".md");
  struct stat info {};
  ASSERT_EQ(::stat(written->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(prompt_folder(root).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  auto refused = write_prompt_file(limit + "x", root);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the prompt is too long");
  // One entry means that the refused call left nothing behind and that the fresh first file was
  // kept.
  EXPECT_EQ(std::distance(fs::directory_iterator(prompt_folder(root)), fs::directory_iterator()), 1);
}

TEST(PromptFile, EachCallIsANewFileAndEntriesADayOldGo) {
  const fs::path root = test_support::make_temp_dir("tmp");
  auto first = write_prompt_file("", root);
  ASSERT_TRUE(first);
  EXPECT_EQ(read(*first), "");
  const fs::path target = root / "kept-elsewhere";
  test_support::write_file(target, "not mine to remove");
  const fs::path link = prompt_folder(root) / "old-link";
  fs::create_symlink(target, link);
  age_by_a_day(*first);
  age_by_a_day(link);

  auto second = write_prompt_file("fix it", root);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  EXPECT_FALSE(fs::exists(*first));
  // is_symlink asks about the link itself, so a link left dangling would be noticed too.
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read(target), "not mine to remove") << "a link is removed, never followed";
}

TEST(PromptFile, RefusesAFolderThatIsALinkOrAnotherUsers) {
  const fs::path root = test_support::make_temp_dir("tmp");
  const fs::path elsewhere = test_support::make_temp_dir("elsewhere");
  // The link leads to a folder of the same user, so being a link is the only ground for refusal.
  fs::create_directory_symlink(elsewhere, prompt_folder(root));
  auto through_link = write_prompt_file("x", root);
  ASSERT_FALSE(through_link);
  EXPECT_TRUE(through_link.error().message().starts_with("could not write the prompt file: "));
  EXPECT_TRUE(fs::is_empty(elsewhere));

  TARN_NEED_ROOT();
  const fs::path other_root = test_support::make_temp_dir("tmp");
  fs::create_directory(prompt_folder(other_root));
  ASSERT_EQ(::chown(prompt_folder(other_root).c_str(), 65534, 65534), 0);
  auto foreign = write_prompt_file("x", other_root);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message(),
            "could not write the prompt file: " + prompt_folder(other_root).string() + " belongs to another user");
}

TEST(PromptFile, AFolderOpenToOthersIsMadePrivate) {
  const fs::path root = test_support::make_temp_dir("tmp");
  // chmod follows because the umask cuts the mode of a new directory: with 022, 0777 becomes 0755.
  fs::create_directory(prompt_folder(root));
  ::chmod(prompt_folder(root).c_str(), 0777);
  ASSERT_TRUE(write_prompt_file("x", root));
  struct stat info {};
  ASSERT_EQ(::stat(prompt_folder(root).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace tarn_core::file_image
