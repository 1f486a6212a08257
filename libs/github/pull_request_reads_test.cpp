/*
 * Runs the pull-request reads, and the review submission built around them, against a fake GitHub
 * that answers by request path and records what it was asked. A test loads its answers, calls the
 * code through a real client pointed at the fake, and then checks both the result and the recorded
 * requests. The helpers build answers that agree with each other by default, so a test changes
 * just the value it is about. Requests add up over a whole test, so the order of calls and counts
 * within it matters.
 */
#include "github/pull_request_reads.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bots/accounts/github_transport.hpp"
#include "core/json.hpp"
#include "github/review_submission.hpp"
#include "github/test_clock_for_tests.hpp"
#include "support/github_fake.hpp"

namespace pull_request_reads_tests {

using namespace tarn_github;
using namespace tarn_github::catalog_github;
namespace json = tarn_core::json;

// The two tokens differ in prefix and filling, so neither can pass for the other: reads use the
// user token and publishing uses the installation token.
const std::string kUserToken = "ghu_" + std::string(36, 'u');
const std::string kInstallationToken = "ghs_" + std::string(36, 's');
// Forty lower-case hex digits, the form of a full SHA-1 commit id. kMoved has the same form, so
// tests that use it fail on the comparison and not on the form check.
const std::string kHead(40, 'a');
const std::string kBase(40, 'b');
const std::string kMoved(40, 'c');
const GitHubPrRevision kRevision{.head_sha = kHead, .base_sha = kBase};
const std::string kPatch = "@@ -1,2 +1,2 @@\n ctx\n-old\n+new";  // Right 1, Left 2, Right 2

// Wraps a body as the fake's answer with status 200. Failing answers are written out by hand with
// their own status.
json::Value ok(json::Value body) { return json::Object{{"status", 200}, {"body", std::move(body)}}; }

// The defaults match kRevision, the repository in access() and three files, so a plain pull passes
// the checks of a read. A test that sets one field shows what that field alone decides.
struct PullShape {
  std::string state = "open";
  std::string head = kHead;
  std::string base = kBase;
  std::uint32_t changed = 3;
  std::uint64_t id = 900;
  std::optional<std::uint64_t> number;  // the asked number when none
  std::uint64_t repo = 42;
  std::string full_name = "o/r";
};

// The number in the answer follows the one asked unless the shape overrides it, which lets a test
// answer for one pull request with another.
json::Value pull(std::uint64_t number, const PullShape& shape = {}) {
  return ok(json::Object{
      {"id", shape.id},
      {"number", shape.number.value_or(number)},
      {"title", "Fix the parser"},
      {"body", "It was wrong."},
      {"state", shape.state},
      {"draft", false},
      {"merged", false},
      {"changed_files", shape.changed},
      {"user", json::Object{{"login", "octo"}}},
      {"updated_at", "2026-01-02T03:04:05Z"},
      {"head", json::Object{{"sha", shape.head}, {"ref", "fix"}}},
      {"base", json::Object{{"sha", shape.base},
                            {"ref", "main"},
                            {"repo", json::Object{{"id", shape.repo}, {"full_name", shape.full_name}}}}},
  });
}

// With no patch the key is left out altogether rather than set to null. The earlier name is absent
// too, so a test for renames adds it.
json::Value file(std::string name, std::optional<std::string> patch = kPatch) {
  json::Object entry{{"filename", std::move(name)}, {"status", "modified"}, {"additions", 1}, {"deletions", 1}};
  if (patch) entry.set("patch", *patch);
  return entry;
}

// `count` files "f{first}" ... with the usual patch.
json::Array files(std::uint32_t first, std::uint32_t count) {
  // Names run on from `first`, so files(11, 2) gives "f11" and "f12", the second page of a
  // twelve-file pull request.
  json::Array list;
  for (std::uint32_t i = 0; i < count; ++i) list.push_back(file("f" + std::to_string(first + i)));
  return list;
}

// Keys for GET requests carry no method, unlike the key for posting a review further down.
std::string pull_key(std::uint64_t number) { return "/repos/o/r/pulls/" + std::to_string(number); }
// The query has to be spelled exactly as read_files_page writes it, parameter order and page size
// included, or the fake has no answer under that key.
std::string files_key(std::uint64_t number, int page) {
  return pull_key(number) + "/files?per_page=10&page=" + std::to_string(page);
}
const char* const kInstallations = "/user/installations?per_page=50&page=1";
const char* const kRepositories = "/user/installations/7/repositories?per_page=50&page=1";
const char* const kScope = "/installation/repositories?per_page=2&page=1";

// Installation 7 reaches repository 42 "o/r"; the installation token reaches it alone.
json::Object access() {
  // The repository has to agree in id and name across the user's list, the installation's own list
  // and the base in pull(), or reads stop before reaching what a test is about. It starts out
  // private, which the visibility test flips.
  const json::Object permissions{
      {"metadata", "read"}, {"actions", "read"}, {"checks", "read"}, {"pull_requests", "read"}};
  return {{kInstallations, ok(json::Object{{"total_count", 1},
                                           {"installations", json::Array{json::Object{{"id", 7},
                                                                                      {"permissions", permissions},
                                                                                      {"suspended_at", nullptr}}}}})},
          {kRepositories,
           ok(json::Object{{"total_count", 1},
                           {"repositories",
                            json::Array{json::Object{{"id", 42}, {"full_name", "o/r"}, {"private", true}}}}})},
          {kScope, ok(json::Object{{"total_count", 1},
                                   {"repositories", json::Array{json::Object{{"id", 42}, {"full_name", "o/r"}}}}})}};
}

// The answers are taken by value, so the object passed in stays as it was and access() can be
// extended anew in each test.
json::Object with(json::Object answers, std::initializer_list<json::Object::Member> more) {
  for (const auto& [key, value] : more) answers.set(key, value);
  return answers;
}

// Each test gets its own fake and clock, so recorded requests and answers do not carry over from
// one test to another.
class PullRequests : public ::testing::Test {
 protected:
  // A fatal check here keeps the test body from running against a fake that has no address.
  void SetUp() override { ASSERT_FALSE(fake_.origin().empty()); }

