/*
 * Exercises the skill file functions on real folders in temporary directories. The parser is
 * tested on plain strings, while the writing, listing, digest and copy tests build small trees and
 * compare what comes back. The digest also serves as the measure of a faithful copy, since it
 * covers paths, modes and contents, so its own test underpins the copy test.
 */
#include "bots/store/skill_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_env.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
using test_support::make_temp_dir;
using test_support::read_file;
using test_support::write_file;

using Fields = std::vector<std::pair<std::string, std::string>>;

// The checks here do not stop the test: a failed listing or digest is reported and gives an empty
// string.
std::string digest_of(const fs::path& folder) {
  auto files = skill_folder_entry(folder);
  EXPECT_TRUE(files) << files.error();
  auto digest = files ? skill_digest(folder, *files) : std::expected<std::string, std::string>("");
  EXPECT_TRUE(digest) << digest.error();
  return digest ? *digest : "";
}

// Has a file at the top, one in a subfolder and a script without the execute bit set here, so the
// tests can change name, content and mode separately.
fs::path sample_skill(const fs::path& folder) {
  write_file(folder / "SKILL.md", "---\nname: sample\ndescription: Does things\n---\nSteps\n");
  write_file(folder / "docs" / "guide.md", "guide");
  write_file(folder / "run.sh", "echo hi\n");
  return folder;
}

TEST(SkillFiles, FrontMatterReadsFieldsContinuationsAndQuotes) {
  struct Case {
    std::string text;
    Fields fields;
    std::string body;
  };
  // Each case is one rule of the parser. Among them: a folded value joins its lines with one
  // space, a quote that never closes stays in the value, a repeated key is kept twice, and a first
  // line with a leading space opens no front matter. The bodies show that carriage returns go and
  // that a final line feed is added only after a front matter block.
  const std::vector<Case> cases = {
      {"---\nname: a\ndescription:\n  the line\n---\nbody", {{"name", "a"}, {"description", "the line"}}, "body\n"},
      {"---  \r\ndescription: >-\n  one\n\ttwo\n---\r\nx\r\ny\n", {{"description", "one two"}}, "x\ny\n"},
      {"---\ndescription: \"quoted\"\nname: 'single'\n---\n", {{"description", "quoted"}, {"name", "single"}}, "\n"},
      {"---\ndescription: \"only open\n---\n", {{"description", "\"only open"}}, "\n"},
      {"---\ndescription: \"say \\\"hi\\\"\"\n---\n", {{"description", "say \"hi\""}}, "\n"},
      {"---\n  before any field\nno colon\nk: v\nk: w\n---\n", {{"k", "v"}, {"k", "w"}}, "\n"},
      {" ---\nname: a\n---\nrest", {}, " ---\nname: a\n---\nrest"},
      {"---\nname: never closed\n", {}, "---\nname: never closed\n"},
  };
  for (const Case& c : cases) {
    const FrontMatter read = parse_front_matter(c.text);
    EXPECT_EQ(read.fields, c.fields) << c.text;
    EXPECT_EQ(read.body, c.body) << c.text;
  }
}

TEST(SkillFiles, NormalFormRoundTripsTheDescriptionWithoutPilingEscapes) {
  const fs::path folder = make_temp_dir();
  // The description has both characters that JSON escapes with a backslash. Reading must undo
  // exactly what writing added, or each save and load would add another layer.
  ASSERT_TRUE(skill_header(folder, "notes", "a \"quoted\" \\ word", "Body\n"));
  EXPECT_EQ(read_file(folder / "SKILL.md"),
            "---\nname: notes\ndescription: \"a \\\"quoted\\\" \\\\ word\"\n---\nBody\n");
  auto read = read_skill_file(folder);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->name, "notes");
  EXPECT_EQ(read->description, "a \"quoted\" \\ word");
  EXPECT_EQ(read->body, "Body\n");
}

TEST(SkillFiles, SkillMarkdownOverTwoMebibytesIsTooBig) {
  const fs::path folder = make_temp_dir();
  const std::string head = "---\nname: big\ndescription: d\n---\n";
  // The padding leaves room for the 33 bytes of the head, so this file has exactly 2097152 bytes
  // and is the largest that passes. The next one has a single byte more.
  write_file(folder / "SKILL.md", head + std::string(kMaxSkillBytes - head.size(), 'x'));
  EXPECT_TRUE(read_skill_markdown(folder / "SKILL.md"));
  write_file(folder / "SKILL.md", head + std::string(kMaxSkillBytes + 1 - head.size(), 'x'));
  EXPECT_EQ(read_skill_file(folder).error(), kSkillTooBig);
}

TEST(SkillFiles, FilesSortComponentByComponent) {
  const fs::path folder = make_temp_dir();
  // Compared as plain strings, "a-b" would come before "a/b", since "-" is below "/". By
  // components, "a" is a prefix of "a-b" and comes first, so everything in folder "a" precedes
  // "a-b". "SKILL.md" leads because upper case letters sort below lower case.
  for (const char* name : {"a-b", "a.txt", "a/b", "a/a/z", "SKILL.md"}) write_file(folder / name, name);
  // Folders without files must not show up in the listing.
  fs::create_directories(folder / "empty" / "inner");
  auto files = skill_folder_entry(folder);
  ASSERT_TRUE(files) << files.error();
  std::vector<std::string> relative;
  for (const fs::path& file : *files) relative.push_back(file.lexically_relative(folder).string());
  EXPECT_EQ(relative, (std::vector<std::string>{"SKILL.md", "a/a/z", "a/b", "a-b", "a.txt"}));
}

