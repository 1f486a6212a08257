// Pages of a pull request's files through the fake gh, each guarded by a
// lookup before and after the fetch.

#include "core/pull_request/pull_request_files.hpp"

#include <gtest/gtest.h>

#include "core/pull_request/fake_gh_for_tests.hpp"

namespace tarn_core::pull_request::pull_request_files {
namespace {

// Has to equal the head commit in the pr_view_open.json fixture, or the lookup before each page
// would refuse it.
const std::string kHead = "3f2a9c1d8e7b6a5f4e3d2c1b0a9f8e7d6c5b4a39";

// Answers for the lookup and for the three pages of pull request 42. Rules in extra_first go in
// front, so they take effect before the general lookup rule, and their text must end with a comma
// to keep the array valid.
std::string files_rules(const std::string& extra_first = "") {
  return "[" + extra_first +
         R"({"prefix":["pr","view"],"stdoutFile":"pr_view_open.json"},
            {"args":["api","repos/{owner}/{repo}/pulls/42/files?per_page=30&page=1"],"stdoutFile":"pr_files_page1.json"},
            {"args":["api","repos/{owner}/{repo}/pulls/42/files?per_page=30&page=2"],"stdoutFile":"pr_files_page2.json"},
            {"args":["api","repos/{owner}/{repo}/pulls/42/files?per_page=30&page=3"],"stdoutFile":"pr_files_page3.json"}])";
}

TEST(PullRequestFiles, SixtyOneFilesPageAsThirtyThirtyOne) {
  fake_gh::FakeGh gh(files_rules());
  const auto folder = test_support::make_temp_dir("wt");
  std::vector<std::size_t> sizes;
  // Follows next_page the way a caller would, starting at page 1 and stopping when a page names no
  // successor.
  std::optional<std::uint32_t> next = 1;
  std::vector<std::optional<std::uint32_t>> nexts;
  while (next) {
    auto page = pull_request_file_page(folder, 42, kHead, *next);
    ASSERT_TRUE(page.has_value()) << page.error().message();
    sizes.push_back(page->files.size());
    nexts.push_back(page->next_page);
    next = page->next_page;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{30, 30, 1}));
  // Pages 1 and 2 are full and name the next one. Page 3 holds a single file, fewer than 30, so it
  // ends the loop.
  EXPECT_EQ(nexts, (std::vector<std::optional<std::uint32_t>>{2, 3, std::nullopt}));
  EXPECT_EQ(gh.calls().size(), 9u);  // lookup, page, lookup, each time
}

TEST(PullRequestFiles, RefusesPagesOfAnotherPullRequestOrHead) {
  const auto folder = test_support::make_temp_dir("wt");
  {
    fake_gh::FakeGh gh(files_rules());
    // One step outside each limit: number 0, page 0 and page 101. These are refused on the
    // arguments alone, which the empty call list below confirms.
    for (auto [number, page] : {std::pair{0u, 1u}, {42u, 0u}, {42u, 101u}}) {
      auto refused = pull_request_file_page(folder, number, kHead, page);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error().message(), "invalid pull request number or file page");
    }
    EXPECT_TRUE(gh.calls().empty());
    // An empty head, another number and another commit, each with a valid page, so the refusal has
    // to come from the comparison with the lookup.
    for (auto [number, head] : {std::pair{42u, std::string()}, {43u, kHead}, {42u, std::string(40, 'a')}}) {
      auto refused = pull_request_file_page(folder, number, head, 1);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error().message(), "the pull request changed; reload it to see its files");
    }
  }
  // A push lands while the page is on its way: the second lookup sees a new head.
  fake_gh::FakeGh gh(files_rules(
      R"({"prefix":["pr","view"],"stdoutFile":"pr_view_open.json","times":1},
         {"prefix":["pr","view"],"stdout":"{\"number\":42,\"title\":\"t\",\"url\":\"u\",\"state\":\"OPEN\",\"isDraft\":false,\"headRefName\":\"b\",\"headRefOid\":\"0000000000000000000000000000000000000000\"}"},)"));
  // The first lookup uses up the rule limited to one time and matches kHead. The second falls to
  // the next rule, whose head is all zeros, so the page already fetched is thrown away.
  auto moved = pull_request_file_page(folder, 42, kHead, 1);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().message(), "the pull request changed; reload it to see its files");
  // Lookup, page and lookup all ran, so the refusal came after the fetch and not from the first
  // check.
  EXPECT_EQ(gh.calls().size(), 3u);
}

