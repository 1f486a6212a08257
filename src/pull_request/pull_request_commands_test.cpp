// The pull-request commands as the UI reaches them: through the dispatcher,
// on a registered project, with the fake gh first on PATH.

#include <gtest/gtest.h>

#include "config/config_store.hpp"
#include "core/changes/commit_message_draft.hpp"
#include "core/json.hpp"
#include "core/pull_request/fake_gh_for_tests.hpp"
#include "core/test_repos.hpp"
#include "support/command_app.hpp"
#include "support/temp_env.hpp"

namespace tarn::pull_request {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using test_repos::git;
using Args = std::vector<std::string>;

// A full commit id of 40 hex digits, used as the head that the calls send along.
const std::string kSha = "3f2a9c1d8e7b6a5f4e3d2c1b0a9f8e7d6c5b4a39";

struct PullRequestApp : test_support::CommandApp {
  PullRequestApp() : CommandApp("prapp") {}
};

// Builds the record gh prints for `pr view`. State and head are pasted in without escaping, so
// pass text that needs none in JSON.
std::string pr_json(const std::string& state, const std::string& head) {
  return R"({"number":42,"title":"T","url":"https://github.com/a/b/pull/42","state":")" + state +
         R"(","isDraft":false,"headRefName":"topic","headRefOid":")" + head + R"(","baseRefName":"main"})";
}

TEST(PullRequestCommands, LookupAnswersTheRecordNullOrTheKind) {
  PullRequestApp a;
  // `"times":1` uses up the first rule after one call, so the second lookup falls through to the
  // rule that fails.
  fake_gh::FakeGh gh(R"([{"prefix":["pr","view"],"stdoutFile":"pr_view_open.json","times":1},
                         {"prefix":["pr","view"],"exit":1,"stderr":"no pull requests found for branch \"main\""}])");
  auto found = a.on_repo("get_pull_request");
  ASSERT_TRUE(found.ok) << found.json;
  EXPECT_TRUE(found.json.starts_with(R"({"number":42,"title":"Sign in with a passkey",)")) << found.json;
  EXPECT_NE(found.json.find(R"({"name":"CI / build","state":"failed",)"), std::string::npos);
  // gh exits with 1 when a branch has no pull request. The lookup must read that message as an
  // answer, a success with `null`, and not as a gh failure.
  auto none = a.on_repo("get_pull_request");
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.json, "null");

  // The same exit code with another message must become an error of its own kind, so the text on
  // stderr decides between the two.
  gh.set_rules(R"([{"prefix":["pr"],"exit":1,"stderr":"To get started with GitHub CLI, please run:  gh auth login"}])");
  EXPECT_EQ(a.on_repo("get_pull_request").json,
            R"({"kind":"ghNotLoggedIn","message":"the GitHub CLI is not logged in"})");
  // Counted before the two lookups with unusable worktrees: both must fail while the path is
  // resolved, without starting gh.
  const std::size_t before = gh.calls().size();
  const std::string elsewhere = (a.root / "elsewhere").string();
  EXPECT_EQ(a.on(elsewhere, "get_pull_request").json,
            R"({"kind":"worktreeNotFound","message":"worktree not found: )" + elsewhere + "\"}");
  // A path in the SSH form takes the remote branch of the resolver, which this app cannot serve,
  // so the error differs from that of an unknown folder.
  EXPECT_EQ(a.on("tarn-ssh://0b7d4c1e-6f55-4f4e-9a49-2c1f0e6d8a10", "get_pull_request").json,
            R"({"kind":"internal","message":"background task failed: SSH worktrees are unavailable."})");
  EXPECT_EQ(gh.calls().size(), before);
}