TEST(SkillFiles, DigestIsStableAcrossPlacesAndFollowsNamesBytesAndModesOnly) {
  const fs::path one = sample_skill(make_temp_dir() / "one");
  const fs::path two = sample_skill(make_temp_dir() / "deeper" / "two");
  const std::string digest = digest_of(one);
  ASSERT_EQ(digest.size(), 64U);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(digest_of(two), digest);

  fs::last_write_time(two / "run.sh", fs::file_time_type::clock::now() - std::chrono::hours(5));
  fs::create_directories(two / "empty");
  EXPECT_EQ(digest_of(two), digest) << "times and empty folders do not count";

  write_file(two / "run.sh", "echo ho\n");
  const std::string one_byte = digest_of(two);
  EXPECT_NE(one_byte, digest);
  // Restoring the old content has to restore the old digest, which also gives the mode check below
  // a known starting point.
  write_file(two / "run.sh", "echo hi\n");
  EXPECT_EQ(digest_of(two), digest);
  fs::permissions(two / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  EXPECT_NE(digest_of(two), digest);
  // The execute bit goes back off first, so the new file name alone accounts for the last
  // difference.
  fs::permissions(two / "run.sh", fs::perms::owner_exec, fs::perm_options::remove);
  fs::rename(two / "docs" / "guide.md", two / "docs" / "guides.md");
  EXPECT_NE(digest_of(two), digest);
}

TEST(SkillFiles, ALinkEvenToAFileInsideRefusesListingAndCopy) {
  const fs::path skill = sample_skill(make_temp_dir() / "linked");
  // The target is a sibling inside the skill, so the refusal depends on the entry being a link and
  // not on where it points.
  fs::create_symlink("guide.md", skill / "docs" / "again.md");
  EXPECT_EQ(skill_folder_entry(skill).error(), kSkillHasLink);
  const fs::path copy = make_temp_dir() / "copy";
  EXPECT_EQ(copy_skill_folder(skill, copy).error(), kSkillHasLink);

  const fs::path piped = sample_skill(make_temp_dir() / "piped");
  // The listing names a FIFO with the same text as a link, while the copy tells the two apart and
  // answers kNotASkill.
  ASSERT_EQ(::mkfifo((piped / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(skill_folder_entry(piped).error(), kSkillHasLink);
  EXPECT_EQ(copy_skill_folder(piped, make_temp_dir() / "copy").error(), kNotASkill);
}

TEST(SkillFiles, CopyKeepsModesWithinTwoHundredEntriesAndTwoMebibytes) {
  struct Case {
    std::size_t files;          // besides SKILL.md, inside the folder "f"
    std::size_t bytes_each;
    bool copies;
  };
  // The folder "f" is an entry too.
  const std::vector<Case> cases = {{198, 1, true}, {199, 1, false}, {2, kMaxSkillBytes / 2 - 40, true},
                                   {2, kMaxSkillBytes / 2, false}};
  // With 198 files, SKILL.md and the folder "f" make 200 entries, and one more file is over. By
  // size, two files of 1048536 bytes and the 33 bytes of SKILL.md make 2097105, below the limit of
  // 2097152; two full halves reach the limit alone, and SKILL.md pushes them past it.
  for (const Case& c : cases) {
    const fs::path source = make_temp_dir() / "big";
    write_file(source / "SKILL.md", "---\nname: big\ndescription: d\n---\n");
    for (std::size_t i = 0; i < c.files; ++i) write_file(source / "f" / std::to_string(i), std::string(c.bytes_each, 'x'));
    // Gives one file a mode unlike its neighbours', so a copy that used one fixed mode for all
    // would be noticed.
    fs::permissions(source / "f" / "0", fs::perms::owner_exec, fs::perm_options::add);
    const fs::path copy = make_temp_dir() / "copy";
    auto copied = copy_skill_folder(source, copy);
    if (!c.copies) {
      EXPECT_EQ(copied.error(), kSkillTooBig) << c.files << " x " << c.bytes_each;
      continue;
    }
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(digest_of(copy), digest_of(source));
    EXPECT_EQ(fs::status(copy / "f" / "0").permissions(), fs::status(source / "f" / "0").permissions());
  }
}

TEST(SkillFiles, SkillNamesAreLowercaseDigitsAndHyphensUpToSixtyFour) {
  for (const std::string& name : std::vector<std::string>{"a", "web-login-2", std::string(64, 'z')}) EXPECT_TRUE(valid_skill_name(name)) << name;
  // The last name is one character over the limit. The accented letter is refused because neither
  // of its UTF-8 bytes is in the allowed set.
  for (const std::string& name : std::vector<std::string>{"", "Web", "a b", "a_b", "é", std::string(65, 'z')}) {
    EXPECT_FALSE(valid_skill_name(name)) << name;
  }
}

}  // namespace
}  // namespace tarn::bots
