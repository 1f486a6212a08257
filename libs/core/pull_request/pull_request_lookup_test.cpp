// The lookup against the fake gh: the fixture of a real `gh pr view --json`
// answer with mixed check runs and commit statuses, gh's failures, and the
// shapes of answer that must not be read.

#include "core/pull_request/pull_request_lookup.hpp"

#include <gtest/gtest.h>

#include "core/pull_request/fake_gh_for_tests.hpp"

namespace tarn_core::pull_request {
namespace {

using Kind = PullRequestLookupError::Kind;
// Written out again on purpose of the comparison: the fake's rules and the recorded call are
// checked against this list, so a change to the requested fields must be made here as well.
const std::vector<std::string> kArgs = {
    "pr", "view", "--json",
    "number,title,url,state,isDraft,reviewDecision,headRefName,baseRefName,mergeStateStatus,autoMergeRequest,"
    "statusCheckRollup,headRefOid"};

// Follows one answer through the whole path: the command gh receives, the parsed record, and the
// JSON form of a check.
TEST(PullRequestLookup, ReadsStateAndMixedChecksFromGh) {
  fake_gh::FakeGh gh(fake_gh::rules({fake_gh::rule(kArgs, fake_gh::fixture("pr_view_open.json"))}));
  const auto folder = test_support::make_temp_dir("wt");
  auto found = lookup_pull_request(folder);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  // Two layers to check: the outer one says the lookup worked, the inner one that a pull request
  // exists.
  ASSERT_TRUE(found->has_value());
  const PullRequest& pr = **found;
  EXPECT_EQ(pr.number, 42u);
  EXPECT_EQ(pr.title, "Sign in with a passkey");
  EXPECT_EQ(pr.state, PullRequestState::Open);
  EXPECT_EQ(pr.review, ReviewDecision::ReviewRequired);
  EXPECT_EQ(pr.merge_state, MergeState::Unstable);
  EXPECT_FALSE(pr.auto_merge);
  EXPECT_EQ(pr.head_branch, "feature/login");
  EXPECT_EQ(pr.head_sha, "3f2a9c1d8e7b6a5f4e3d2c1b0a9f8e7d6c5b4a39");
  EXPECT_EQ(pr.base_branch, "main");
  // Compared as a whole vector, so order counts. Names with " / " come from a workflow and its
  // job, while "ci/circleci: e2e" and "deploy/preview" are plain contexts with slashes of their
  // own.
  const std::vector<PullRequestCheck> checks = {
      {"CI / build", CheckState::Failed, "https://github.com/acme/rocket/actions/runs/9001/job/51234"},
      {"CI / test", CheckState::Passed, "https://github.com/acme/rocket/actions/runs/9001/job/51235"},
      {"Style / lint", CheckState::Pending, "https://github.com/acme/rocket/actions/runs/9002/job/51300"},
      {"ci/circleci: e2e", CheckState::Pending, "https://circleci.com/gh/acme/rocket/77"},
      {"deploy/preview", CheckState::Passed, "https://preview.example.com/pr-42"},
      {"docs", CheckState::Skipped, "https://github.com/acme/rocket/actions/runs/9003/job/51400"},
  };
  EXPECT_EQ(pr.checks, checks);

  const auto calls = gh.calls();
  // One lookup costs exactly one gh run.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, kArgs);
  // canonical() resolves symbolic links in the temporary path, so that the two spellings of the
  // folder compare equal.
  EXPECT_EQ(std::filesystem::path(calls[0].cwd), std::filesystem::canonical(folder));
  // Prompts are switched off and stdin is empty, so gh has no way to wait for an answer.
  EXPECT_EQ(calls[0].env.at("GH_PROMPT_DISABLED"), "1");
  EXPECT_EQ(calls[0].stdin_text, "");

  // The JSON uses the lower-case enum name and camelCase members, in the order of the mapping's
  // field list.
  EXPECT_EQ(json::to_json(pr.checks[0]),
            R"({"name":"CI / build","state":"failed","detailsUrl":"https://github.com/acme/rocket/actions/runs/9001/job/51234"})");
}

TEST(PullRequestLookup, FailedRunsByTheirStandardError) {
  struct Row {
    std::string stderr_text;
    std::optional<Kind> kind;  // none: the branch has no pull request
    std::string message;
  };
  // The odd capitals in the second and fourth rows prove that matching ignores case. The last row
  // matches no phrase, so its text is shown with the surrounding spaces and newline trimmed.
  const Row rows[] = {
      {"no pull requests found for branch \"topic\"\n", std::nullopt, ""},
      {"Could Not Determine Current Branch: not on any branch", std::nullopt, ""},
      {"To get started with GitHub CLI, please run:  gh auth login\n", Kind::NotLoggedIn,
       "the GitHub CLI is not logged in"},
      {"none of the git remotes configured for this repository point to a Known GitHub Host.", Kind::NoRemote,
       "this repository has no GitHub remote"},
      {"no git remotes found", Kind::NoRemote, "this repository has no GitHub remote"},
      {"  HTTP 502: Bad Gateway (https://api.github.com/graphql)\n", Kind::Failed,
       "gh failed: HTTP 502: Bad Gateway (https://api.github.com/graphql)"},
  };
  for (const Row& row : rows) {
    // gh prints nothing on stdout and exits with 1, so the stderr text alone decides the result.
    // Each row gets a fresh fake with its own rule.
    fake_gh::FakeGh gh(fake_gh::rules({fake_gh::rule(kArgs, "", 1, row.stderr_text)}));
    auto found = lookup_pull_request(test_support::make_temp_dir("wt"));
    if (!row.kind) {
      // ASSERT rather than EXPECT: reading `found` on the next line needs a value to be there.
      ASSERT_TRUE(found.has_value()) << row.stderr_text;
      EXPECT_FALSE(found->has_value());
    } else {
      ASSERT_FALSE(found.has_value()) << row.stderr_text;
      EXPECT_EQ(found.error().kind, *row.kind);
      EXPECT_EQ(found.error().message(), row.message);
    }
  }
}

TEST(PullRequestLookup, GhMissingFromPath) {
  // PATH holds only an empty directory while this guard lives, so starting gh fails before any
  // process runs. That must be reported as not installed, not as a general failure.
  test_support::ScopedEnv path("PATH", test_support::make_temp_dir("empty").c_str());
  auto found = lookup_pull_request(test_support::make_temp_dir("wt"));
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().message(), "the GitHub CLI (gh) is not installed or not on PATH");
}

// Builds an answer with the required members except `state`, then adds `members` before the
// closing brace. The addition has to start with its own comma; an empty one leaves `state`
// missing.
std::string answer(const std::string& members) {
  return R"({"number":7,"title":"t","url":"u","isDraft":false,"headRefName":"b")" + members + "}";
}

TEST(PullRequestLookup, ParsingRulesOfTheAnswer) {
  // Answers that cannot be read.
  for (const std::string& bad : std::vector<std::string>{std::string(""), answer(R"(,"state":"open")"), answer(R"(,"state":"DRAFT")"),
                                answer(""), answer(R"(,"state":"OPEN","state":"OPEN")"),
                                answer(R"(,"state":"OPEN","headRefOid":null)"), std::string("[]")}) {
    auto parsed = parse_pull_request(bad);
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_EQ(parsed.error().message(), "gh answered with something Tarn cannot read");
  }
  // Shows what is tolerated: an unknown member is ignored, an empty review decision means none,
  // and absent optional or defaulted members take their neutral values.
  auto plain = parse_pull_request(answer(R"(,"state":"CLOSED","reviewDecision":"","extra":[1])"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->state, PullRequestState::Closed);
  EXPECT_EQ(plain->review, std::nullopt);
  EXPECT_EQ(plain->head_sha, "");
  EXPECT_EQ(plain->merge_state, MergeState::Unknown);
  EXPECT_FALSE(plain->auto_merge);
  EXPECT_TRUE(plain->checks.empty());

  // The last row differs from the first only in case and must come out as Unknown.
  const std::pair<std::string, MergeState> states[] = {
      {"CLEAN", MergeState::Clean},        {"HAS_HOOKS", MergeState::Clean},   {"BEHIND", MergeState::Blocked},
      {"BLOCKED", MergeState::Blocked},    {"DIRTY", MergeState::Conflicting}, {"DRAFT", MergeState::Unstable},
      {"UNSTABLE", MergeState::Unstable},  {"clean", MergeState::Unknown}};
  for (const auto& [raw, state] : states) {
    // The value is spliced in between quotes, the closing one added at the end. MERGED also covers
    // the third accepted state.
    auto pr = parse_pull_request(answer(R"(,"state":"MERGED","mergeStateStatus":")" + raw + "\""));
    ASSERT_TRUE(pr.has_value()) << raw;
    EXPECT_EQ(pr->merge_state, state) << raw;
  }
  // An empty object is enough to mean that auto-merge is on.
  auto automatic = parse_pull_request(answer(R"(,"state":"OPEN","autoMergeRequest":{})"));
  ASSERT_TRUE(automatic.has_value());
  EXPECT_TRUE(automatic->auto_merge);
  // For optional members null reads like absence, unlike the null headRefOid above.
  auto nulled = parse_pull_request(answer(R"(,"state":"OPEN","autoMergeRequest":null,"mergeStateStatus":null)"));
  ASSERT_TRUE(nulled.has_value());
  EXPECT_FALSE(nulled->auto_merge);
}

TEST(PullRequestLookup, CheckEntries) {
  // One rule per entry: an unfinished run ignores its conclusion, an unlisted state is pending, an
  // entry without name and context is dropped, an empty detailsUrl hides the targetUrl, a null one
  // does not, and an unknown conclusion is pending.
  const std::string rollup = R"([
    {"name":"build","workflowName":"CI","status":"IN_PROGRESS","conclusion":"CANCELLED"},
    {"context":"ci/x","state":"EXPECTED","targetUrl":"https://ci.example.com/1"},
    {"state":"FAILURE","detailsUrl":"https://nameless.example.com"},
    {"context":"ci/y","state":"ERROR","detailsUrl":"","targetUrl":"https://ci.example.com/2"},
    {"name":"","status":"COMPLETED","conclusion":"STALE","detailsUrl":null,"targetUrl":"https://t.example.com"},
    {"name":"odd","status":"COMPLETED","conclusion":"SOMETHING_NEW"}
  ])";
  auto pr = parse_pull_request(answer(R"(,"state":"OPEN","statusCheckRollup":)" + rollup));
  ASSERT_TRUE(pr.has_value());
  // Five results from six entries, since the nameless FAILURE is gone. An empty name is still a
  // name, so the STALE entry stays, as Failed.
  const std::vector<PullRequestCheck> checks = {
      {"CI / build", CheckState::Pending, std::nullopt},
      {"ci/x", CheckState::Pending, "https://ci.example.com/1"},
      {"ci/y", CheckState::Failed, std::nullopt},
      {"", CheckState::Failed, "https://t.example.com"},
      {"odd", CheckState::Pending, std::nullopt},
  };
  EXPECT_EQ(pr->checks, checks);
}

}  // namespace
}  // namespace tarn_core::pull_request
