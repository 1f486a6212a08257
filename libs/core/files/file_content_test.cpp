// File text with its hash and the conflict-safe save, and image reads, on
// real files.

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "core/files/file_content.hpp"
#include "core/files/file_image.hpp"
#include "core/test_repos.hpp"
#include "support/temp_env.hpp"

namespace tarn_core::files {
namespace {

using test_repos::write;
using K = FileError::Kind;

constexpr std::string_view kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Gives one string for both outcomes, so a test can compare the user's message and still see an
// unexpected success as "ok".
std::string error_text(const auto& result) { return result ? std::string("ok") : result.error().message(); }

// Counts hidden names too, so a leftover ".tmp" file would raise the number.
std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The byte order mark and the CRLF line ends come back as stored, and the hash is taken over those
// same bytes; its 64 digits are 32 bytes at two each.
TEST(FileContent, ReadsTextExactlyWithItsHash) {
  const auto w = test_support::make_temp_dir("text");
  write(w / "empty.txt", "");
  write(w / "crlf.txt", "\xEF\xBB\xBFone\r\ntwo\r\n");
  EXPECT_EQ(*read_text_file(w, "empty.txt"), (FileText{"", std::string(kEmptyHash)}));
  auto crlf = read_text_file(w, "crlf.txt");
  ASSERT_TRUE(crlf);
  EXPECT_EQ(crlf->content, "\xEF\xBB\xBFone\r\ntwo\r\n");
  EXPECT_EQ(crlf->hash, content_hash(crlf->content));
  EXPECT_EQ(crlf->hash.size(), 64u);
}

// Tries each limit from both sides: 2097152 bytes pass and one more fails, a NUL at index 7999 is
// inside the searched 8000 bytes and one at 8000 is just past them.
TEST(FileContent, RefusesWhatIsNotEditableText) {
  const auto w = test_support::make_temp_dir("text");
  write(w / "limit.txt", std::string(kTextLimit, 'a'));
  write(w / "over.txt", std::string(kTextLimit + 1, 'a'));
  std::string nul_early(8000, 'a');
  nul_early[7999] = '\0';
  std::string nul_late(8001, 'a');
  nul_late[8000] = '\0';
  write(w / "early.bin", nul_early);
  write(w / "late.txt", nul_late);
  // E9 opens a three-byte UTF-8 sequence, but the file ends right after it.
  write(w / "latin1.txt", "caf\xE9");
  // The literal is split because "def" would otherwise be read as more hex digits of the last
  // escape. F0 opens a four-byte sequence that lacks its fourth byte here.
  write(w / "cut.txt", "abc\xF0\x9F\x98" "def\n");  // as long as the U+FFFD that replaces it
  fs::create_directories(w / "dir");
  EXPECT_TRUE(read_text_file(w, "limit.txt"));
  EXPECT_EQ(error_text(read_text_file(w, "over.txt")), "over.txt is larger than the 2097152 bytes Tarn opens as text");
  EXPECT_EQ(error_text(read_text_file(w, "early.bin")), "early.bin is not a text file Tarn can edit");
  EXPECT_TRUE(read_text_file(w, "late.txt"));
  EXPECT_EQ(read_text_file(w, "latin1.txt").error().kind, K::NotText);
  EXPECT_EQ(read_text_file(w, "cut.txt").error().kind, K::NotText);
  EXPECT_EQ(error_text(read_text_file(w, "dir")), "dir is not a file");
  EXPECT_EQ(read_text_file(w, "../x").error().kind, K::InvalidPath);
}

TEST(FileContent, StaleHashLeavesTheOtherWritersContent) {
  const auto w = test_support::make_temp_dir("text");
  write(w / "notes.md", "mine\n");
  const auto read = read_text_file(w, "notes.md");
  ASSERT_TRUE(read);
  write(w / "notes.md", "the agent's\n");  // another writer, after our read
  // The hash still stands for the text "mine", so the comparison just before the rename fails and
  // the other writer's text stays.
  auto refused = write_text_file(w, "notes.md", "my edit\n", read->hash);
  EXPECT_EQ(error_text(refused), "notes.md changed on disk since it was opened");
  EXPECT_EQ(test_support::read_file(w / "notes.md"), "the agent's\n");
  EXPECT_EQ(entries_in(w), 1u);  // no temporary file left behind

  const auto fresh = read_text_file(w, "notes.md");
  auto saved = write_text_file(w, "notes.md", "merged\n", fresh->hash);
  ASSERT_TRUE(saved) << error_text(saved);
  EXPECT_EQ(saved->hash, content_hash("merged\n"));
  EXPECT_EQ(test_support::read_file(w / "notes.md"), "merged\n");
  // No expected hash: an overwrite, whatever is on disk.
  write(w / "notes.md", "again theirs\n");
  // Empty content is a valid save that leaves an empty file, not a missing one.
  EXPECT_TRUE(write_text_file(w, "notes.md", "", std::nullopt));
  EXPECT_EQ(test_support::read_file(w / "notes.md"), "");
  EXPECT_EQ(entries_in(w), 1u);
}

TEST(FileContent, SaveKeepsModeAndLinksAndCreatesNothing) {
  const auto root = test_support::make_temp_dir("text");
  const auto w = root / "w";
  write(w / "run.sh", "#!/bin/sh\n");
  ::chmod((w / "run.sh").c_str(), 0755);
  fs::create_symlink(w / "run.sh", w / "alias.sh");
  write(root / "outside.txt", "keep\n");
  fs::create_symlink(root / "outside.txt", w / "out.txt");
  ASSERT_TRUE(write_text_file(w, "alias.sh", "#!/bin/sh\necho hi\n", std::nullopt));
  // A rename over the link itself would leave a regular file here and the old text in run.sh.
  EXPECT_TRUE(fs::is_symlink(w / "alias.sh"));
  EXPECT_EQ(test_support::read_file(w / "run.sh"), "#!/bin/sh\necho hi\n");
  // The replacement began with mode 0600, so 0755 shows that the old bits were carried over.
  EXPECT_EQ(fs::status(w / "run.sh").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_EQ(error_text(write_text_file(w, "out.txt", "x", std::nullopt)), "out.txt points outside the worktree");
  EXPECT_EQ(test_support::read_file(root / "outside.txt"), "keep\n");
  // A save needs an existing file, since it takes the mode and the name from the one it finds.
  EXPECT_EQ(write_text_file(w, "new.txt", "x", std::nullopt).error().kind, K::NotFound);
  EXPECT_FALSE(fs::exists(w / "new.txt"));
  EXPECT_EQ(write_text_file(w, "run.sh", std::string(kTextLimit + 1, 'x'), std::nullopt).error().kind, K::TooLarge);
}

TEST(FileImage, ReadsImagesByExtensionOnly) {
  const auto w = test_support::make_temp_dir("image");
  write(w / "photo.JPG", "\xFF\xD8\xFFhi");
  write(w / "vector.svg", "<svg/>");
  write(w / "README", "text");
  auto photo = read_image_file(w, "photo.JPG");
  ASSERT_TRUE(photo);
  // Five bytes are one full group of three and a rest of two, hence eight characters with one "="
  // at the end.
  EXPECT_EQ(*photo, (FileImage{"image/jpeg", "/9j/aGk="}));
  EXPECT_EQ(error_text(read_image_file(w, "vector.svg")), "vector.svg is not a text file Tarn can edit");
  EXPECT_EQ(read_image_file(w, "README").error().kind, K::NotText);
  EXPECT_EQ(read_image_file(w, "missing.txt").error().kind, K::NotText);  // before the disk is looked at
  EXPECT_EQ(read_image_file(w, "missing.png").error().kind, K::NotFound);
  const auto big = w / "big.png";
  { std::ofstream(big, std::ios::binary).flush(); }
  // Sets the size one byte past the limit without writing the bytes; the recorded size alone gets
  // it refused.
  fs::resize_file(big, kImageLimit + 1);
  EXPECT_EQ(error_text(read_image_file(w, "big.png")), "big.png is larger than the 20971520 bytes Tarn opens as text");
  for (auto [name, mime] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"a.png", "image/png"}, {"a.jpeg", "image/jpeg"}, {"a.gif", "image/gif"}, {"a.webp", "image/webp"},
           {"a.AVIF", "image/avif"}, {"a.bmp", "image/bmp"}, {"d/a.ico", "image/x-icon"}}) {
    // None of these files exist: the answer comes from the path alone.
    EXPECT_EQ(image_mime(name), mime) << name;
  }
  EXPECT_EQ(image_mime(".png"), std::nullopt);
}

}  // namespace
}  // namespace tarn_core::files
