// Actions, merge methods, the account and repository creation through the
// fake gh, and the classification of gh's failures they share.

#include "core/pull_request/pull_request_actions.hpp"

#include <gtest/gtest.h>

#include "core/pull_request/fake_gh_for_tests.hpp"
#include "core/pull_request/github_remote.hpp"

namespace tarn_core::pull_request {
namespace {

using Args = std::vector<std::string>;
// Forty hex digits, the length of a SHA-1 commit id. It is only passed on and compared as text.
const std::string kSha = "3f2a9c1d8e7b6a5f4e3d2c1b0a9f8e7d6c5b4a39";

// Covers each merge method and both states of the automatic flag, then the actions that take
// nothing but the number. Mark ready and mark draft share "pr ready" and differ by "--undo" alone.
TEST(PullRequestActions, ArgumentsOfEachAction) {
  const std::pair<PullRequestAction, Args> rows[] = {
      {pr_action::Merge{MergeMethod::Merge, false}, {"pr", "merge", "42", "--merge"}},
      {pr_action::Merge{MergeMethod::Squash, true}, {"pr", "merge", "42", "--squash", "--auto"}},
      {pr_action::Merge{MergeMethod::Rebase, true}, {"pr", "merge", "42", "--rebase", "--auto"}},
      {pr_action::Close{}, {"pr", "close", "42"}},
      {pr_action::Reopen{}, {"pr", "reopen", "42"}},
      {pr_action::MarkReady{}, {"pr", "ready", "42"}},
      {pr_action::MarkDraft{}, {"pr", "ready", "42", "--undo"}},
  };
  for (const auto& [action, args] : rows) EXPECT_EQ(action_arguments(42, action), args);
}

TEST(PullRequestActions, MergePassesTheExpectedHeadLast) {
  // The prefix rule answers any call that begins with "pr", so it serves both actions below and
  // the recorded arguments carry the check.
  fake_gh::FakeGh gh(R"([{"prefix":["pr"],"stdout":"merged\n"}])");
  const auto folder = test_support::make_temp_dir("wt");
  ASSERT_TRUE(run_action(folder, 42, pr_action::Merge{MergeMethod::Rebase, true}, kSha));
  ASSERT_TRUE(run_action(folder, 7, pr_action::MarkDraft{}, std::nullopt));
  const auto argvs = gh.argvs();
  ASSERT_EQ(argvs.size(), 2u);
  // The extra parentheses are needed: the preprocessor does not see braces as grouping, so the
  // commas inside would split the macro's arguments.
  EXPECT_EQ(argvs[0], (Args{"pr", "merge", "42", "--rebase", "--auto", "--match-head-commit=" + kSha}));
  EXPECT_EQ(argvs[1], (Args{"pr", "ready", "7", "--undo"}));

  // This rule matches the full argument list, so getting its message back also shows that the
  // arguments were right. set_rules keeps the recorded calls, which is why argvs was read before.
  gh.set_rules(fake_gh::rules({fake_gh::rule(
      {"pr", "merge", "42", "--squash", "--match-head-commit=" + kSha}, "", 1,
      "GraphQL: Head branch was modified. Review and try the merge again. (mergePullRequest)\n")}));
  auto moved = run_action(folder, 42, pr_action::Merge{MergeMethod::Squash, false}, kSha);
  ASSERT_FALSE(moved.has_value());
  // The text holds no phrase with a kind of its own, so it comes through as a plain failure,
  // without its final newline.
  EXPECT_EQ(moved.error().message(),
            "gh failed: GraphQL: Head branch was modified. Review and try the merge again. (mergePullRequest)");
}

TEST(PullRequestActions, MergeMethodsInTheirFixedOrder) {
  // The second row carries an unknown key, "x", which must be ignored, and shows that merge stays
  // before rebase when squash is missing. The third expects an empty list, not an error.
  const std::pair<std::string, std::vector<MergeMethod>> rows[] = {
      {fake_gh::fixture("repo_merge_methods.json"), {MergeMethod::Squash, MergeMethod::Merge, MergeMethod::Rebase}},
      {R"({"mergeCommitAllowed":true,"squashMergeAllowed":false,"rebaseMergeAllowed":true,"x":1})",
       {MergeMethod::Merge, MergeMethod::Rebase}},
      {R"({"mergeCommitAllowed":false,"squashMergeAllowed":false,"rebaseMergeAllowed":false})", {}},
  };
  for (const auto& [text, methods] : rows) {
    auto parsed = parse_merge_methods(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, methods);
  }
  // Empty text, a missing key and a number in place of a boolean are all refused with one message.
  // A missing key must not pass as "not allowed".
  for (const std::string& bad : std::vector<std::string>{"", R"({"mergeCommitAllowed":true,"squashMergeAllowed":true})",
                                R"({"mergeCommitAllowed":1,"squashMergeAllowed":true,"rebaseMergeAllowed":true})"}) {
    auto parsed = parse_merge_methods(bad);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(), "gh failed: gh answered with something unreadable");
  }

