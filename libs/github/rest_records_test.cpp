/*
 * Feeds JSON texts to read_answer and checks which of them become records and which come back
 * empty. The first test runs tables of bodies against an expected verdict, then cuts and edits a
 * shared pull request body to reach its nested members. The second reads bodies that pass and
 * looks at which optional members end up absent.
 */
#include "github/rest_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tarn_github;
using catalog_github::InstallationPage;
using catalog_github::WorkflowResponse;
using catalog_github_pr::Pull;

// The outermost object is left open so that members can be appended, so a user of this text has to
// add the last brace.
const std::string kPull = R"({"id": 1, "number": 2, "title": "T", "state": "open", "draft": false,
  "merged": false, "changed_files": 3, "updated_at": "2026-03-10T12:00:00Z",
  "head": {"sha": "a1", "ref": "topic", "label": "x:topic"},
  "base": {"sha": "b2", "ref": "main", "repo": {"id": 9, "full_name": "o/r", "owner": {"login": "o"}}})";

// Members go after those of kPull, so naming one that kPull already has gives a duplicate key, not
// a replacement.
std::string pull_with(const std::string& members) { return kPull + (members.empty() ? "" : ", " + members) + "}"; }

TEST(GitHubRecords, AnswersReadOnlyWhenEveryRuleHolds) {
  // An unknown member is skipped whatever its depth, yet a repeated key is refused even when it is
  // unknown, as with "extra". 18446744073709551616 is 2^64, one past the largest 64-bit unsigned
  // count.
  const struct {
    std::string body;
    bool reads;
  } installations[] = {
      {R"({"total_count": 0, "installations": []})", true},
      {R"({"total_count": 1, "new": {"deep": [1, {"x": null}]}, "installations": [{"id": 5,
          "permissions": {"metadata": "read"}, "account": {"login": "o"}, "suspended_at": null}]} )", true},
      {"{\"total_count\": 0, \"installations\": []}\n\t ", true},
      {R"({"total_count": "0", "installations": []})", false},
      {R"({"total_count": 3.0, "installations": []})", false},
      {R"({"total_count": -1, "installations": []})", false},
      {R"({"total_count": 1e0, "installations": []})", false},
      {R"({"total_count": 18446744073709551616, "installations": []})", false},
      {R"({"total_count": 0})", false},
      {R"({"total_count": 0, "installations": {}})", false},
      {R"({"total_count": 0, "installations": [{"id": 5, "permissions": {"checks": true}}]})", false},
      {R"({"total_count": 0, "total_count": 0, "installations": []})", false},
      {R"({"total_count": 0, "installations": [], "extra": 1, "extra": 2})", false},
      {R"({"total_count": 0, "installations": []} {})", false},
      {R"({"total_count": 0, "installations": []} x)", false},
      {R"([0, []])", false},
  };
  for (const auto& c : installations) EXPECT_EQ(read_answer<InstallationPage>(c.body).has_value(), c.reads) << c.body;

  // Replacing a member with "" removes it together with its comma, so the appended one is the only
  // one of its name. Offsets found in kPull fit the longer text because kPull is its prefix.
  // 4294967295 is 2^32 - 1 and still reads; one more does not.
  const struct {
    std::string body;
    bool reads;
  } pulls[] = {
      {pull_with(""), true},
      {pull_with(R"("body": null, "user": null)"), true},
      {pull_with(R"("changed_files": 4294967295)").replace(kPull.find("\"changed_files\": 3"), 19, ""), true},
      {pull_with(R"("title": null)").replace(kPull.find("\"title\": \"T\","), 13, ""), false},
      {pull_with(R"("user": {})"), false},
      {pull_with(R"("body": null, "body": "again")"), false},
      {pull_with(R"("id": 1)"), false},
      {pull_with(R"("changed_files": 4294967296)").replace(kPull.find("\"changed_files\": 3"), 19, ""), false},
      {pull_with(R"("title": "\ud800")").replace(kPull.find("\"title\": \"T\","), 13, ""), false},
  };
  for (const auto& c : pulls) EXPECT_EQ(read_answer<Pull>(c.body).has_value(), c.reads) << c.body;

  std::string no_base_sha = kPull;
  no_base_sha.replace(no_base_sha.find("\"sha\": \"b2\", "), 13, "");
  EXPECT_FALSE(read_answer<Pull>(no_base_sha + "}"));
  // The brace after null closes "base"; the one added in the next statement closes the pull
  // request.
  std::string null_repo = kPull.substr(0, kPull.find("\"repo\"")) + "\"repo\": null}";
  EXPECT_FALSE(read_answer<Pull>(null_repo + "}"));
  // The duplicate rule reaches nested objects too, even when both values are equal.
  std::string second_sha = kPull;
  second_sha.replace(second_sha.find("\"sha\": \"b2\""), 11, "\"sha\": \"b2\", \"sha\": \"b2\"");
  EXPECT_FALSE(read_answer<Pull>(second_sha + "}"));
}

TEST(GitHubRecords, OptionalMembersAreAbsentWhenNullOrMissing) {
  auto pull = read_answer<Pull>(pull_with(R"("body": null, "user": {"login": "octo"})"));
  ASSERT_TRUE(pull);
  EXPECT_FALSE(pull->body);
  EXPECT_EQ(pull->user->login, "octo");
  EXPECT_EQ(pull->base.repo.full_name, "o/r");
  EXPECT_EQ(pull->head.sha, "a1");

  // A null name and a conclusion that is not there at all must end up the same: absent.
  auto run = read_answer<WorkflowResponse>(
      R"({"id": 4, "name": null, "status": "queued", "updated_at": "t", "repository": {"id": 9}})");
  ASSERT_TRUE(run);
  EXPECT_FALSE(run->name);
  EXPECT_FALSE(run->conclusion);
  EXPECT_FALSE(run->check_suite_id);

  auto token = read_answer<catalog_github_tokens::TokenResponse>("{}");
  ASSERT_TRUE(token);
  EXPECT_FALSE(token->access_token);
  EXPECT_TRUE(read_answer<std::vector<catalog_github_pr::FileResponse>>("[]").value().empty());
}

}  // namespace