TEST(PullRequestFiles, PatchesAndBadAnswers) {
  // One byte over the patch limit, and below it a patch of exactly the limit.
  const std::string big(65'537, 'x');
  const std::string edge(65'536, 'y');
  // The first file loses its patch, the second keeps it and carries 4294967295, the largest 32-bit
  // count, and the third has no patch at all plus an unknown key, which is ignored.
  auto page = parse_file_page(R"([{"filename":"a","status":"modified","additions":1,"deletions":2,"patch":")" + big +
                                  R"("},{"filename":"b","status":"added","additions":4294967295,"deletions":0,"patch":")" +
                                  edge + R"("},{"filename":"c","status":"removed","additions":0,"deletions":3,"x":1}])",
                              100);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->files[0].patch, std::nullopt);
  EXPECT_EQ(page->files[0].deletions, 2u);
  EXPECT_EQ(page->files[1].patch->size(), 65'536u);
  EXPECT_EQ(page->files[2].patch, std::nullopt);
  EXPECT_EQ(page->next_page, std::nullopt);

  std::string thirty = "[";
  // The comma goes before every entry but the first, which gives a valid array of 30 files,
  // exactly one full page.
  for (int i = 0; i < 30; ++i) thirty += std::string(i ? "," : "") + R"({"filename":"f","status":"s","additions":0,"deletions":0})";
  thirty += "]";
  // The same full list gives a successor on page 99 but not on page 100, the last page allowed. An
  // empty list gives none either.
  EXPECT_EQ(parse_file_page(thirty, 99)->next_page, 100u);
  EXPECT_EQ(parse_file_page(thirty, 100)->next_page, std::nullopt);
  EXPECT_EQ(parse_file_page("[]", 2)->next_page, std::nullopt);

  // A null status, a negative count, a count one above the 32-bit range, a repeated key, and an
  // object in place of the array. One bad entry refuses the whole page instead of being skipped.
  for (const std::string& bad : std::vector<std::string>{R"([{"filename":"a","status":null,"additions":0,"deletions":0}])",
                                R"([{"filename":"a","status":"s","additions":-1,"deletions":0}])",
                                R"([{"filename":"a","status":"s","additions":4294967296,"deletions":0}])",
                                R"([{"filename":"a","filename":"b","status":"s","additions":0,"deletions":0}])",
                                R"({"message":"Not Found"})"}) {
    auto refused = parse_file_page(bad, 1);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error().message(), "GitHub returned an invalid pull request file list");
  }
}

TEST(PullRequestFiles, NotSignedInFromTheLookup) {
  // The rule matches every gh call that starts with pr, so the first lookup fails and the page is
  // never requested.
  fake_gh::FakeGh gh(R"([{"prefix":["pr"],"exit":1,"stderr":"To get started with GitHub CLI, please run:  gh auth login"}])");
  auto page = pull_request_file_page(test_support::make_temp_dir("wt"), 42, kHead, 1);
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error().message(), "the GitHub CLI is not logged in");
  // The failure keeps the type of the step it came from: the lookup's own error, not the GhError
  // that a failed page request would give.
  EXPECT_TRUE(std::holds_alternative<PullRequestLookupError>(page.error().value));
}

}  // namespace
}  // namespace tarn_core::pull_request::pull_request_files