  // The same fixture again, now through the whole call: the rule answers only the exact field
  // list, so a renamed or reordered field would fail here.
  fake_gh::FakeGh gh(fake_gh::rules({fake_gh::rule(
      {"repo", "view", "--json", "mergeCommitAllowed,squashMergeAllowed,rebaseMergeAllowed"},
      fake_gh::fixture("repo_merge_methods.json"))}));
  auto methods = allowed_merge_methods(test_support::make_temp_dir("wt"));
  ASSERT_TRUE(methods.has_value());
  EXPECT_EQ(methods->size(), 3u);
}

TEST(PullRequestActions, GhFailuresByPhrase) {
  struct Row {
    gh::GhOutcome outcome;
    GhError::Kind kind;
    std::string message;
  };
  using O = gh::GhOutcome::Kind;
  // The kind of outcome decides first, and the text counts for Io and Exited. The fifth row holds
  // two phrases in mixed case: the login one wins and case is ignored. "already exists" occurs for
  // a remote and for a repository, so the words around it must tell them apart. The last row shows
  // an unknown text being trimmed and kept.
  const Row rows[] = {
      {{O::NotFound, ""}, GhError::Kind::NotInstalled, "the GitHub CLI (gh) is not installed or not on PATH"},
      {{O::TimedOut, ""}, GhError::Kind::TimedOut, "gh did not answer in time"},
      {{O::Io, "Permission denied"}, GhError::Kind::Failed, "gh failed: Permission denied"},
      {{O::Exited, "To get started with GitHub CLI, please run:  gh auth login\n"}, GhError::Kind::NotLoggedIn,
       "the GitHub CLI is not logged in"},
      {{O::Exited, "You are NOT LOGGED IN; also: remote origin already exists"}, GhError::Kind::NotLoggedIn,
       "the GitHub CLI is not logged in"},
      {{O::Exited, "X Unable to add remote \"origin\": error: remote origin already exists."},
       GhError::Kind::RemoteExists, "this repository already has a remote named origin"},
      {{O::Exited, "GraphQL: Name already exists on this account (createRepository)"},
       GhError::Kind::RepositoryExists, "a repository with that name already exists on that account"},
      {{O::Exited, "\n HTTP 404: Not Found \n"}, GhError::Kind::Failed, "gh failed: HTTP 404: Not Found"},
  };
  for (const Row& row : rows) {
    const GhError error = gh_error_of(row.outcome);
    // The text is printed on a mismatch because the rows run in one loop and would otherwise look
    // alike.
    EXPECT_EQ(error.kind, row.kind) << row.outcome.text;
    EXPECT_EQ(error.message(), row.message);
  }
}

TEST(PullRequestActions, AGhThatSleepsPastItsLimitIsEnded) {
  fake_gh::FakeGh gh(R"([{"prefix":["pr"],"sleep":600,"stdout":"late"}])");
  const std::vector<std::string> args = {"pr", "merge", "1", "--squash"};
  // gh::run_gh is called directly to set a limit of 300 ms; run_action would use kActionTimeLimit,
  // two minutes.
  auto out = gh::run_gh(args, test_support::make_temp_dir("wt"), {}, std::chrono::milliseconds(300));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(gh_error_of(out.error()).message(), "gh did not answer in time");
}

TEST(GitHubRemote, NameRules) {
  using github_remote::is_valid_owner;
  using github_remote::is_valid_repo_name;
  // Takes both ends of the length range, 1 and 39, and a doubled "-" inside, which is allowed.
  for (const std::string& ok : std::vector<std::string>{"a", std::string(39, 'z'), "a--b", "Octo-Cat9"}) EXPECT_TRUE(is_valid_owner(ok)) << ok;
  // 40 letters is one too many. "_" and "." are fine in a repository name but not in an owner, and
  // "é" fails because its bytes lie outside ASCII.
  for (const std::string& bad : std::vector<std::string>{"", "-a", "a-", std::string(40, 'z'), "a_b", "a.b", "é"}) {
    EXPECT_FALSE(is_valid_owner(bad)) << bad;
  }
  // Only the exact names "." and ".." are refused, so "..." and a leading dot pass, as does the
  // full length of 100.
  for (const std::string& ok : std::vector<std::string>{"my.repo-name_2", "...", ".hidden", std::string(100, 'r')}) {
    EXPECT_TRUE(is_valid_repo_name(ok)) << ok;
  }
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a b", "caf\u00e9", std::string(101, 'r')}) {
    EXPECT_FALSE(is_valid_repo_name(bad)) << bad;
  }
}

