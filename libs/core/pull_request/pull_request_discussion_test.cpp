// The discussion through the fake gh: the conversation and the GraphQL
// threads as gh prints them, the refusals of bodies and thread ids, and the
// exact request bodies that reach gh's standard input.

#include "core/pull_request/pull_request_discussion.hpp"

#include <gtest/gtest.h>

#include "core/pull_request/fake_gh_for_tests.hpp"

namespace tarn_core::pull_request::pull_request_discussion {
namespace {

using Args = std::vector<std::string>;

// The first rule matches the exact arguments for pull request 42 and already ends in a comma.
// `threads_rule` must therefore be a rule object without one, or the array is not valid JSON.
std::string rules_with_threads(const std::string& threads_rule) {
  return R"([{"args":["pr","view","42","--json","comments,reviews"],"stdoutFile":"pr_view_discussion.json"},)" +
         threads_rule + "]";
}

TEST(PullRequestDiscussion, LoadsConversationAndThreads) {
  fake_gh::FakeGh gh(rules_with_threads(R"({"prefix":["api","graphql"],"stdoutFile":"review_threads.json"})"));
  const auto folder = test_support::make_temp_dir("wt");
  auto d = load_discussion(folder, 42);
  ASSERT_TRUE(d.has_value()) << d.error().message();
  ASSERT_EQ(d->comments.size(), 2u);
  EXPECT_EQ(d->comments[0], (DiscussionComment{"IC_kwDOAbc123", "octocat", "Looks close. One question inline.",
                                               "2024-05-02T11:00:00Z",
                                               "https://github.com/acme/rocket/pull/42#issuecomment-1"}));
  EXPECT_EQ(d->comments[1].author, "ghost");
  // The blank COMMENTED review of the fixture is gone.
  ASSERT_EQ(d->reviews.size(), 1u);
  EXPECT_EQ(d->reviews[0], (ReviewSummary{"monalisa", ReviewVerdict::ChangesRequested,
                                          "Please handle the expired passkey case.", "2024-05-02T11:10:00Z"}));
  ASSERT_EQ(d->threads.size(), 2u);
  EXPECT_EQ(d->threads[0].id, "PRRT_kwDOAbc_t1");
  EXPECT_EQ(d->threads[0].line, 17u);
  EXPECT_EQ(d->threads[0].comments.at(0).body, "What happens when the passkey expired?");
  EXPECT_TRUE(d->threads[1].resolved && d->threads[1].outdated);
  // An outdated thread can lose its place in the diff. The missing line must survive as nullopt
  // and, as the next check shows, be written as "line":null, with the key kept.
  EXPECT_EQ(d->threads[1].line, std::nullopt);
  EXPECT_EQ(json::to_json(d->threads[1]).find(R"("line":null)") != std::string::npos, true);

  // Index 1 is the thread query, because the conversation is fetched first.
  const auto argvs = gh.argvs();
  ASSERT_EQ(argvs.size(), 2u);
  EXPECT_EQ(argvs[1], (Args{"api", "graphql", "-f", "query=" + std::string(kThreadsQuery), "-F", "owner={owner}",
                            "-F", "repo={repo}", "-F", "number=42"}));
  // Pins the exact length of the query, so an edit to its fields or spacing fails here until the
  // number is changed too.
  EXPECT_EQ(kThreadsQuery.size(), 245u);
}

TEST(PullRequestDiscussion, ThreadsFailureLeavesThemEmptyAndBadConversationFails) {
  const auto folder = test_support::make_temp_dir("wt");
  // Two ways to lose the threads: gh itself fails, or it succeeds with a null where the repository
  // should be. Both must leave the two comments in place.
  for (const std::string& threads : std::vector<std::string>{std::string(R"({"prefix":["api"],"exit":1,"stderr":"HTTP 502"})"),
                                    std::string(R"({"prefix":["api"],"stdout":"{\"data\":{\"repository\":null}}"})")}) {
    fake_gh::FakeGh gh(rules_with_threads(threads));
    auto d = load_discussion(folder, 42);
    ASSERT_TRUE(d.has_value()) << threads;
    EXPECT_TRUE(d->threads.empty());
    EXPECT_EQ(d->comments.size(), 2u);
  }
  // A missing body would be read as empty, but a null one is refused, and that fails the load.
  fake_gh::FakeGh gh(R"([{"prefix":["pr","view"],"stdout":"{\"comments\":[{\"body\":null}]}"}])");
  auto d = load_discussion(folder, 42);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().message(), "gh failed: gh answered with something Tarn cannot read");
  // One call only: after an unreadable conversation the threads are not asked for.
  EXPECT_EQ(gh.calls().size(), 1u);
}

TEST(PullRequestDiscussion, ReviewVerdicts) {
  // Only the first row goes, as it is both blank and exactly "COMMENTED". The blank approval
  // stays, and the lower-case and empty states fall back to `Commented`. The third and fourth rows
  // lack an author and a login in turn, and both become "ghost".
  std::vector<RawReview> raw = {
      {RawAuthor{"a"}, " \n", "COMMENTED", "t1"},      {RawAuthor{"b"}, "", "APPROVED", "t2"},
      {std::nullopt, "ok", "commented", std::nullopt}, {RawAuthor{std::nullopt}, "x", "", "t4"},
      {RawAuthor{"e"}, "y", "DISMISSED", "t5"},        {RawAuthor{"f"}, "z", "PENDING", "t6"},
  };
  const std::vector<ReviewSummary> kept = {
      {"b", ReviewVerdict::Approved, "", "t2"},
      {"ghost", ReviewVerdict::Commented, "ok", ""},
      {"ghost", ReviewVerdict::Commented, "x", "t4"},
      {"e", ReviewVerdict::Dismissed, "y", "t5"},
      {"f", ReviewVerdict::Pending, "z", "t6"},
  };
  EXPECT_EQ(review_summaries(std::move(raw)), kept);
}

TEST(PullRequestDiscussion, BodyAndThreadIdRules) {
  std::string full;
  // Alternating "é" and "a" gives 60,000 characters in 90,000 bytes, so this body passes only if
  // the limit counts characters.
  for (int i = 0; i < 60'000; ++i) full += i % 2 ? "a" : "\u00e9";
  // The first body holds a no-break space, which must count as blank. The one with a NUL gives its
  // length, 8, since a plain literal would stop after "hi". Outer spaces alone are no reason to
  // refuse.
  const std::pair<std::string, std::optional<std::string>> bodies[] = {
      {" \n\t\u00a0", "write something first"},
      {full, std::nullopt},
      {full + "a", "the comment is too long"},
      {std::string("hi\0there", 8), "the comment is too long"},
      {"  spaced  ", std::nullopt},
  };
  for (const auto& [body, refusal] : bodies) {
    auto refused = check_comment_body(body);
    // Both sides become an optional sentence, so an accepted body compares as nullopt. The prefix
    // is added by `GhError::failed`, not by the rule.
    EXPECT_EQ(refused ? std::optional(refused->message()) : std::nullopt,
              refusal ? std::optional("gh failed: " + *refusal) : std::nullopt);
  }
  // 50 + 25 + 25 makes exactly 100 characters, the longest id accepted; 101 is refused below.
  EXPECT_FALSE(check_thread_id(std::string(50, 'a') + std::string(25, '-') + std::string(25, '_')));
  // "=", "/" and "+" belong to plain base64 but not to these ids, which take only "-" and "_"
  // besides letters and digits.
  for (const std::string& bad : std::vector<std::string>{std::string(101, 'a'), std::string(""), std::string("a=b"), std::string("a/b"),
                                std::string("a+b"), std::string("a b"), std::string("\u00e9t\u00e9")}) {
    auto refused = check_thread_id(bad);
    ASSERT_TRUE(refused.has_value()) << bad;
    EXPECT_EQ(refused->message(), "gh failed: that is not a thread id");
  }
}

TEST(PullRequestDiscussion, RepliesResolvesAndCommentsGoOnStdin) {
  // An empty object is answer enough, because the mutations' output is not read.
  fake_gh::FakeGh gh(R"([{"prefix":["api","graphql"],"stdout":"{}"},{"prefix":["pr","comment"],"stdout":"ok"}])");
  const auto folder = test_support::make_temp_dir("wt");
  const std::string body = "Use \"quotes\", a back\\slash\nand a new line";
  ASSERT_TRUE(reply_to_thread(folder, "PRRT_kwDOAbc_t1", body));
  ASSERT_TRUE(set_thread_resolved(folder, "PRRT_kwDOAbc_t1", true));
  ASSERT_TRUE(set_thread_resolved(folder, "PRRT_kwDOAbc_t1", false));
  ASSERT_TRUE(add_comment(folder, 42, "raw \"bytes\"\n"));
  // Both the id and the body are wrong here, and the body's refusal must win. The count of four
  // calls below shows that gh was not started for it.
  auto bad = reply_to_thread(folder, "bad id", "  ");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "gh failed: write something first");

  const auto calls = gh.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].args, (Args{"api", "graphql", "--method=POST", "--input=-"}));
  // The comparison is on exact text, so it fixes the order of the keys as well as the escaping:
  // quotes and the backslash gain a backslash, and the line break becomes \n.
  EXPECT_EQ(calls[0].stdin_text,
            R"({"query":"mutation($thread:ID!,$body:String!){addPullRequestReviewThreadReply(input:{pullRequestReviewThreadId:$thread,body:$body}){comment{id}}}",)"
            R"("variables":{"thread":"PRRT_kwDOAbc_t1","body":"Use \"quotes\", a back\\slash\nand a new line"}})");
  // Resolving sends no "body" key at all, not even a null one.
  EXPECT_EQ(calls[1].stdin_text,
            R"({"query":"mutation($thread:ID!){resolveReviewThread(input:{threadId:$thread}){thread{id}}}",)"
            R"("variables":{"thread":"PRRT_kwDOAbc_t1"}})");
  // The longer name is searched for because "resolveReviewThread" is also part of it and would
  // match either mutation.
  EXPECT_NE(calls[2].stdin_text.find("unresolveReviewThread"), std::string::npos);
  EXPECT_EQ(calls[3].args, (Args{"pr", "comment", "42", "--body-file", "-"}));
  // A plain comment is not JSON, so its quotes and last newline arrive as they were given.
  EXPECT_EQ(calls[3].stdin_text, "raw \"bytes\"\n");
  // As with the threads query, these lengths make an edit to a mutation's text show up.
  EXPECT_EQ(kReplyMutation.size(), 135u);
  EXPECT_EQ(kResolveMutation.size(), 80u);
  EXPECT_EQ(kReopenMutation.size(), 82u);
}

}  // namespace
}  // namespace tarn_core::pull_request::pull_request_discussion