TEST(PullRequestCommands, ActionsBindOnlyAMergeToTheExpectedHead) {
  PullRequestApp a;
  fake_gh::FakeGh gh(R"([{"prefix":["pr"],"stdout":""}])");
  auto merged = a.on_repo("run_pull_request_action",
                          R"("number":42,"action":{"kind":"merge","method":"rebase","auto":true},"expectedHead":")" +
                              kSha + "\"");
  ASSERT_TRUE(merged.ok) << merged.json;
  EXPECT_EQ(merged.json, "null");
  // The head is sent with the close on purpose, to show in the recorded arguments below that it is
  // dropped.
  EXPECT_TRUE(a.on_repo("run_pull_request_action", R"("number":42,"action":{"kind":"close"},"expectedHead":")" +
                                                       kSha + "\"")
                  .ok);
  EXPECT_TRUE(a.on_repo("run_pull_request_action", R"("number":42,"action":{"kind":"reopen"})").ok);
  // Compares the whole argument lists in order: the merge alone carries `--match-head-commit`,
  // although the close was sent the same head.
  EXPECT_EQ(gh.argvs(), (std::vector<Args>{{"pr", "merge", "42", "--rebase", "--auto", "--match-head-commit=" + kSha},
                                           {"pr", "close", "42"},
                                           {"pr", "reopen", "42"}}));

  // The first entry lacks the merge's `auto`. The others give numbers that a `uint32_t` cannot
  // hold: a negative one, 4294967296, which is one above the maximum of 4294967295, and a
  // fraction.
  for (const std::string& bad : std::vector<std::string>{
           R"("number":42,"action":{"kind":"merge","method":"squash"})", R"("number":-1,"action":{"kind":"close"})",
           R"("number":4294967296,"action":{"kind":"close"})", R"("number":1.5,"action":{"kind":"close"})"}) {
    auto reply = a.on_repo("run_pull_request_action", bad);
    EXPECT_FALSE(reply.ok) << bad;
    // Argument errors are a bare JSON string, while command failures are an object with `kind`;
    // the first character tells them apart.
    EXPECT_EQ(reply.json.front(), '"') << "the bridge's plain-text argument error: " << reply.json;
  }
  // Still the three calls from above, so none of the four bad requests reached gh.
  EXPECT_EQ(gh.calls().size(), 3u);
}

TEST(PullRequestCommands, DiscussionFilesLogsAndAccount) {
  PullRequestApp a;
  // The exact rule for `comments,reviews` has to stand before the broad `pr view` prefix, which
  // matches that call too. The two GraphQL rules tell reading, with `-f`, from changing, with
  // `--method=POST`.
  fake_gh::FakeGh gh(R"([{"args":["pr","view","42","--json","comments,reviews"],"stdoutFile":"pr_view_discussion.json"},
    {"prefix":["api","graphql","-f"],"stdoutFile":"review_threads.json"},
    {"prefix":["api","graphql","--method=POST"],"stdout":"{}"},
    {"prefix":["pr","view"],"stdoutFile":"pr_view_open.json"},
    {"args":["api","repos/{owner}/{repo}/pulls/42/files?per_page=30&page=3"],"stdoutFile":"pr_files_page3.json"},
    {"prefix":["run","view"],"stdoutFile":"run_log_failed.txt"},
    {"args":["api","user","--jq",".login"],"stdout":"octocat\n"},
    {"args":["api","user/orgs","--jq",".[].login"],"stdout":"acme\n"}])");
  auto d = a.on_repo("get_pull_request_discussion", R"("number":42)");
  ASSERT_TRUE(d.ok) << d.json;
  EXPECT_NE(d.json.find(R"("threads":[{"id":"PRRT_kwDOAbc_t1","path":"src/login.ts","line":17,)"), std::string::npos);

  EXPECT_TRUE(a.on_repo("reply_to_review_thread", R"("threadId":"PRRT_kwDOAbc_t1","body":"Handled now.")").ok);
  // The reply's text travels in `variables` on stdin and not inside the query, so quotes or braces
  // in it cannot alter the mutation.
  EXPECT_EQ(gh.calls().back().stdin_text,
            R"({"query":"mutation($thread:ID!,$body:String!){addPullRequestReviewThreadReply(input:{pullRequestReviewThreadId:$thread,body:$body}){comment{id}}}","variables":{"thread":"PRRT_kwDOAbc_t1","body":"Handled now."}})");
  EXPECT_EQ(a.on_repo("comment_on_pull_request", R"("number":42,"body":"a\u0000b")").json,
            R"({"kind":"gitHub","message":"gh failed: the comment is too long"})");
  // An id containing `=` is turned down as no thread id, though the fake would have answered the
  // mutation with success.
  EXPECT_EQ(a.on_repo("resolve_review_thread", R"("threadId":"a=b","resolved":true)").json,
            R"({"kind":"gitHub","message":"gh failed: that is not a thread id"})");

  // The fake knows the files request for page 3 alone, with 30 files per page, so success also
  // proves that the page number got through unchanged.
  auto page = a.on_repo("get_pull_request_files", R"("number":42,"head":")" + kSha + R"(","page":3)");
  ASSERT_TRUE(page.ok) << page.json;
  EXPECT_TRUE(page.json.ends_with(R"(],"nextPage":null})")) << page.json;
  EXPECT_EQ(a.on_repo("get_pull_request_files", R"("number":42,"head":"","page":1)").json,
            R"({"kind":"changeRefused","message":"the pull request changed; reload it to see its files"})");

  auto log = a.on_repo("get_check_log",
                       R"("detailsUrl":"https://github.com/acme/rocket/actions/runs/9001/job/51234","failedOnly":true)");
  ASSERT_TRUE(log.ok) << log.json;
  // The log keeps its end, where a failing job states its exit code, and `truncated` reports that
  // earlier text was cut.
  EXPECT_TRUE(log.json.ends_with(R"(exit code 1.","truncated":true})")) << log.json.substr(log.json.size() - 80);

  // The answer joins two gh calls, one for the login and one for the organizations, and drops the
  // newlines that end their output.
  EXPECT_EQ(a.call("get_github_account", R"({"worktreePath":null})").json,
            R"({"login":"octocat","organizations":["acme"]})");
  // An unknown worktree must not fall back to this machine's account, which the fake would gladly
  // give.
  EXPECT_EQ(a.call("get_github_account", R"({"worktreePath":"/nowhere"})").json,
            R"({"kind":"worktreeNotFound","message":"worktree not found: /nowhere"})");
  EXPECT_EQ(a.on_repo("create_github_remote", R"("request":{"owner":"-x","name":"app","visibility":"private","push":true})").json,
            R"({"kind":"invalidRepoName","message":"the account name has characters GitHub does not allow"})");
}