TEST(GitHubRemote, CreatesThroughGhAfterTheNameRules) {
  fake_gh::FakeGh gh(R"([{"prefix":["repo","create"],"stdout":"https://github.com/me/app\n"}])");
  const auto folder = test_support::make_temp_dir("wt");
  // Both names are bad here and the owner's message comes back, which fixes the order of the
  // checks. The next call mends the owner alone and reaches the repository's message.
  auto bad = github_remote::create_github_remote(folder, {"-me", "a b", RepoVisibility::Private, true});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "the account name has characters GitHub does not allow");
  bad = github_remote::create_github_remote(folder, {"me", "a b", RepoVisibility::Private, true});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "the repository name has characters GitHub does not allow");
  // An empty record shows that neither refusal got as far as starting gh.
  EXPECT_TRUE(gh.calls().empty());

  ASSERT_TRUE(github_remote::create_github_remote(folder, {"me", "app", RepoVisibility::Public, false}));
  const auto calls = gh.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The whole list is compared, so this also proves that "--push" is left out when push is false.
  EXPECT_EQ(calls[0].args,
            (Args{"repo", "create", "me/app", "--public", "--source=" + folder.string(), "--remote=origin"}));
  // The argument builder runs nothing, so "/w" need not exist.
  EXPECT_EQ(github_remote::repo_create_args({"me", "app", RepoVisibility::Private, true}, "/w").back(), "--push");
}

TEST(GitHubRemote, AccountKeepsItsLoginWhenOrganisationsFail) {
  // The blank line and the spaces around "github" test the cleaning of the list: two names are
  // expected, not three or four.
  fake_gh::FakeGh gh(fake_gh::rules({fake_gh::rule({"api", "user", "--jq", ".login"}, "octocat\n"),
                                     fake_gh::rule({"api", "user/orgs", "--jq", ".[].login"}, "acme\n\n github \n")}));
  auto account = github_remote::github_account();
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(*account, (GitHubAccount{"octocat", {"acme", "github"}}));
  // The first recorded call is the one for the login. It was given no folder, so gh ran in the
  // test's own current folder.
  EXPECT_EQ(gh.calls()[0].cwd, std::filesystem::current_path().string());

  // The login still works while the second call ends with exit code 1. The account must then be a
  // success with an empty list, not an error.
  gh.set_rules(fake_gh::rules({fake_gh::rule({"api", "user", "--jq", ".login"}, "octocat\n"),
                               fake_gh::rule({"api", "user/orgs", "--jq", ".[].login"}, "", 1, "HTTP 403")}));
  account = github_remote::github_account();
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(*account, (GitHubAccount{"octocat", {}}));
}

}  // namespace
}  // namespace tarn_core::pull_request