  // The fake stands in for both the API and the web origin, so links in results start with its
  // address as well. The clock is the test's own, which keeps real time out of the results.
  GitHubRestClient client() const {
    return new_client(std::make_shared<tarn::bots::GitHubTransport>(), fake_.origin(), fake_.origin(),
                      manual_.clock());
  }
  // Rebuilds each request as "METHOD path?query", in the order received. The question mark is
  // added only when there is a query, so the strings compare directly with the key helpers.
  std::vector<std::string> asked() const {
    std::vector<std::string> paths;
    for (const auto& request : fake_.requests()) {
      const auto& entry = *request.as_object();
      const std::string query = *entry.find("query")->as_string();
      paths.push_back(*entry.find("method")->as_string() + " " + *entry.find("path")->as_string() +
                      (query.empty() ? "" : "?" + query));
    }
    return paths;
  }
  // Installation 7 and repository 42 are the ones access() answers for. The default revision
  // matches a plain pull().
  std::expected<GitHubPullFilesPage, CatalogGitHubError> files_of(std::uint64_t number, std::uint32_t page = 1,
                                                                  const GitHubPrRevision& revision = kRevision) {
    return read_pull_request_files(client(), kUserToken, 7, 42, number, revision, page);
  }

  test_support::GitHubFake fake_;
  github_test::ManualClock manual_;
};

// One page costs seven requests: two to resolve the repository, one for the pull request, one for
// the files, and the first three again. The list is compared in order, so dropping or moving a
// recheck fails here.
TEST_F(PullRequests, AFilesPageIsReadBetweenTwoChecksOfTheRevision) {
  ASSERT_TRUE(fake_.answer(with(access(), {{pull_key(5), pull(5)}, {files_key(5, 1), ok(files(1, 3))}})));
  auto page = files_of(5);
  ASSERT_TRUE(page) << github_error_text(page.error());
  EXPECT_EQ(page->revision, kRevision);
  EXPECT_EQ(page->total_changed_files, 3u);
  ASSERT_EQ(page->files.size(), 3u);
  EXPECT_EQ(page->files[0].path, "f1");
  EXPECT_EQ(page->files[0].patch, kPatch);
  const std::string installations = std::string("GET ") + kInstallations;
  const std::string repositories = std::string("GET ") + kRepositories;
  EXPECT_EQ(asked(), (std::vector<std::string>{installations, repositories, "GET " + pull_key(5),
                                               "GET " + files_key(5, 1), installations, repositories,
                                               "GET " + pull_key(5)}));
}

// Where a key holds an array, the first answer serves the reading before the page and the second
// the reading after it. Each later case changes one value between the two.
TEST_F(PullRequests, AFilesPageIsRefusedWhenThePullRequestMoves) {
  const std::string changed(texts::kPullChanged);
  // Number 1 has no files answer, because its head already differs at the first reading and the
  // page is not asked for.
  ASSERT_TRUE(fake_.answer(with(
      access(), {{pull_key(1), pull(1, {.head = kMoved})},
                 {pull_key(2), json::Array{pull(2), pull(2, {.head = kMoved})}},
                 {pull_key(3), json::Array{pull(3), pull(3, {.base = kMoved})}},
                 {pull_key(4), json::Array{pull(4), pull(4, {.changed = 4})}},
                 {pull_key(5), json::Array{pull(5), pull(5, {.id = 901})}},
                 {files_key(2, 1), ok(files(1, 3))}, {files_key(3, 1), ok(files(1, 3))},
                 {files_key(4, 1), ok(files(1, 3))}, {files_key(5, 1), ok(files(1, 3))}})));
  const struct {
    const char* name;
    std::uint64_t number;
  } cases[] = {{"moved before the page", 1},
               {"head moved while the page was read", 2},
               {"base moved while the page was read", 3},
               {"a file added meanwhile", 4},
               {"another pull request meanwhile", 5}};
  for (const auto& c : cases) {
    auto page = files_of(c.number);
    ASSERT_FALSE(page) << c.name;
    EXPECT_EQ(github_error_text(page.error()), changed) << c.name;
  }
}

// Only the visibility changes between the two readings; id and name stay. The error is that of an
// unavailable repository, not of a changed pull request, since the repository check comes before
// the second pull reading.
TEST_F(PullRequests, AFilesPageIsRefusedWhenTheRepositoryChangesMeanwhile) {
  auto answers = with(access(), {{pull_key(5), pull(5)}, {files_key(5, 1), ok(files(1, 3))}});
  const auto made_public = ok(json::Object{
      {"total_count", 1},
      {"repositories", json::Array{json::Object{{"id", 42}, {"full_name", "o/r"}, {"private", false}}}}});
  answers.set(kRepositories, json::Array{*answers.find(kRepositories), made_public});
  ASSERT_TRUE(fake_.answer(answers));
  EXPECT_EQ(files_of(5).error(), CatalogGitHubError::repository_unavailable());
}

TEST_F(PullRequests, FilesPagesAskNothingForWhatCannotBeRead) {
  ASSERT_TRUE(fake_.answer(with(access(), {{pull_key(5), pull(5)}})));
  // Pages 0 and 11 lie just outside the allowed range on either side. The third call has a branch
  // name where a commit id belongs.
  EXPECT_EQ(files_of(5, 0).error(), CatalogGitHubError::message(texts::kFilePages));
  EXPECT_EQ(files_of(5, 11).error(), CatalogGitHubError::message(texts::kFilePages));
  EXPECT_EQ(files_of(5, 1, {.head_sha = kHead, .base_sha = "main"}).error(),
            CatalogGitHubError::message(texts::kRevisionRequired));
  // This has to come before the next call, which does send requests and would fill the record.
  EXPECT_TRUE(asked().empty());

  // Page 2 of three files is empty without asking GitHub for it.
  auto empty = files_of(5, 2);
  ASSERT_TRUE(empty) << github_error_text(empty.error());
  // Ten files come before page 2 and only three exist, so the page is empty, yet the revision is
  // still checked around it.
  EXPECT_TRUE(empty->files.empty());
  EXPECT_EQ(empty->next_page, std::nullopt);
  for (const auto& path : asked()) EXPECT_EQ(path.find("/files"), std::string::npos) << path;
}

// Each case has a matching revision and a files answer that breaks one rule, and all end in the
// same error.
TEST_F(PullRequests, AFilesPageMustHoldWhatTheCountLeavesForIt) {
  auto renamed = file("f2");
  // The empty part between the slashes makes the earlier name invalid while the current name stays
  // good, so the failure can come only from the check of the earlier name.
  renamed.as_object()->set("previous_filename", "old//name");
  // In the last answer 13 files leave three for page 2 and four are sent. A page may therefore be
  // refused for holding too much even when it is below the page size.
  ASSERT_TRUE(fake_.answer(
      with(access(), {{pull_key(1), pull(1)}, {files_key(1, 1), ok(files(1, 2))},
                      {pull_key(2), pull(2)}, {files_key(2, 1), ok(json::Array{file("f1"), file("f1"), file("f3")})},
                      {pull_key(3), pull(3)}, {files_key(3, 1), ok(json::Array{file("f1"), file("/f2"), file("f3")})},
                      {pull_key(4), pull(4)}, {files_key(4, 1), ok(json::Array{file("f1"), renamed, file("f3")})},
                      {pull_key(5), pull(5, {.changed = 13})}, {files_key(5, 2), ok(files(11, 4))}})));
  const struct {
    const char* name;
    std::uint64_t number;
    std::uint32_t page;
  } cases[] = {{"too few files", 1, 1},
               {"a repeated file", 2, 1},
               {"a bad path", 3, 1},
               {"a bad earlier path", 4, 1},
               {"too many on the last page", 5, 2}};
  for (const auto& c : cases) {
    auto page = files_of(c.number, c.page);
    ASSERT_FALSE(page) << c.name;
    EXPECT_EQ(page.error(), CatalogGitHubError::message(texts::kUnexpected)) << c.name;
  }
}

TEST_F(PullRequests, DetailsComeOnlyFromThePullRequestAsked) {
  // Each answer after the first has one value wrong: another number, another repository id, a name
  // in other case, upper-case commit digits, a state that is not open or closed, and an id of
  // zero.
  ASSERT_TRUE(fake_.answer(with(access(), {{pull_key(5), pull(5)},
                                           {pull_key(11), pull(11, {.number = 12})},
                                           {pull_key(13), pull(13, {.repo = 43})},
                                           {pull_key(14), pull(14, {.full_name = "O/r"})},
                                           {pull_key(15), pull(15, {.head = std::string(40, 'A')})},
                                           {pull_key(16), pull(16, {.state = "merged"})},
                                           {pull_key(17), pull(17, {.id = 0})}})));
  auto details = read_pull_request_details(client(), kUserToken, 7, 42, 5);
  ASSERT_TRUE(details) << github_error_text(details.error());
  EXPECT_EQ(details->repository, (GitHubRepository{.installation_id = 7, .id = 42, .full_name = "o/r", .is_private = true}));
  EXPECT_EQ(details->revision, kRevision);
  EXPECT_EQ(details->title, "Fix the parser");
  EXPECT_EQ(details->author, "octo");
  EXPECT_EQ(details->url, fake_.origin() + "/o/r/pull/5");
  // Number 18 has no answer at all and must end in the same error as the mismatches, so a caller
  // cannot tell them apart.
  for (std::uint64_t number : {11, 13, 14, 15, 16, 17, 18}) {
    EXPECT_EQ(read_pull_request_details(client(), kUserToken, 7, 42, number).error(),
              CatalogGitHubError::repository_unavailable())
        << number;
  }
}

// Publishing.

json::Value review(std::uint64_t number, const std::string& origin, std::string state = "COMMENTED",
                   std::string commit = kHead, std::optional<std::string> url = std::nullopt) {
  // The defaults form an answer that confirms the review: a comment, on kHead, for the pull
  // request posted to. Each optional argument spoils one of these.
  return ok(json::Object{{"id", 77},
                         {"state", std::move(state)},
                         {"commit_id", std::move(commit)},
                         {"pull_request_url", url.value_or(origin + "/repos/o/r/pulls/" + std::to_string(number))}});
}

// The method is part of this key, so an answer to a post cannot be served to a read of the same
// path.
std::string reviews_key(std::uint64_t number) { return "POST " + pull_key(number) + "/reviews"; }

GitHubReviewDraft draft(std::vector<GitHubInlineComment> comments = {}) {
  return {.body = "Looks fine.", .comments = std::move(comments)};
}

GitHubInlineComment comment(std::string path, std::uint32_t line, GitHubReviewSide side = GitHubReviewSide::Right) {
  return {.path = std::move(path), .line = line, .side = side, .body = "Why?"};
}

// Adds publishing to the reading fixture. Reviews go out with the installation token and are
// pinned to kRevision, so the user's repository lists are not asked for here.
class Publishing : public PullRequests {
 protected:
  ReviewOutcome publish(std::uint64_t number, const GitHubReviewDraft& what) const {
    const PublicationCredential credential{.client = client(), .installation_token = kInstallationToken,
                                           .repository_id = 42};
    return submit_review(credential, number, kRevision, what);
  }
  // Counts over the whole test so far, each match adding 1. A test that publishes several times
  // has to compare counts from before and after.
  std::size_t posts() const {
    std::size_t n = 0;
    for (const auto& path : asked()) n += path.starts_with("POST ");
    return n;
  }
};

// Of twelve files on two pages, both comments sit on "f3", so the second page must not be read
// even though an answer is ready. The pull request is read again after the files and before the
// post.
TEST_F(Publishing, AnAnchoredReviewIsPostedAsACommentAndConfirmed) {
  ASSERT_TRUE(fake_.answer(with(access(), {{pull_key(5), pull(5, {.changed = 12})},
                                           {files_key(5, 1), ok(files(1, 10))},
                                           {files_key(5, 2), ok(files(11, 2))},
                                           {reviews_key(5), review(5, fake_.origin())}})));
  auto outcome = publish(5, draft({comment("f3", 2), comment("f3", 2, GitHubReviewSide::Left)}));
  ASSERT_TRUE(std::holds_alternative<GitHubPublishedReview>(outcome))
      << (std::holds_alternative<ReviewRefused>(outcome) ? std::get<ReviewRefused>(outcome).text : "not confirmed");
  EXPECT_EQ(std::get<GitHubPublishedReview>(outcome),
            (GitHubPublishedReview{.id = 77, .commit_sha = kHead,
                                   .url = fake_.origin() + "/o/r/pull/5#pullrequestreview-77"}));
  EXPECT_EQ(asked(), (std::vector<std::string>{std::string("GET ") + kScope, "GET " + pull_key(5),
                                               "GET " + files_key(5, 1), "GET " + pull_key(5), reviews_key(5)}));
  const auto requests = fake_.requests();
  EXPECT_EQ(*requests.back().as_object()->find("body")->as_string(),
            R"({"event":"COMMENT","commit_id":")" + kHead +
                R"(","body":"Looks fine.","comments":[{"path":"f3","line":2,"side":"RIGHT","body":"Why?"},)"
                R"({"path":"f3","line":2,"side":"LEFT","body":"Why?"}]})");
}

