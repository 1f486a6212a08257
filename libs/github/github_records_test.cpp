/*
 * Pins the JSON form of the records from both directions: built records must give an exact text,
 * and given texts must read or be refused. The two shared constants are spliced into larger
 * expected texts, so they have to agree with the records the tests build.
 */
#include "github/github_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace {

using tarn_core::json::from_json;
using tarn_core::json::to_json;

// Compared as plain strings, so spacing and key order count: no blanks, and keys in the order of
// the Mapping's field list.
const std::string kRevision = R"({"headSha":"h","baseSha":"b"})";
const std::string kRepository = R"({"installationId":7,"id":42,"fullName":"octo/tarn","private":false})";

TEST(GitHubRecords, TheSummaryIsWrittenInItsOrderWithAbsentValuesAsNull) {
  tarn_github::GitHubSummary summary;
  // Filled by position: installation 7, repository 42. Swapping the two ids in the struct would
  // still compile, but would fail the comparison below.
  summary.repository = {7, 42, "octo/tarn", false};
  summary.workflow_runs.push_back({300, "CI", "queued", std::nullopt, "2026-12-01T10:00:00Z", "u"});
  // Empty lists come out as [] and empty optionals as null. No key is left out.
  EXPECT_EQ(to_json(summary),
            R"({"repository":)" + kRepository +
                R"(,"pullRequests":[],"workflowRuns":[{"id":300,"name":"CI","status":"queued","conclusion":null,)"
                R"("updatedAt":"2026-12-01T10:00:00Z","url":"u"}],"checks":[],"checksForRunId":null})");
}

TEST(GitHubRecords, TheFilesPageIsWrittenInItsOrder) {
  tarn_github::GitHubPullFilesPage page;
  page.revision = {"h", "b"};
  page.page = 2;
  page.max_pages = 10;
  page.total_changed_files = 11;
  // A renamed file whose patch was dropped, so one entry shows a filled optional, an empty one and
  // an enum name.
  page.files.push_back(
      {"a.txt", "old.txt", "renamed", 0, 0, std::nullopt, tarn_github::GitHubPatchStatus::OmittedByLimit});
  EXPECT_EQ(to_json(page), R"({"revision":)" + kRevision +
                               R"(,"page":2,"nextPage":null,"maxPages":10,"totalChangedFiles":11,"filesLimited":false,)"
                               R"("files":[{"path":"a.txt","previousPath":"old.txt","status":"renamed","additions":0,)"
                               R"("deletions":0,"patch":null,"patchStatus":"omittedByLimit"}]})");
}

TEST(GitHubRecords, GitHubsRecordsSkipUnknownMembersAndTheRevisionAndDraftRefuseThem) {
  struct Case {
    std::string text;
    bool reads;
  };
  // The extra keys sit once at the top and once inside a check. The refused texts lack "checks"
  // and the repository's "installationId", so a gap in a nested record fails the whole summary.
  const std::vector<Case> summaries = {
      {R"({"repository":)" + kRepository + R"(,"pullRequests":[],"workflowRuns":[],"checks":[],"extra":1})", true},
      {R"({"repository":)" + kRepository +
           R"(,"pullRequests":[],"workflowRuns":[],"checks":[{"id":1,"name":"b",)"
           R"("status":"queued","x":[]}]})",
       true},
      {R"({"repository":)" + kRepository + R"(,"pullRequests":[],"workflowRuns":[]})", false},
      {R"({"repository":{"id":42,"fullName":"octo/tarn","private":false},"pullRequests":[],"workflowRuns":[],)"
       R"("checks":[]})",
       false},
  };
  for (const Case& c : summaries)
    EXPECT_EQ(from_json<tarn_github::GitHubSummary>(c.text).has_value(), c.reads) << c.text;

  EXPECT_TRUE(from_json<tarn_github::GitHubPrRevision>(kRevision).has_value());
  EXPECT_FALSE(from_json<tarn_github::GitHubPrRevision>(R"({"headSha":"h","baseSha":"b","at":1})").has_value());

  auto draft = from_json<tarn_github::GitHubReviewDraft>(R"({"body":"ok"})");
  ASSERT_TRUE(draft.has_value());
  EXPECT_TRUE(draft->comments.empty());
  // A verdict smuggled into a draft is refused, not ignored.
  EXPECT_FALSE(from_json<tarn_github::GitHubReviewDraft>(R"({"body":"ok","event":"APPROVE"})").has_value());
  auto comment = from_json<tarn_github::GitHubReviewDraft>(
      R"({"body":"ok","comments":[{"path":"a","line":3,"side":"LEFT","body":"b"}]})");
  ASSERT_TRUE(comment.has_value());
  EXPECT_EQ(comment->comments.at(0).side, tarn_github::GitHubReviewSide::Left);
  // Differs from the accepted text above only in the case of the side.
  EXPECT_FALSE(from_json<tarn_github::GitHubReviewDraft>(
                   R"({"body":"ok","comments":[{"path":"a","line":3,"side":"left","body":"b"}]})")
                   .has_value());
}

}  // namespace
