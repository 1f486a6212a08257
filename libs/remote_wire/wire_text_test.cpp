/*
 * Pins the two text rules of the link: which UUID spellings are read and that they are written
 * back as one, and which worktree paths are accepted. Both tests run tables of inputs through the
 * pure functions and touch no files.
 */
#include <gtest/gtest.h>

#include <string>

#include "remote_wire/uuid.hpp"
#include "remote_wire/worktree_path.hpp"

namespace remote_wire {
namespace {

TEST(WireText, UuidsReadFromEveryUsualFormAndWriteOneWay) {
  const std::string want = "0b9d7c52-1e4f-4a3b-9c8d-7e6f5a4b3c2d";
  for (const std::string& text :
       {want, std::string("0B9D7C52-1E4F-4A3B-9C8D-7E6F5A4B3C2D"), std::string("0b9d7c521e4f4a3b9c8d7e6f5a4b3c2d"),
        "{" + want + "}", "urn:uuid:" + want}) {
    auto id = parse_uuid(text);
    ASSERT_TRUE(id) << text << ": " << id.error();
    EXPECT_EQ(uuid_text(*id), want) << text;
  }
  // One break each: no text, 35 and 37 characters, an underscore for a hyphen, a "g", an unclosed
  // brace, braces after the urn prefix, and a hyphen where a digit belongs.
  for (const std::string& text : {std::string(), want.substr(1), want + "0", std::string("0b9d7c52-1e4f-4a3b-9c8d_7e6f5a4b3c2d"),
                                  std::string("0b9d7c521e4f4a3b9c8d7e6f5a4b3c2g"), "{" + want, "urn:uuid:{" + want + "}",
                                  "-" + want.substr(1)}) {
    EXPECT_FALSE(parse_uuid(text)) << text;
  }
}

TEST(WireText, WorktreePathsHaveOneSpelling) {
  struct Case {
    std::string path;
    bool ok;
  };
  // The NUL case passes its length, 3, since a string built from the bare literal would end at
  // "a".
  const Case cases[] = {
      {"", true},
      {"a", true},
      {"src/app/main.cpp", true},
      {"dir with space/é.txt", true},
      {".gitignore", true},
      {".github/workflows/ci.yml", true},
      {"a/.git2/b", true},
      {std::string(4096, 'a'), true},
      {std::string(4097, 'a'), false},
      {"/etc/passwd", false},
      {"a//b", false},
      {"a/", false},
      {"./a", false},
      {"a/./b", false},
      {"..", false},
      {"a/../b", false},
      {".git", false},
      {"sub/.GiT/config", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_worktree_relative_path(c.path), c.ok) << c.path.substr(0, 40);
  }
}

}  // namespace
}  // namespace remote_wire