// With nothing to anchor, no files are read and the second reading of the pull request falls away
// too. The sent body leaves out the comments key instead of sending an empty list.
TEST_F(Publishing, AReviewWithoutCommentsReadsNoFiles) {
  ASSERT_TRUE(fake_.answer(with(access(), {{pull_key(5), pull(5)}, {reviews_key(5), review(5, fake_.origin())}})));
  EXPECT_TRUE(std::holds_alternative<GitHubPublishedReview>(publish(5, draft())));
  EXPECT_EQ(asked(), (std::vector<std::string>{std::string("GET ") + kScope, "GET " + pull_key(5), reviews_key(5)}));
  EXPECT_EQ(*fake_.requests().back().as_object()->find("body")->as_string(),
            R"({"event":"COMMENT","commit_id":")" + kHead + R"(","body":"Looks fine."})");
}

TEST_F(Publishing, AnchoringReadsPagesOnlyUntilEveryFileIsFound) {
  json::Object answers = with(access(), {{pull_key(5), pull(5, {.changed = 25})},
                                         {pull_key(6), pull(6, {.changed = 105})},
                                         {reviews_key(5), review(5, fake_.origin())}});
  // Pages start at 1, 11 and 21, and the third holds the remaining five, f21 to f25. "f22"
  // therefore needs all three pages.
  for (int page = 1; page <= 3; ++page) answers.set(files_key(5, page), ok(files(page * 10 - 9, page == 3 ? 5 : 10)));
  // Ten full pages reach f100. The pull request counts 105 files, so the last five lie beyond what
  // can be read.
  for (int page = 1; page <= 10; ++page) answers.set(files_key(6, page), ok(files(page * 10 - 9, 10)));
  ASSERT_TRUE(fake_.answer(answers));

  EXPECT_TRUE(std::holds_alternative<GitHubPublishedReview>(publish(5, draft({comment("f22", 1)}))));
  std::size_t file_pages = 0;
  for (const auto& path : asked()) file_pages += path.find("/files") != std::string::npos;
  EXPECT_EQ(file_pages, 3u);

  // A file past the first hundred can never be commented on.
  EXPECT_EQ(publish(6, draft({comment("f101", 1)})),
            ReviewOutcome(ReviewRefused{std::string(texts::kNotAnchored)}));
  // The one post is from the first review; the refused one added none.
  EXPECT_EQ(posts(), 1u);
}

