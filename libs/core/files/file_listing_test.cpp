// Directory listings and file search in a real repository with ignore rules.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "core/files/directory_listing.hpp"
#include "core/files/file_search.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/test_repos.hpp"
#include "support/temp_env.hpp"

namespace tarn_core::files {
namespace {

using test_repos::git;
using test_repos::write;
namespace fs = std::filesystem;

std::vector<std::string> names(const DirectoryListing& listing) {
  std::vector<std::string> out;
  for (const auto& e : listing.entries) out.push_back(e.name);
  return out;
}

// Null when no entry has the name, so a test can state an absence; the pointer leads into
// `listing` and lasts no longer than it.
const FileEntry* entry(const DirectoryListing& listing, std::string_view name) {
  for (const auto& e : listing.entries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

std::vector<std::string> paths(const std::vector<FileMatch>& matches) {
  std::vector<std::string> out;
  for (const auto& m : matches) out.push_back(m.path);
  return out;
}

// A repository with tracked, untracked, ignored and hidden files, and one tracked file inside an
// ignored folder. Made anew by each test that uses it, so one may delete files.
struct Repo {
  fs::path w = test_repos::make_repo(test_support::make_temp_dir("listing") / "w");
  Repo() {
    write(w / ".gitignore", "dist/\nbuild/\n*.log\nfoo/\n");
    write(w / "dist" / "keep.txt", "tracked in an ignored folder");
    // git refuses to add a path below an ignored folder without -f.
    git(w, {"add", "-f", ".gitignore", "dist/keep.txt"});
    git(w, {"commit", "--quiet", "-m", "ignore"});
    write(w / "build" / "out.o", "");
    write(w / "foobar.txt", "");
    write(w / "foo" / "x", "");
    write(w / "app.log", "");
    write(w / "src" / "Main.cpp", "");
    write(w / "src" / "util" / "Strings.hpp", "");
    write(w / ".env", "");
    write(w / ".github" / "ci.yml", "");
    // Needs a file system that tells case apart, where this file can lie beside .git.
    write(w / ".GIT", "not the git folder");
  }
};

// The last two sort keys show in "A" before "a": lower-cased they are equal, and the bytes 41 and
// 61 decide. zlink counts as a folder because its target is one.
TEST(DirectoryListing, SortsFoldersFirstByLowerCaseThenBytes) {
  const auto w = test_support::make_temp_dir("listing");
  for (auto name : {"b", "A", "a"}) write(w / name, "");
  fs::create_directories(w / "Z");
  fs::create_directories(w / ".git");
  fs::create_symlink(w / "Z", w / "zlink");
  // Its target cannot be examined, so the link keeps the kind File.
  fs::create_symlink(w / "gone", w / "dangling");
  auto listing = list_directory(w, "");
  ASSERT_TRUE(listing);
  EXPECT_EQ(names(*listing), (std::vector<std::string>{"Z", "zlink", "A", "a", "b", "dangling"}));
  EXPECT_EQ(*entry(*listing, "zlink"), (FileEntry{"zlink", FileKind::Directory, true, false}));
  EXPECT_EQ(*entry(*listing, "dangling"), (FileEntry{"dangling", FileKind::File, true, false}));
  EXPECT_FALSE(listing->truncated);  // outside a repository nothing is ignored, and nothing fails
  EXPECT_EQ(list_directory(w, "b").error().message(), "b is not a folder");
  EXPECT_EQ(list_directory(w, "../x").error().kind, FileError::Kind::InvalidPath);
}

TEST(DirectoryListing, CapsAtFiveThousand) {
  const auto w = test_support::make_temp_dir("listing");
  // Makes 5001 files, f00000 to f05000; the padding lets name order equal number order, so the cut
  // drops f05000.
  for (int i = 0; i <= 5000; ++i) write(w / fmt::format("f{:05}", i), "");
  auto listing = list_directory(w, "");
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->entries.size(), 5000u);
  EXPECT_TRUE(listing->truncated);
  EXPECT_EQ(listing->entries.back().name, "f04999");
  // With exactly 5000 left, the limit is met but not passed.
  fs::remove(w / "f05000");
  EXPECT_FALSE(list_directory(w, "")->truncated);
}

TEST(DirectoryListing, MarksWhatGitIgnores) {
  Repo r;
  auto root = list_directory(r.w, "");
  ASSERT_TRUE(root);
  EXPECT_EQ(entry(*root, ".git"), nullptr);
  EXPECT_NE(entry(*root, ".GIT"), nullptr);
  EXPECT_TRUE(entry(*root, "build")->ignored);
  EXPECT_FALSE(entry(*root, "dist")->ignored);  // it still holds a tracked file
  EXPECT_TRUE(entry(*root, "foo")->ignored);    // foobar.txt is not below foo/
  EXPECT_TRUE(entry(*root, "app.log")->ignored);
  EXPECT_FALSE(entry(*root, "src")->ignored);
  EXPECT_FALSE(entry(*root, ".env")->ignored);
  // Here the paths asked of git carry the prefix "src/"; util comes first as a folder although
  // "main.cpp" sorts before it.
  EXPECT_EQ(names(*list_directory(r.w, "src")), (std::vector<std::string>{"util", "Main.cpp"}));
}

TEST(FileSearch, MatchesWholePathsInAnyCase) {
  Repo r;
  // The query matches in the folder part as well.
  EXPECT_EQ(paths(*search_files(r.w, "", "UTIL", false, false)), (std::vector<std::string>{"src/util/Strings.hpp"}));
  // Spaces around the query do not count.
  EXPECT_EQ(paths(*search_files(r.w, "", " main ", false, false)), (std::vector<std::string>{"src/Main.cpp"}));
  // An empty query matches all paths, less the hidden and the ignored; dist/keep.txt stays because
  // it is tracked, and README.md leads because capitals come first in byte order.
  EXPECT_EQ(paths(*search_files(r.w, "", "", false, false)),
            (std::vector<std::string>{"README.md", "dist/keep.txt", "foobar.txt", "src/Main.cpp",
                                      "src/util/Strings.hpp"}));
  EXPECT_EQ(paths(*search_files(r.w, "src", "", false, false)),
            (std::vector<std::string>{"src/Main.cpp", "src/util/Strings.hpp"}));
}

TEST(FileSearch, HiddenIgnoredLinksAndDeletedFiles) {
  Repo r;
  fs::create_symlink(r.w / "README.md", r.w / "readme-link.md");
  // git still lists the file in its index, so the search has to look at the disk to leave it out.
  fs::remove(r.w / "dist" / "keep.txt");  // tracked, gone from the disk
  // The last flag lets in hidden names, the one before it ignored files, as the out.o searches
  // below show.
  auto hidden = paths(*search_files(r.w, "", "", false, true));
  EXPECT_NE(std::ranges::find(hidden, ".env"), hidden.end());
  EXPECT_NE(std::ranges::find(hidden, ".github/ci.yml"), hidden.end());
  EXPECT_NE(std::ranges::find(hidden, ".gitignore"), hidden.end());
  EXPECT_EQ(std::ranges::find(hidden, "readme-link.md"), hidden.end());
  EXPECT_EQ(std::ranges::find(hidden, "dist/keep.txt"), hidden.end());
  EXPECT_TRUE(search_files(r.w, "", "out.o", false, false)->empty());
  EXPECT_EQ(*search_files(r.w, "", "out.o", true, false), (std::vector<FileMatch>{{"build/out.o", true}}));
  EXPECT_EQ(search_files(r.w, "README.md", "", false, false).error().message(), "README.md is not a folder");
  EXPECT_EQ(search_files(r.w, "../x", "", false, false).error().message(),
            "not a valid path inside the worktree: ../x");
}

TEST(FileSearch, StopsAtTwoHundredFiftyInPathOrder) {
  const auto w = test_repos::make_repo(test_support::make_temp_dir("search") / "w");
  // Created from n299 down, so creation order cannot pass for path order.
  for (int i = 0; i < 300; ++i) write(w / "many" / fmt::format("n{:03}.txt", 299 - i), "");
  // A match that is no regular file, first in path order, takes no place.
  fs::create_symlink(w / "many" / "n000.txt", w / "many" / "a-link.txt");
  write(w / "many" / "b" / "x", "");
  auto found = *search_files(w, "many", "n", false, false);
  ASSERT_EQ(found.size(), 250u);
  // Its own name has no "n"; the folder "many" matches. It takes one of the 250 places, which
  // leaves n000 to n248.
  EXPECT_EQ(found[0].path, "many/b/x");
  EXPECT_EQ(found[1].path, "many/n000.txt");
  EXPECT_EQ(found.back().path, "many/n248.txt");
}

TEST(FileMatchRecord, ReadsBothMembersAndIgnoresOthers) {
  // Each row is an input and the error it must give, empty for a good read. A record may come as
  // an object in any member order or as an array in field order.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {R"({"ignored":true,"path":"a.txt","score":3})", ""},
      {R"(["a.txt",true])", ""},
      {R"({"path":"a.txt"})", "missing field `ignored`"},
      {R"(["a.txt"])", "invalid length 1, expected struct FileMatch with 2 elements"},
      {R"("a.txt")", "invalid type: string \"a.txt\", expected struct FileMatch"},
  };
  for (const auto& [text, message] : rows) {
    auto read = json::from_value<FileMatch>(json::parse(text).value());
    EXPECT_EQ(read ? std::string() : read.error().message, message) << text;
    if (read) {
      EXPECT_EQ(*read, (FileMatch{"a.txt", true}));
    }
  }
  EXPECT_EQ(json::to_json(FileMatch{"b/c.rs", false}), R"({"path":"b/c.rs","ignored":false})");
}

}  // namespace
}  // namespace tarn_core::files
