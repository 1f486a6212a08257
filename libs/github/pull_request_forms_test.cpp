/*
 * Pins the edges of the form checks, the patch anchors and the page and detail builders, mostly at
 * a limit and one step past it. Larger groups are tables run through one loop, which prints the
 * case's name or input on failure. Small builders supply valid defaults, so a case spells out
 * little more than the part it is about. Inputs are built in memory, so no test needs a
 * connection.
 */
#include "github/pull_request_forms.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "github/diff_anchors.hpp"
#include "github/pull_request_reads.hpp"

namespace pull_request_forms_tests {

using namespace tarn_github;
using namespace tarn_github::catalog_github;
using tarn_github::catalog_github_pr::FileResponse;
using Side = GitHubReviewSide;

// Both ids satisfy valid_sha, and they differ so that a head and base swapped by the code under
// test would show up in a comparison.
const std::string kHead(40, 'a');
const std::string kBase(40, 'b');

TEST(PullRequestForms, CommitIdsPathsAndHunkRanges) {
  EXPECT_TRUE(valid_sha("0123456789abcdef0123456789abcdef01234567"));
  // One run of upper-case digits is enough to refuse an id that is otherwise well formed.
  EXPECT_FALSE(valid_sha("0123456789ABCDEF0123456789abcdef01234567"));
  EXPECT_FALSE(valid_sha(std::string(40, '0')));
  EXPECT_FALSE(valid_sha(std::string(39, 'a')));
  EXPECT_FALSE(valid_sha(std::string(41, 'a')));

  // Dots are refused only as a whole segment of "." or "..", so a leading dot and a segment of
  // three dots both pass.
  for (const char* good : {"a", "src/main.cpp", ".github/workflows/ci.yml", "a/.../b"}) {
    EXPECT_TRUE(valid_repo_path(good)) << good;
  }
  // The bytes C2 85 encode the control character U+0085, and 1025 is one byte past the path limit.
  for (const std::string& bad : {std::string(""), std::string("/a"), std::string("a/"), std::string("a//b"),
                                std::string("a/./b"), std::string("../a"), std::string("a\tb"), std::string("a\x7f"),
                                std::string("a\xc2\x85"), std::string(1025, 'x')}) {
    EXPECT_FALSE(valid_repo_path(bad)) << bad;
  }
  EXPECT_TRUE(valid_repo_path(std::string(1024, 'x')));
  // The bytes C3 A9 encode a printable letter, so bytes above 0x7F are not refused as such.
  EXPECT_TRUE(valid_repo_path("caf\xc3\xa9"));

  using Range = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  // The text is split at its first comma, so "1,2,3" leaves "2,3" as a count that is not all
  // digits. The last row shows the largest sum that fits: 4294967294 plus 1 is 4294967295, whereas
  // the row before it would go one further.
  const std::pair<const char*, Range> ranges[] = {
      {"1", std::pair{1u, 1u}},          {"12,3", std::pair{12u, 3u}},  {"+5,+0", std::pair{5u, 0u}},
      {"0,0", std::pair{0u, 0u}},        {"0", std::nullopt},           {"0,1", std::nullopt},
      {"", std::nullopt},                {"+", std::nullopt},           {"1,", std::nullopt},
      {"++1", std::nullopt},             {"1,2,3", std::nullopt},       {"-1", std::nullopt},
      {"4294967296", std::nullopt},      {"4294967295,1", std::nullopt}, {"4294967294,1", std::pair{4294967294u, 1u}},
  };
  for (const auto& [text, want] : ranges) EXPECT_EQ(parse_hunk_range(text), want) << text;
}

// A result of nullopt means the patch is refused as a whole: a hunk that breaks off early yields
// no anchors, not even for the lines already read. In the two-hunk case, the first context line is
// old 10 and new 10 and is anchored on the right only. The removed line is left 11, the next
// context line is old 12 and new 11, hence right 11, and the second hunk adds right 19. The marker
// for a missing final newline takes up no line on either side, but must match exactly.
TEST(PullRequestForms, APatchShowsItsLinesOnTheirSides) {
  const struct {
    const char* name;
    std::string patch;
    std::optional<DiffAnchors> anchors;
  } cases[] = {
      {"single lines", "@@ -1 +1 @@\n-old\n+new", DiffAnchors{{Side::Left, 1}, {Side::Right, 1}}},
      {"a new file", "@@ -0,0 +1,3 @@\n+a\n+b\n+c\n",
       DiffAnchors{{Side::Right, 1}, {Side::Right, 2}, {Side::Right, 3}}},
      {"context and two hunks", "@@ -10,3 +10,2 @@ fn main\n ctx\n-gone\n ctx2\n@@ -20,0 +19,1 @@\n+added",
       DiffAnchors{{Side::Right, 10}, {Side::Left, 11}, {Side::Right, 11}, {Side::Right, 19}}},
      {"carriage returns", "@@ -1 +1 @@\r\n-old\r\n+new\r\n", DiffAnchors{{Side::Left, 1}, {Side::Right, 1}}},
      {"no newline marker", "@@ -1 +1 @@\n-old\n\\ No newline at end of file\n+new",
       DiffAnchors{{Side::Left, 1}, {Side::Right, 1}}},
      {"marker with a trailing space", "@@ -1 +1 @@\n-old\n\\ No newline at end of file \n+new", std::nullopt},
      {"old start 0 with a count", "@@ -0,1 +1 @@\n-a\n+b", std::nullopt},
      {"more lines than counted", "@@ -1 +1 @@\n-old\n+new\n+more", std::nullopt},
      {"ends before the counts", "@@ -1,2 +1,2 @@\n ctx", std::nullopt},
      {"next hunk before the counts", "@@ -1,2 +1,2 @@\n ctx\n@@ -5 +5 @@\n-a\n+b", std::nullopt},
      {"text before a hunk", "diff --git a/x b/x\n@@ -1 +1 @@\n-a\n+b", std::nullopt},
      {"an empty line", "@@ -1,2 +1,2 @@\n ctx\n\n ctx", std::nullopt},
      {"an unknown line", "@@ -1 +1 @@\n-a\n*b", std::nullopt},
      {"no closing marks", "@@ -1 +1\n-a\n+b", std::nullopt},
      {"two spaces between ranges", "@@ -1  +1 @@\n-a\n+b", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(patch_anchors(c.patch), c.anchors) << c.name;
}

// The default body is acceptable, so a refusal in a case that passes only comments comes from
// those comments.
GitHubReviewDraft draft_with(std::vector<GitHubInlineComment> comments, std::string body = "Looks fine.") {
  return {.body = std::move(body), .comments = std::move(comments)};
}

GitHubInlineComment on(std::string path, std::uint32_t line, Side side = Side::Right, std::string body = "Why?") {
  return {.path = std::move(path), .line = line, .side = side, .body = std::move(body)};
}

TEST(PullRequestForms, ADraftIsBoundedNonEmptyAndUnique) {
  const GitHubPrRevision revision{.head_sha = kHead, .base_sha = kBase};
  const std::string bounds(texts::kDraftOutOfBounds);
  std::vector<GitHubInlineComment> twelve, thirteen;
  for (std::uint32_t i = 1; i <= 13; ++i) (i <= 12 ? twelve : thirteen).push_back(on("f", i));
  thirteen.insert(thirteen.begin(), twelve.begin(), twelve.end());
  const struct {
    const char* name;
    GitHubPrRevision revision;
    GitHubReviewDraft draft;
    std::optional<std::string> text;
  } cases[] = {
      {"plain", revision, draft_with({}), std::nullopt},
      {"a body at the limit", revision, draft_with({}, std::string(12288, 'x')), std::nullopt},
      {"a body past it", revision, draft_with({}, std::string(12289, 'x')), bounds},
      {"a blank body", revision, draft_with({}, " \n \n"), bounds},
      {"a tab in the body", revision, draft_with({}, "a\tb\r\nc"), std::nullopt},
      {"a control in the body", revision, draft_with({}, "a\x01"), bounds},
      {"a C1 control in the body", revision, draft_with({}, "a\xc2\x9b"), bounds},
      {"twelve comments", revision, draft_with(twelve), std::nullopt},
      {"thirteen", revision, draft_with(thirteen), bounds},
      {"both sides of a line", revision, draft_with({on("f", 3, Side::Left), on("f", 3, Side::Right)}), std::nullopt},
      {"one side twice", revision, draft_with({on("f", 3), on("f", 3)}), bounds},
      {"line 0", revision, draft_with({on("f", 0)}), bounds},
      {"a bad path", revision, draft_with({on("a//b", 1)}), bounds},
      {"a long comment", revision, draft_with({on("f", 1, Side::Right, std::string(4097, 'x'))}), bounds},
      {"a blank comment", revision, draft_with({on("f", 1, Side::Right, "  ")}), bounds},
      {"an upper-case head", {std::string(40, 'A'), kBase}, draft_with({}, ""), std::string(texts::kRevisionRequired)},
      {"a zero base", {kHead, std::string(40, '0')}, draft_with({}), std::string(texts::kRevisionRequired)},
  };
  // The case with an upper-case head also has an empty body. Expecting the revision text there
  // fixes the order of the checks: revision first, draft second.
  for (const auto& c : cases) {
    EXPECT_EQ(catalog_github_pr::review_error_text(c.revision, c.draft), c.text) << c.name;
  }
}

// The patch stays optional so that a case can tell a file without a patch from one whose patch is
// empty.
FileResponse file(std::string name, std::optional<std::string> patch) {
  return {.filename = std::move(name),
          .previous_filename = std::nullopt,
          .status = "modified",
          .additions = 1,
          .deletions = 0,
          .patch = std::move(patch)};
}

TEST(PullRequestForms, PagesAnnounceWhatIsLeft) {
  const GitHubPrRevision revision{.head_sha = kHead, .base_sha = kBase};
  // With 10 files to a page and 10 pages at most, 100 files can be reached. So 95 files end on
  // page 10 without being limited, while 101 files are limited and page 10 still names no next
  // page. The file list passed in is empty throughout, so the results must come from the page
  // number and the changed count.
  const struct {
    std::uint32_t page;
    std::uint32_t changed;
    std::optional<std::uint32_t> next;
    bool limited;
  } cases[] = {{10, 95, std::nullopt, false}, {9, 95, 10, false}, {10, 101, std::nullopt, true},
               {1, 10, std::nullopt, false},  {1, 11, 2, false},  {1, 0, std::nullopt, false}};
  for (const auto& c : cases) {
    auto page = catalog_github_pr::files_page(revision, c.page, c.changed, {});
    EXPECT_EQ(page.next_page, c.next) << c.page << "/" << c.changed;
    EXPECT_EQ(page.files_limited, c.limited) << c.page << "/" << c.changed;
    EXPECT_EQ(page.max_pages, 10u);
    EXPECT_EQ(page.total_changed_files, c.changed);
  }
}

TEST(PullRequestForms, PatchesAreHandedOnWithinThePageBudget) {
  const GitHubPrRevision revision{.head_sha = kHead, .base_sha = kBase};
  // Returns the statuses in file order and checks on the way that a patch is present exactly when
  // its status says Available.
  auto statuses = [&](const std::vector<FileResponse>& files) {
    std::vector<GitHubPatchStatus> got;
    for (const auto& shown : catalog_github_pr::files_page(revision, 1, 10, files).files) {
      got.push_back(shown.patch_status);
      EXPECT_EQ(shown.patch.has_value(), shown.patch_status == GitHubPatchStatus::Available) << shown.path;
    }
    return got;
  };
  using S = GitHubPatchStatus;
  // The first patch is exactly at the limit for one file, the second one byte past it.
  EXPECT_EQ(statuses({file("a", std::string(12288, 'x')), file("b", std::string(12289, 'x'))}),
            (std::vector<S>{S::Available, S::OmittedByLimit}));
  // The first two patches use 20000 of the 24576 bytes, so the third does not fit. It is left out
  // without using up any budget or ending the page: the fourth, of 4576 bytes, fills the budget
  // exactly and is still shown.
  EXPECT_EQ(statuses({file("a", std::string(10000, 'x')), file("b", std::string(10000, 'x')),
                      file("c", std::string(10000, 'x')), file("d", std::string(4576, 'x'))}),
            (std::vector<S>{S::Available, S::Available, S::OmittedByLimit, S::Available}));
  EXPECT_EQ(statuses({file("a", std::nullopt), file("b", "")}), (std::vector<S>{S::Unavailable, S::Unavailable}));

  // U+202E is an invisible character that reverses text direction; such a status is replaced, not
  // passed on.
  auto odd = file("x", std::nullopt);
  odd.status = "\u202e";
  EXPECT_EQ(catalog_github_pr::files_page(revision, 1, 1, {odd}).files.front().status, "unknown");
}

TEST(PullRequestForms, DetailsCutTheBodyAtACharacter) {
  catalog_github_pr::Pull pull;
  // The id and the number differ, so the URL expected below shows that the number is the one used.
  pull.id = 900;
  pull.number = 5;
  pull.title = "  \u202e ";
  pull.body = std::string(8191, 'x') + "\xc3\xa9" + "tail";  // the cut falls inside "é"
  pull.state = "open";
  pull.changed_files = 3;
  pull.user = catalog_github_pr::User{.login = "bad login"};
  pull.updated_at = "2026-01-02T03:04:05Z";
  pull.head = {.sha = kHead, .ref = "feature"};
  pull.base = {.sha = kBase, .ref = "", .repo = {.id = 42, .full_name = "o/r"}};
  const GitHubRepository repository{.installation_id = 7, .id = 42, .full_name = "o/r", .is_private = true};

  // The two-byte letter begins at byte 8192, the last one allowed, so a plain cut would keep half
  // of it; the body ends at 8191 bytes instead. The title holds nothing visible and the base
  // branch is empty, so both get a fallback text, while a login with a space yields no author.
  auto details = catalog_github_pr::pull_request_details(pull, repository, "https://github.example");
  EXPECT_EQ(details.body, std::string(8191, 'x'));
  EXPECT_TRUE(details.body_truncated);
  EXPECT_EQ(details.title, "Pull request");
  EXPECT_EQ(details.author, std::nullopt);
  EXPECT_EQ(details.head_ref, "feature");
  EXPECT_EQ(details.base_ref, "Unknown branch");
  EXPECT_EQ(details.revision, (GitHubPrRevision{.head_sha = kHead, .base_sha = kBase}));
  EXPECT_EQ(details.url, "https://github.example/o/r/pull/5");

  // A body of exactly 8192 bytes is kept whole and is not marked as truncated.
  pull.body = std::string(8192, 'x');
  pull.user = catalog_github_pr::User{.login = "octo-cat"};
  details = catalog_github_pr::pull_request_details(pull, repository, "https://github.example");
  EXPECT_FALSE(details.body_truncated);
  EXPECT_EQ(details.body.size(), 8192u);
  EXPECT_EQ(details.author, "octo-cat");
}

}  // namespace pull_request_forms_tests