// The pull request number links each case to its answers. Cases 6 and 7 pass the first reading and
// fail the one after anchoring, so a change in between must still stop the post.
TEST_F(Publishing, EachCheckCanStopTheReview) {
  const std::string origin = fake_.origin();
  const std::string no_patch_file = "f2";
  ASSERT_TRUE(fake_.answer(with(
      access(),
      {{pull_key(1), pull(1, {.state = "closed"})},
       {pull_key(2), pull(2, {.head = kMoved})},
       {pull_key(3), pull(3)}, {files_key(3, 1), ok(files(1, 3))},
       {pull_key(4), pull(4)}, {files_key(4, 1), ok(json::Array{file("f1"), file(no_patch_file, std::nullopt), file("f3")})},
       {pull_key(5), pull(5)}, {files_key(5, 1), ok(files(1, 3))},
       {pull_key(6), json::Array{pull(6), pull(6, {.head = kMoved})}}, {files_key(6, 1), ok(files(1, 3))},
       {pull_key(7), json::Array{pull(7), pull(7, {.state = "closed"})}}, {files_key(7, 1), ok(files(1, 3))},
       {pull_key(8), pull(8)}, {reviews_key(8), review(8, origin, "APPROVED")},
       {pull_key(9), pull(9)}, {reviews_key(9), review(9, origin, "COMMENTED", kMoved)},
       {pull_key(10), pull(10)}, {reviews_key(10), review(10, origin, "COMMENTED", kHead, origin + "/repos/o/r/pulls/1")},
       {pull_key(11), pull(11)}, {reviews_key(11), json::Object{{"status", 422}, {"body", json::Object{}}}},
       {pull_key(12), pull(12)}, {reviews_key(12), json::Object{{"status", 502}, {"body", json::Object{}}}},
       {pull_key(13), pull(13, {.changed = 0})}})));
  const auto refused = [](std::string_view text) { return ReviewOutcome(ReviewRefused{std::string(text)}); };
  // `posted` separates a review stopped beforehand from one that was sent. Status 422 is a plain
  // refusal, while after a 502 the review may exist, so the outcome is unconfirmed. The same holds
  // when the answer names another state, commit or pull request.
  const struct {
    const char* name;
    std::uint64_t number;
    GitHubReviewDraft draft;
    ReviewOutcome outcome;
    bool posted;
  } cases[] = {
      {"closed", 1, draft(), refused(texts::kPullNotOpen), false},
      {"head moved", 2, draft(), refused(texts::kPullChanged), false},
      {"a removed-side comment on a context line", 3, draft({comment("f1", 1, GitHubReviewSide::Left)}),
       refused(texts::kNotAnchored), false},
      {"a line the patch does not show", 3, draft({comment("f1", 3)}), refused(texts::kNotAnchored), false},
      {"a file without a patch", 4, draft({comment(no_patch_file, 1)}), refused(texts::kNotAnchored), false},
      {"a file the pull request does not change", 5, draft({comment("elsewhere", 1)}), refused(texts::kNotAnchored),
       false},
      {"head moved while anchoring", 6, draft({comment("f1", 1)}), refused(texts::kPullChanged), false},
      {"closed while anchoring", 7, draft({comment("f1", 1)}), refused(texts::kPullChanged), false},
      {"answered as another kind of review", 8, draft(), ReviewNotConfirmed{}, true},
      {"answered for another commit", 9, draft(), ReviewNotConfirmed{}, true},
      {"answered for another pull request", 10, draft(), ReviewNotConfirmed{}, true},
      {"refused by GitHub", 11, draft(), refused(texts::kCouldNotComplete), true},
      {"a gateway error", 12, draft(), ReviewNotConfirmed{}, true},
      {"no changed files to comment on", 13, draft({comment("f1", 1)}), refused(texts::kNotAnchored), false},
      {"number 0", 0, draft(), refused(texts::kRepositoryUnavailable), false},
  };
  for (const auto& c : cases) {
    // Earlier cases have already posted, so only the difference belongs to this one.
    const auto before = posts();
    EXPECT_EQ(publish(c.number, c.draft), c.outcome) << c.name;
    EXPECT_EQ(posts() - before, c.posted ? 1u : 0u) << c.name;
  }
}

// The installation token must reach repository 42 alone. Here it reaches 43 as well, and the
// review stops after that first request, before the pull request is read.
TEST_F(Publishing, ACredentialThatReachesMoreIsNotUsed) {
  auto answers = with(access(), {{pull_key(5), pull(5)}, {reviews_key(5), review(5, fake_.origin())}});
  answers.set(kScope, ok(json::Object{{"total_count", 2},
                                      {"repositories", json::Array{json::Object{{"id", 42}, {"full_name", "o/r"}},
                                                                   json::Object{{"id", 43}, {"full_name", "o/s"}}}}}));
  ASSERT_TRUE(fake_.answer(answers));
  EXPECT_EQ(publish(5, draft()), ReviewOutcome(ReviewRefused{std::string(kScopeRefused)}));
  EXPECT_EQ(asked(), (std::vector<std::string>{std::string("GET ") + kScope}));
}

}  // namespace pull_request_reads_tests
