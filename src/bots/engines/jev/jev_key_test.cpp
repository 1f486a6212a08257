/*
 * Exercises the key file through JevDecider's save, load, status and clear calls, and looks at the
 * file itself to confirm what reached the disk. Each test gets a fresh temporary folder, so none
 * sees another's key.
 */
#include "bots/engines/jev/jev_key.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bots/engines/jev/jev_decider.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::jev {
namespace {

class JevKeyTest : public ::testing::Test {
 protected:
  // Declared first because `file` and `decider` are built from it, and members are initialised in
  // order of declaration.
  std::filesystem::path home = test_support::make_temp_dir("jev-key");
  std::filesystem::path file = home / "jev.key";
  JevDecider decider{home, [] { return true; }};
};

TEST_F(JevKeyTest, AKeyIsSavedTrimmedAndPrivately) {
  const auto saved = decider.save_key("  \t key-1  \n");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->configured);
  EXPECT_EQ(test_support::read_file(file), "key-1");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(decider.load_key(), "key-1");

  const std::string longest(kMaxKeyChars, 'k');
  ASSERT_TRUE(decider.save_key(longest));
  EXPECT_EQ(decider.load_key(), longest);
  std::string accents;
  // The letter takes two bytes in UTF-8, so this key is 1024 bytes long yet exactly 512
  // characters, and must be accepted.
  for (std::size_t i = 0; i < kMaxKeyChars; ++i) accents += "é";
  ASSERT_TRUE(decider.save_key(accents));
}

TEST_F(JevKeyTest, AKeyWithSpacesOrControlsOrTooLongIsRefusedAndTheOldOneStays) {
  ASSERT_TRUE(decider.save_key("old"));
  // Literals are split after a hex escape because a following "b" would be read as another hex
  // digit. The entry with a zero byte needs its explicit length, or the string would end at "a".
  const std::string refused[] = {
      "",
      "   ",
      "a b",
      "a\tb",
      "a\u00a0b",                         // no-break space
      "a\u2028b",                         // line separator
      "a\x01" "b",
      "a\x7f" "b",
      "a\xc2\x85" "b",                    // U+0085, white space and a control
      "a\xc2\x9f" "b",
      std::string("a\0b", 3),
      "bad\xff",                          // not UTF-8
      std::string(kMaxKeyChars + 1, 'k'),
  };
  for (const auto& key : refused) {
    const auto saved = decider.save_key(key);
    ASSERT_FALSE(saved) << key;
    EXPECT_EQ(saved.error(), "the key is empty, has spaces, or is longer than 512 characters");
  }
  EXPECT_EQ(test_support::read_file(file), "old");
}

TEST_F(JevKeyTest, ABlankOrMissingFileIsNoKey) {
  EXPECT_EQ(decider.load_key(), std::nullopt);
  EXPECT_FALSE(decider.status().configured);
  // A no-break space is white space too, so trimming leaves nothing of this file.
  test_support::write_file(file, " \n\t\u00a0");
  EXPECT_EQ(decider.load_key(), std::nullopt);
  EXPECT_FALSE(decider.status().configured);
  test_support::write_file(file, "  by-hand \n");
  EXPECT_EQ(decider.load_key(), "by-hand");
  test_support::write_file(file, "bad\xff");
  EXPECT_EQ(decider.load_key(), std::nullopt) << "not text";
}

TEST_F(JevKeyTest, ClearingRemovesTheFileAndAMissingFileIsNoError) {
  const auto nothing = decider.clear_key();
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->configured);
  ASSERT_TRUE(decider.save_key("k"));
  const auto cleared = decider.clear_key();
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared->configured);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(JevKeyTest, AFileThatCannotBeWrittenOrRemovedGivesTheFolderError) {
  // A non-empty folder in the key's place can neither be replaced by a file nor removed, which
  // makes both calls fail.
  std::filesystem::create_directories(file / "inside");
  const auto saved = decider.save_key("secret-key");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("could not read or write the bot's folder: ")) << saved.error();
  // The error text must not carry the key.
  EXPECT_EQ(saved.error().find("secret-key"), std::string::npos);
  const auto cleared = decider.clear_key();
  ASSERT_FALSE(cleared);
  EXPECT_TRUE(cleared.error().starts_with("could not read or write the bot's folder: ")) << cleared.error();
}

}  // namespace
}  // namespace tarn::bots::jev
