// The JSON forms of the pull-request records as the UI and tarn-server send
// and read them.

#include "core/pull_request/pull_request_records.hpp"

#include <gtest/gtest.h>

namespace tarn_core::pull_request {
namespace {

// The tag `kind` decides which form is read, wherever it stands in the object: here it comes last,
// yet the text written back puts it first.
TEST(PullRequestRecords, ActionReadsItsTaggedForms) {
  auto merge = json::from_json<PullRequestAction>(R"({"method":"rebase","auto":true,"kind":"merge"})");
  ASSERT_TRUE(merge.has_value()) << merge.error().message;
  EXPECT_EQ(*merge, PullRequestAction(pr_action::Merge{MergeMethod::Rebase, true}));
  EXPECT_EQ(json::to_json(*merge), R"({"kind":"merge","method":"rebase","auto":true})");

  // A member that the chosen form does not have is skipped, so `close` with a `method` still
  // equals a plain Close.
  auto close = json::from_json<PullRequestAction>(R"({"kind":"close","method":"squash"})");
  ASSERT_TRUE(close.has_value());
  EXPECT_EQ(*close, PullRequestAction(pr_action::Close{}));
  EXPECT_EQ(json::to_json(PullRequestAction(pr_action::MarkDraft{})), R"({"kind":"markDraft"})");

  // Each text breaks one rule. The third has both members of a merge but no tag, and the form is
  // not inferred from them. Only the start of a message is compared, so what follows it may change
  // freely.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"kind":"merge","method":"squash"})", "missing field `auto`"},
      {R"({"kind":"squash"})", "unknown variant `squash`"},
      {R"({"method":"squash","auto":false})", "missing field `kind`"},
      {R"({"kind":"merge","method":"fast","auto":false})", "unknown variant `fast`"},
  };
  for (const auto& [text, start] : refused) {
    auto read = json::from_json<PullRequestAction>(text);
    // ASSERT rather than EXPECT: reading error() from a result that holds a value is undefined, so
    // the test has to stop here.
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_TRUE(read.error().message.starts_with(start)) << read.error().message;
  }
}

TEST(PullRequestRecords, PullRequestAndPagesWriteEveryMember) {
  PullRequest pr;
  // The largest unsigned 32-bit number, to show that it passes through both directions unchanged.
  pr.number = 4294967295u;
  pr.title = "t";
  pr.url = "u";
  pr.state = PullRequestState::Merged;
  pr.merge_state = MergeState::Unstable;
  const std::string text = json::to_json(pr);
  EXPECT_EQ(text,
            R"({"number":4294967295,"title":"t","url":"u","state":"merged","isDraft":false,"review":null,)"
            R"("headBranch":"","headSha":"","baseBranch":"","mergeState":"unstable","autoMerge":false,"checks":[]})");
  auto back = json::from_json<PullRequest>(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, pr);
  // Swaps the eight letters of the state for upper case: names of variants are matched by exact
  // case.
  auto upper = json::from_json<PullRequest>(std::string(text).replace(text.find("unstable"), 8, "UNSTABLE"));
  ASSERT_FALSE(upper.has_value());
  EXPECT_TRUE(upper.error().message.starts_with("unknown variant `UNSTABLE`, expected one of `clean`"));
  // The prefix `{"number":` fills offsets 0 to 9, so the ten digits start at offset 10. The new
  // value is 2^32, one more than fits, and must be refused rather than wrap to 0.
  EXPECT_FALSE(json::from_json<PullRequest>(std::string(text).replace(10, 10, "4294967296")).has_value());

  // Absent optionals are written as null, not left out.
  PullRequestFilePage page{{{"a.txt", "added", 1, 0, std::nullopt}}, std::nullopt};
  EXPECT_EQ(json::to_json(page),
            R"({"files":[{"filename":"a.txt","status":"added","additions":1,"deletions":0,"patch":null}],"nextPage":null})");
  auto request = json::from_json<CreatePullRequestRequest>(R"({"title":"T","body":"","base":"main","draft":true})");
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(json::to_json(*request), R"({"base":"main","title":"T","body":"","draft":true})");
  auto remote = json::from_json<CreateRemoteRequest>(
      R"({"owner":"me","name":"x","visibility":"public","push":false,"description":"dropped"})");
  ASSERT_TRUE(remote.has_value());
  EXPECT_EQ(json::to_json(*remote), R"({"owner":"me","name":"x","visibility":"public","push":false})");
}

TEST(PullRequestRecords, RepositoryVisibilityReadsOnlyItsTwoLowerCaseNames) {
  EXPECT_EQ(json::from_json<RepoVisibility>(R"("public")").value(), RepoVisibility::Public);
  EXPECT_EQ(json::from_value<RepoVisibility>(json::Value("private")).value(), RepoVisibility::Private);
  EXPECT_EQ(json::from_value<RepoVisibility>(json::Value("Public")).error().message,
            "unknown variant `Public`, expected `private` or `public`");
  // Only a read from text can add a position. Column 8 is the closing quote of the eight-character
  // text `"Public"`; the same failure from a Value above ends without one.
  EXPECT_EQ(json::from_json<RepoVisibility>(R"("Public")").error().message,
            "unknown variant `Public`, expected `private` or `public` at line 1 column 8");
}

}  // namespace
}  // namespace tarn_core::pull_request