TEST(PullRequestCommands, CleanUpRemovesOnlyAMergedPullRequestsWorktree) {
  PullRequestApp a;
  auto created = a.call("create_worktree", R"({"repoId":")" + a.repo_id + R"(","name":"topic","baseRef":"main"})");
  ASSERT_TRUE(created.ok) << created.json;
  const fs::path worktree = *json::parse(created.json)->as_object()->find("path")->as_string();
  // This commit puts `topic` ahead of `main`, so the branch can go only because its tip equals the
  // merged head, not because `main` already contains it.
  test_repos::commit_file(worktree, "done.txt", "done\n");
  const std::string tip = git(worktree, {"rev-parse", "HEAD"});
  const std::string clean_up = R"({"repoId":")" + a.repo_id + R"(","worktreePath":")" + worktree.string() + "\"}";

  fake_gh::FakeGh gh("[" + fake_gh::rule({}, "") + "]");
  // Two refusals with one message: an open pull request whose head matches, and a merged one that
  // reports no head.
  for (const std::string& answer : {pr_json("OPEN", tip), pr_json("MERGED", "")}) {
    // A rule's `stdout` is a string, so the record is written once more as a JSON string, with its
    // quotes escaped.
    gh.set_rules(R"([{"prefix":["pr","view"],"stdout":)" + json::write(json::Value(answer)) + "}]");
    EXPECT_EQ(a.call("clean_up_merged_worktree", clean_up).json,
              R"({"kind":"changeRefused","message":"the pull request is not merged"})");
  }
  gh.set_rules(R"([{"prefix":["pr","view"],"exit":1,"stderr":"no pull requests found"}])");
  EXPECT_EQ(a.call("clean_up_merged_worktree", clean_up).json,
            R"({"kind":"changeRefused","message":"the pull request is not merged"})");

  gh.set_rules(R"([{"prefix":["pr","view"],"stdout":)" + json::write(json::Value(pr_json("MERGED", tip))) + "}]");
  // An untracked file is enough to count as an uncommitted change, even with the pull request
  // merged and the head matching.
  test_support::write_file(worktree / "dirty.txt", "x");
  EXPECT_EQ(a.call("clean_up_merged_worktree", clean_up).json,
            R"({"kind":"worktreeHasChanges","message":"the worktree has uncommitted changes"})");
  fs::remove(worktree / "dirty.txt");
  // The identical call now succeeds, which also shows that the refusals before it left worktree
  // and branch in place.
  auto removed = a.call("clean_up_merged_worktree", clean_up);
  EXPECT_EQ(removed.json, R"({"branch":"topic","branchDeleted":true,"branchKeptReason":null})");
  EXPECT_FALSE(fs::exists(worktree));
}

TEST(PullRequestCommands, DraftStyleFromTheGitSettings) {
  using tarn_core::changes::style_text;
  config::GitConfig git;
  // Captures `git` by reference, so each call sees the settings as changed just before it.
  const auto style = [&] { return style_text(git.commit_message_style, git.commit_message_instructions); };
  // Sizes stand in for the full wording: any edit that changes the length of the default or the
  // plain style text must update these numbers.
  EXPECT_EQ(style().size(), 1004u);
  git.commit_message_style = config::CommitMessageStyle::Plain;
  EXPECT_EQ(style().size(), 185u);
  git.commit_message_style = config::CommitMessageStyle::Custom;
  // Custom style without instructions of its own falls back to the plain text; once instructions
  // are set, they are used as they stand.
  EXPECT_EQ(style(), tarn_core::changes::kPlainStyle);
  git.commit_message_instructions = "";
  EXPECT_EQ(style(), "");
}

}  // namespace
}  // namespace tarn::pull_request
