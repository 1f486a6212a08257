/*
 * Runs connector reads and the pull request helpers against fake servers, and checks both the
 * returned text and what was sent. The Reads fixture builds a temporary root with one bot and its
 * owner key; BrokerReads and HostedReads add a fake server and a credential for it. A typical test
 * adds an account, grants it to the owner key and calls read(), which works from the state saved
 * under that root. The key and the account must exist before the grant, and a scripted reply must
 * be set before the read it answers. Several refusal tests also compare request counts to show
 * that nothing went out.
 */
#include "bots/connectors/connector_reads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bots/accounts/connection_grants.hpp"
#include "bots/accounts/connector_settings.hpp"
#include "bots/mcp/hosted_read.hpp"
#include "bots/mcp/mcp_messages.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/text_rules.hpp"
#include "github/pull_request_forms.hpp"
#include "support/broker_fake.hpp"
#include "support/github_fake.hpp"
#include "support/mcp_oauth_fake.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace connector_reads_tests {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using namespace tarn::bots;
using bot_catalog::CatalogState;
using test_support::BrokerFake;

// Refusal texts are spelled out here, so a change of wording in the code under test fails these
// tests. Callers see these strings as they are.
constexpr std::string_view kNotGranted = "This bot has not been granted this connection.";
constexpr std::string_view kChanged = "This connection changed. Open it again before continuing.";
constexpr std::string_view kNotAllowed = "This connector does not allow that operation.";
constexpr std::string_view kNotSmall = "Arguments must be a small JSON object.";
constexpr std::string_view kPullMoved = "The repository or pull request changed. Read it again first.";

// Counts the bytes that do not have the form 10xxxxxx, which is one per character in valid UTF-8.
// For "\xC3\xA9", 0xC3 & 0xC0 is 0xC0 and counts, while 0xA9 & 0xC0 is 0x80 and does not, so the
// result is 1. Broken UTF-8 is not noticed here.
std::size_t scalar_values(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// Requests the fake recorded whose path ends in `suffix`.
std::vector<json::Object> recorded(const test_support::HttpsFake& fake, std::string_view suffix) {
  std::vector<json::Object> out;
  for (const auto& request : fake.requests()) {
    const auto& entry = *request.as_object();
    // Comparing the end of the path lets callers name just the endpoint, whatever stands before
    // it. Matches are copied in recorded order, so index 0 is the earliest.
    if (entry.find("path")->as_string()->ends_with(suffix)) out.push_back(entry);
  }
  return out;
}

// A temporary bots root with the bot "ana", her owner key and the settings file.
class Reads : public ::testing::Test {
 protected:
  // Must stay declared before state: members are initialised in declaration order, and state is
  // built from this path.
  fs::path root = test_support::make_temp_dir("connector-reads");
  CatalogState state{root};
  // The key that grants are assigned to. SetUp fills it, so grant() cannot be used earlier.
  std::string owner;

  void SetUp() override {
    fs::create_directories(root / "ana");
    test_support::write_file(root / "ana" / "bot.json", "{}");
    // Passing true yields a key even though the folder holds nothing but bot.json. The result is
    // an optional inside an expected, so both layers are checked before the double dereference.
    auto key = broker_client::verify_bot_identity(state, "ana", true);
    ASSERT_TRUE(key && *key);
    owner = **key;
  }
  // Saves an account and returns its id. The id is not chosen by the caller, so it is read back
  // from the saved settings, relying on a new account being the last in the list.
  std::string add(CatalogProvider provider, Secret secret, std::string label = "account") {
    EXPECT_TRUE(bot_catalog::add_account(state, std::move(label), provider, std::move(secret)).has_value());
    return bot_catalog::load_connector_settings(state)->accounts.back().id;
  }
  // Without a repository the grant covers the account as such, which is how the Linear and Sentry
  // tests use it. ASSERT_TRUE returns from this helper alone, so a failed grant is reported but
  // the calling test runs on.
  void grant(const std::string& account, std::optional<ScopedRepository> repository = std::nullopt) {
    ASSERT_TRUE(bot_catalog::assign_account(state, account, std::move(repository), owner).has_value());
  }
  // Asks as the bot "ana" and hands back the answer or the refusal text unchanged, so tests can
  // compare exact wording. The default argument is an empty object, not null.
  std::expected<std::string, std::string> read(CatalogProvider provider, std::string operation,
                                               json::Value arguments = json::Object{}) {
    return broker_client::connector_read(
        state, "ana", CatalogRead{.provider = provider, .operation = std::move(operation), .arguments = arguments});
  }
};

// ---- GitHub through the broker ----

class BrokerReads : public Reads {
 protected:
  BrokerFake broker;
  std::string account;

  void SetUp() override {
    // The base step comes first because it creates the bot and the owner key that add() and
    // grant() below depend on.
    Reads::SetUp();
    ASSERT_FALSE(broker.origin().empty());
    // The account holds the session token while the grant made next holds kGrant. Two different
    // credentials let a test tell from the authorization header which one a read used.
    account = add(CatalogProvider::Github,
                  GithubOfficialSecret{.origin = broker.base(), .token = std::string(BrokerFake::kSession)});
    grant(account, repository(42, "gen-1"));
  }
  // The installation is fixed at 7, so id 42 is selected as "7:42". The label is the same for
  // every id, so tests tell grants apart by id and generation. Passing false for comment gives a
  // read-only grant.
  ScopedRepository repository(std::uint64_t id, std::string generation, bool comment = true) const {
    return {.installation = 7,
            .repository = id,
            .label = "octo/tarn",
            .official = OfficialScope{.origin = broker.base(),
                                      .generation = std::move(generation),
                                      .token = std::string(BrokerFake::kGrant)},
            .can_comment = comment,
            .webhook_generation = ""};
  }
  // Runs `change` once the broker holds a request to `endpoint`, while the fake delays its answer.
  std::thread meanwhile(std::string endpoint, std::function<void()> change) {
    // The endpoint and the change are moved into the thread because the parameters are gone once
    // this function returns. The caller must join before the test ends: the thread uses this
    // fixture, and destroying a joinable std::thread terminates the program.
    return std::thread([this, endpoint = std::move(endpoint), change = std::move(change)] {
      // EXPECT rather than ASSERT, so the change still runs after a timeout and the test fails
      // with a message about the wait.
      EXPECT_TRUE(test_support::wait_for([&] { return !recorded(broker, "/v1/" + endpoint).empty(); }));
      change();
    });
  }
  static tarn_github::GitHubPrRevision revision() {
    return {std::string(BrokerFake::kHead), std::string(BrokerFake::kBase)};
  }
};

// A GitHub read takes either an empty object or exactly one member, repositoryId, written as
// "installation:repository". The empty form works while the bot has a single repository to choose
// from.
TEST_F(BrokerReads, GitHubArgumentsAreCheckedBeforeAnythingIsSent) {
  // The last two rows fail for different reasons: "7:43" has the right form but no grant, while
  // "octo/tarn" is the granted label but not a valid selection. The number 42 is refused because
  // the id must be text.
  const struct {
    const char* name;
    json::Value arguments;
    std::string_view error;
  } cases[] = {
      {"an array", json::Array{}, "Arguments must be an object."},
      {"a text", json::Value("7:42"), "Arguments must be an object."},
      {"a numeric repositoryId", json::Object{{"repositoryId", 42}}, "Choose a GitHub repository ID."},
      {"repositoryId and more", json::Object{{"repositoryId", "7:42"}, {"page", 1}},
       "Pass only the repositoryId from your connected repositories."},
      {"another member only", json::Object{{"repository", "7:42"}},
       "Pass only the repositoryId from your connected repositories."},
      {"a repository not granted", json::Object{{"repositoryId", "7:43"}}, kNotGranted},
      {"a malformed selection", json::Object{{"repositoryId", "octo/tarn"}}, bot_catalog::kChooseRepository},
  };
  for (const auto& c : cases) {
    auto answer = read(CatalogProvider::Github, "summarize_repository", c.arguments);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), c.error) << c.name;
  }
  // Just the capital S differs from the operation used above, so names are matched with their
  // case.
  auto other_case = read(CatalogProvider::Github, "Summarize_repository");
  ASSERT_FALSE(other_case);
  EXPECT_EQ(other_case.error(), kNotAllowed);
  // Has to stand before the successful reads below, which do send requests.
  EXPECT_TRUE(broker.requests().empty());

  // With one repository granted, leaving the id out and naming "7:42" must lead to the same
  // repository.
  for (const json::Value& arguments :
       {json::Value(json::Object{}), json::Value(json::Object{{"repositoryId", "7:42"}})}) {
    auto answer = read(CatalogProvider::Github, "summarize_repository", arguments);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->starts_with(R"({"repository":{"installationId":7,"id":42,"fullName":"octo/tarn")")) << *answer;
  }
  const auto summaries = recorded(broker, "/v1/summary");
  ASSERT_EQ(summaries.size(), 2u);
  // The grant's own token is sent, not the session token stored with the account.
  EXPECT_EQ(*summaries[0].find("headers")->as_object()->find("authorization")->as_string(),
            "Bearer " + std::string(BrokerFake::kGrant));

  // A second repository under the same account leaves an empty argument object with two
  // candidates, 42 and 43. The read then refuses instead of picking one.
  grant(account, repository(43, "gen-2"));
  auto ambiguous = read(CatalogProvider::Github, "summarize_repository");
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error(), bot_catalog::kAmbiguousRepository);
}

// The answer limit counts characters, not bytes. A cut must fall between characters and leave the
// text before it unchanged.
TEST_F(BrokerReads, ALongAnswerIsCutToWholeCharacters) {
  tarn_github::GitHubSummary summary;
  summary.repository = {.installation_id = 7, .id = 42, .full_name = "octo/tarn", .is_private = true};
  // 30,000 two-byte characters: a cut by bytes would split one and count wrong.
  std::string title;
  for (int i = 0; i < 30000; ++i) title += "\xC3\xA9";
  summary.pull_requests.push_back({.number = 12, .title = title, .draft = false, .updated_at = "", .url = ""});
  // The uncut text that the answer is compared with. Because the answer must be its exact
  // beginning, a cut answer is no longer complete JSON, and callers must treat it as text.
  const std::string full = json::to_json(summary);
  ASSERT_TRUE(broker.script(R"({"summary":{"body":)" + full + "}}"));

  auto answer = read(CatalogProvider::Github, "summarize_repository");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(scalar_values(*answer), broker_client::kReadAnswerLimit);
  // Needed beside the count: a final 0xC3 without its second byte would still be counted as one
  // character by scalar_values.
  EXPECT_TRUE(tarn_core::text::is_utf8(*answer));
  EXPECT_TRUE(full.starts_with(*answer));
  EXPECT_LT(answer->size(), full.size());
}

TEST_F(BrokerReads, AnswersAboutAnotherRepositoryAreRefused) {
  // The installation matches the grant, but the id is 43 where the grant says 42, so the reply
  // describes a repository the bot did not ask about.
  const std::string other = R"({"installationId":7,"id":43,"fullName":"octo/other","private":true})";
  ASSERT_TRUE(broker.script(R"({"summary":{"body":{"repository":)" + other +
                            R"(,"pullRequests":[],"workflowRuns":[],"checks":[],"checksForRunId":null}}})"));
  auto summary = read(CatalogProvider::Github, "summarize_repository");
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error(), kChanged);

  auto details = json::parse(R"({"repository":)" + other + R"(,"id":9100,"number":12,"revision":{"headSha":")" +
                             std::string(BrokerFake::kHead) + R"(","baseSha":")" + std::string(BrokerFake::kBase) +
                             R"("},"title":"t","body":"","bodyTruncated":false,"state":"open","draft":false,)"
                             R"("merged":false,"changedFiles":1,"author":null,"headRef":"f","baseRef":"main",)"
                             R"("updatedAt":"","url":""})");
  // Shows that the pieces joined above form valid JSON, so the refusal below comes from the
  // repository and not from a reply that cannot be parsed.
  ASSERT_TRUE(details);
  ASSERT_TRUE(broker.script(R"({"pull":{"body":)" + json::write(*details) + "}}"));
  auto page = bot_catalog::read_github_pull_request(state, "ana", std::nullopt, 12, 1);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), kChanged);
  // Asking for page 1 reads the pull request first. Its answer is refused, so the file list is not
  // requested at all.
  EXPECT_TRUE(recorded(broker, "/v1/files").empty());
}

// The grant is valid when the read starts and gone when the answer arrives, so checking it once at
// the start would let the answer through. This holds the rule that it is checked again afterwards.
TEST_F(BrokerReads, AGrantRevokedDuringTheReadNeverAnswers) {
  // The fake holds its answer while the grant is revoked.
  ASSERT_TRUE(broker.script(R"({"summary":{"delay":1.5,"body":{"repository":{"installationId":7,"id":42,)"
                            R"("fullName":"octo/tarn","private":true},"pullRequests":[],"workflowRuns":[],)"
                            R"("checks":[],"checksForRunId":null}}})"));
  auto revoke = meanwhile("summary", [&] {
    EXPECT_TRUE(bot_catalog::revoke_grants(state, owner, account, std::nullopt).has_value());
  });
  auto answer = read(CatalogProvider::Github, "summarize_repository");
  // Joined before the first ASSERT, since a failing ASSERT returns from the test and would destroy
  // a thread that is still joinable.
  revoke.join();
  ASSERT_FALSE(answer) << *answer;
  // The grant is gone rather than replaced, so the text is the one for a missing grant and not
  // kChanged.
  EXPECT_EQ(answer.error(), kNotGranted);
}

// The last argument picks the answer: nullopt gives the pull request's details, a number gives
// that page of its files. Both come back as JSON text that parses into the matching record.
TEST_F(BrokerReads, PullRequestDetailsAndFilesAtTheRevisionJustRead) {
  auto details = bot_catalog::read_github_pull_request(state, "ana", "7:42", 12, std::nullopt);
  ASSERT_TRUE(details) << details.error();
  auto read_back = json::from_json<tarn_github::GitHubPullRequestDetails>(*details);
  ASSERT_TRUE(read_back);
  EXPECT_EQ(read_back->revision, revision());

  // The caller passes no revision. The read takes it from the pull request it has just fetched and
  // puts it into the files request, which the body check below confirms.
  auto page = bot_catalog::read_github_pull_request(state, "ana", std::nullopt, 12, 1);
  ASSERT_TRUE(page) << page.error();
  auto files = json::from_json<tarn_github::GitHubPullFilesPage>(*page);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->files.size(), 1u);
  const auto asked = recorded(broker, "/v1/files");
  ASSERT_EQ(asked.size(), 1u);
  // The whole body is compared as text, so the order of the members counts as well as their
  // values.
  EXPECT_EQ(*asked[0].find("body")->as_string(),
            R"({"number":12,"revision":{"headSha":")" + std::string(BrokerFake::kHead) + R"(","baseSha":")" +
                std::string(BrokerFake::kBase) + R"("},"page":1})");

  auto missing = bot_catalog::read_github_pull_request(state, "ana", std::nullopt, 13, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "GitHub refused access to the selected installation or repository.");

  // Granted again while the read ran: a new generation answers nothing.
  ASSERT_TRUE(broker.script(R"({"pull":{"delay":1.5,"body":)" + *details + "}}"));
  auto regrant = meanwhile("pull", [&] { grant(account, repository(42, "gen-2")); });
  auto moved = bot_catalog::read_github_pull_request(state, "ana", std::nullopt, 12, std::nullopt);
  regrant.join();
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), kChanged);
}

// Preparing reads the pull request again and compares it with the revision the bot worked from.
// Nothing is posted at this stage.
TEST_F(BrokerReads, AReviewIsPreparedOnlyForTheOpenPullRequestAtItsRevision) {
  const tarn_github::GitHubReviewDraft draft{.body = "Looks fine.", .comments = {}};
  auto prepared = bot_catalog::prepare_github_review(state, "ana", std::nullopt, 12, revision(), draft);
  ASSERT_TRUE(prepared) << prepared.error();
  // The label and the generation are kept in the result because publish_prepared_review finds the
  // grant again by these two values.
  EXPECT_EQ(*prepared, (PreparedGitHubReview{.repository = "octo/tarn",
                                             .generation = "gen-1",
                                             .review = {.number = 12, .revision = revision(), .draft = draft}}));

  // Forty characters are a full commit hash in length, so this differs from the valid call in its
  // head alone and fails the comparison with the current one.
  auto moved_head = bot_catalog::prepare_github_review(state, "ana", std::nullopt, 12,
                                                       {std::string(40, '3'), std::string(BrokerFake::kBase)}, draft);
  ASSERT_FALSE(moved_head);
  EXPECT_EQ(moved_head.error(), kPullMoved);

  auto open = bot_catalog::read_github_pull_request(state, "ana", std::nullopt, 12, std::nullopt);
  ASSERT_TRUE(open);
  // The 14 is the length of "state":"open" with its quotes and colon: 7 + 1 + 6. If the text were
  // not found, replace would throw std::out_of_range, so the change cannot be skipped silently.
  const std::string closed = std::string(*open).replace(open->find(R"("state":"open")"), 14, R"("state":"closed")");
  ASSERT_TRUE(broker.script(R"({"pull":{"body":)" + closed + "}}"));
  // The revision is the current one again, so the closed state alone causes this refusal, with the
  // same text as a moved head.
  auto on_closed = bot_catalog::prepare_github_review(state, "ana", std::nullopt, 12, revision(), draft);
  ASSERT_FALSE(on_closed);
  EXPECT_EQ(on_closed.error(), kPullMoved);

  // Counted here because the calls above did reach the broker. The two refusals that follow must
  // not add to it.
  const auto before = broker.requests().size();
  auto empty =
      bot_catalog::prepare_github_review(state, "ana", std::nullopt, 12, revision(), {.body = "", .comments = {}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), tarn_github::catalog_github::texts::kDraftOutOfBounds);
  // The generation stays "gen-1" and the repository stays 42, so the missing comment right is the
  // one difference from the grant that worked above.
  grant(account, repository(42, "gen-1", false));
  auto read_only = bot_catalog::prepare_github_review(state, "ana", std::nullopt, 12, revision(), draft);
  ASSERT_FALSE(read_only);
  EXPECT_EQ(read_only.error(), "This bot has read-only access to this repository.");
  EXPECT_EQ(broker.requests().size(), before) << "refused before anything is sent";
}

// Two separate causes give the same text: "bo" has no owner key, and "ana" has a key but no grant.
TEST_F(Reads, ABotWithoutAnOwnerKeyOrGrantIsRefused) {
  fs::create_directories(root / "bo");
  test_support::write_file(root / "bo" / "bot.json", "{}");
  // Called directly because read() is tied to the bot "ana".
  auto keyless = broker_client::connector_read(state, "bo", {.provider = CatalogProvider::Github,
                                                             .operation = "summarize_repository",
                                                             .arguments = json::Object{}});
  ASSERT_FALSE(keyless);
  EXPECT_EQ(keyless.error(), kNotGranted);
  EXPECT_FALSE(fs::exists(root / "bo" / ".connections-owner")) << "a read never makes an owner key";
  auto ungranted = read(CatalogProvider::Linear, "list_issues");
  ASSERT_FALSE(ungranted);
  EXPECT_EQ(ungranted.error(), kNotGranted);
}

// ---- GitHub through a GitHub App connection ----

TEST_F(Reads, AGitHubAppConnectionReadsItsSummaryWithTheUserToken) {
  test_support::GitHubFake github;
  ASSERT_FALSE(github.origin().empty());
  // "ghu_" is the prefix GitHub gives to user tokens of a GitHub App.
  const std::string user_token = "ghu_" + std::string(36, 'u');
  const auto ok = [](json::Value body) {
    return json::Value(json::Object{{"status", 200}, {"body", std::move(body)}});
  };
  const json::Object permissions{
      {"metadata", "read"}, {"actions", "read"}, {"checks", "read"}, {"pull_requests", "read"}};
  // Replies are keyed by path and query string, so a change to the paging, sorting or page size of
  // a request also needs a change here.
  ASSERT_TRUE(github.answer(
      {{"/user/installations?per_page=50&page=1",
        ok(json::Object{{"total_count", 1},
                        {"installations", json::Array{json::Object{{"id", 7}, {"permissions", permissions}}}}})},
       {"/user/installations/7/repositories?per_page=50&page=1",
        ok(json::Object{{"total_count", 1},
                        {"repositories",
                         json::Array{json::Object{{"id", 42}, {"full_name", "o/r"}, {"private", true}}}}})},
       {"/repos/o/r/pulls?state=open&sort=updated&direction=desc&per_page=5", ok(json::Array{})},
       {"/repos/o/r/actions/runs?exclude_pull_requests=true&per_page=5",
        ok(json::Object{{"workflow_runs", json::Array{}}})}}));
  const std::string id = add(CatalogProvider::Github,
                             GithubSecret{.client_id = "Iv1.0123456789abcdef", .access_token = user_token});
  // This repository has no official scope, unlike those in BrokerReads, so the read goes to the
  // GitHub fake with the account's access token and not through the broker.
  grant(id, ScopedRepository{.installation = 7, .repository = 42, .label = "o/r"});
  auto answer = read(CatalogProvider::Github, "summarize_repository");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, R"({"repository":{"installationId":7,"id":42,"fullName":"o/r","private":true},)"
                     R"("pullRequests":[],"workflowRuns":[],"checks":[],"checksForRunId":null})");
  const auto asked = github.requests();
  // An exact count: a read that asks GitHub more or fewer times must update it. The loop below
  // then checks the token on all six.
  ASSERT_EQ(asked.size(), 6u);
  for (const auto& request : asked) {
    EXPECT_EQ(*request.as_object()->find("headers")->as_object()->find("authorization")->as_string(),
              "Bearer " + user_token);
  }
}

// ---- Linear and Sentry through their hosted MCP servers ----

class HostedReads : public Reads {
 protected:
  test_support::McpOAuthFake fake;
  std::string token;

  void SetUp() override {
    Reads::SetUp();
    ASSERT_FALSE(fake.origin().empty());
    // The fake issues the token itself, and secret() repeats the same client id, so the stored
    // grant matches what the server handed out.
    const auto issued = fake.issue("client-test");
    ASSERT_NE(issued.find("access_token"), nullptr);
    token = *issued.find("access_token")->as_string();
  }
  // The app is given apart from the account's provider, which lets a test pair the two wrongly.
  // Without an expiry and a refresh token the grant is used as it stands.
  OfficialMcpSecret secret(CatalogApp app, std::optional<std::int64_t> expires_at = std::nullopt,
                           std::optional<std::string> refresh = std::nullopt) const {
    return {.grant = {.app = app,
                      .access_token = token,
                      .expires_at = expires_at,
                      .client_id = "client-test",
                      .refresh_token = std::move(refresh)}};
  }
  // Counts requests that run a tool and leaves out the other messages sent to the same path. The
  // comparison yields 0 or 1, which is added directly.
  std::size_t calls() const {
    std::size_t count = 0;
    for (const auto& request : recorded(fake, "/mcp")) {
      count += request.find("body")->as_string()->find(R"("tools/call")") != std::string::npos;
    }
    return count;
  }
};

TEST_F(HostedReads, ALinearReadCallsTheToolWithTheGrantAndNeverShowsTheToken) {
  grant(add(CatalogProvider::Linear, secret(CatalogApp::Linear)));
  auto answer = read(CatalogProvider::Linear, "list_issues", json::Object{{"query", "login"}});
  ASSERT_TRUE(answer) << answer.error();
  // The fake's reply says which credential it was asked with. The expected text has [redacted] in
  // that place, so the token is removed from what the server returns.
  EXPECT_EQ(*answer, R"(list_issues {"query":"login"} (asked with [redacted]))");
  EXPECT_EQ(answer->find(token), std::string::npos);
  const auto sent = recorded(fake, "/mcp");
  ASSERT_FALSE(sent.empty());
  // The real token still has to reach the server; the replacement applies to the answer alone.
  EXPECT_EQ(*sent[0].find("headers")->as_object()->find("authorization")->as_string(), "Bearer " + token);

  auto sentry_only = read(CatalogProvider::Linear, "search_issues");
  ASSERT_FALSE(sentry_only);
  EXPECT_EQ(sentry_only.error(), kNotAllowed);
}

// The limit is 8192 bytes of written JSON, so the quotes, braces and member names count too. An
// array or a plain text gets the same refusal as an object that is too large.
TEST_F(HostedReads, ArgumentsMustBeASmallObject) {
  grant(add(CatalogProvider::Linear, secret(CatalogApp::Linear)));
  const std::string frame = R"({"query":""})";
  // Builds an object of an exact written size. The frame takes 12 bytes, so 8192 needs 8180
  // letters, and "q" is written without escaping. Sizes below 12 must not be passed, because the
  // unsigned subtraction would wrap.
  const auto sized = [&](std::size_t bytes) {
    return json::Value(json::Object{{"query", std::string(bytes - frame.size(), 'q')}});
  };
  ASSERT_EQ(json::write(sized(8192)).size(), 8192u);

  const auto before = calls();
  for (const json::Value& arguments : {sized(8193), json::Value(json::Array{}), json::Value("list")}) {
    auto refused = read(CatalogProvider::Linear, "list_issues", arguments);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kNotSmall);
  }
  EXPECT_EQ(calls(), before);
  // Exactly at the limit is still accepted, one byte more is not. The count then rises by one,
  // which also shows that calls() would have noticed a refused call going out.
  auto made = read(CatalogProvider::Linear, "list_issues", sized(8192));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(calls(), before + 1);
}

TEST_F(HostedReads, AGrantOfAnotherProviderOrAnOperationOfAnotherIsRefused) {
  // A Sentry account that carries a Linear grant: the two must agree before the token is used.
  grant(add(CatalogProvider::Sentry, secret(CatalogApp::Linear)));
  auto other_server = read(CatalogProvider::Sentry, "find_organizations");
  ASSERT_FALSE(other_server);
  EXPECT_EQ(other_server.error(), kChanged);
  // The same mismatched account now gives kNotAllowed, so the operation is checked before the
  // grant. Linear accepts get_issue, but the allowed names belong to one provider each.
  auto linear_name = read(CatalogProvider::Sentry, "get_issue");
  ASSERT_FALSE(linear_name);
  EXPECT_EQ(linear_name.error(), kNotAllowed);
  EXPECT_EQ(calls(), 0u);
}

TEST_F(HostedReads, AnExpiringGrantIsRefreshedAndSavedBeforeTheRead) {
  // The refresh token comes from a second issue, while the access token is the one from SetUp.
  // Both belong to the same client.
  const auto issued = fake.issue("client-test");
  const std::string refresh = *issued.find("refresh_token")->as_string();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  // Ten seconds remain, so the grant has not expired yet. Being close to the end is enough to
  // cause a refresh.
  const std::string id = add(CatalogProvider::Linear, secret(CatalogApp::Linear, now + 10, refresh));
  grant(id);
  auto answer = read(CatalogProvider::Linear, "get_issue", json::Object{{"id", "LIN-1"}});
  ASSERT_TRUE(answer) << answer.error();
  const auto saved = bot_catalog::load_connector_settings(state);
  ASSERT_TRUE(saved);
  // A reference into saved, which must outlive it. std::get throws if the account holds another
  // kind of secret.
  const auto& stored = std::get<OfficialMcpSecret>(saved->accounts.front().secret).grant;
  EXPECT_NE(stored.access_token, token);
  EXPECT_NE(stored.refresh_token, refresh) << "the spent refresh token is replaced";
  // The old expiry was now + 10, so a value above now + 60 must be new. A missing expiry becomes 0
  // and fails too.
  EXPECT_GT(stored.expires_at.value_or(0), now + 60);
}

// The hosted read's own refusals, against the fake's tool list.
TEST_F(HostedReads, OnlyListedToolsDeclaredReadOnlyAreCalled) {
  const auto folder = root / "ana";
  // Goes straight to the hosted read, without a grant or the provider's list of operations, so the
  // refusals below come from this layer alone.
  const auto call = [&](std::string_view operation, json::Value arguments = json::Object{}) {
    return mcp::hosted_connector_read(folder, mcp::linear_mcp_address(), token, operation, arguments);
  };
  const auto tools = [&](json::Array list) {
    ASSERT_TRUE(fake.set(json::write(json::Object{{"tools", std::move(list)}})));
  };
  const auto tool = [](std::string name, json::Object properties, std::optional<json::Value> annotations) {
    json::Object out{{"name", std::move(name)},
                     {"inputSchema", json::Object{{"type", "object"}, {"properties", std::move(properties)}}}};
    // Left out altogether for nullopt, which is a different case from an empty annotations object.
    if (annotations) out.set("annotations", *annotations);
    return json::Value(std::move(out));
  };

  // The hint must be the boolean true. A missing hint, false and the text "true" all count as not
  // read-only.
  const struct {
    const char* name;
    std::optional<json::Value> annotations;
  } not_read_only[] = {{"no annotations", std::nullopt},
                       {"no hint", json::Object{}},
                       {"hint false", json::Object{{"readOnlyHint", false}}},
                       {"hint as text", json::Object{{"readOnlyHint", "true"}}}};
  for (const auto& c : not_read_only) {
    tools({tool("list_issues", {}, c.annotations)});
    auto refused = call("list_issues");
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), mcp::kHostedNotReadOnly) << c.name;
  }
  EXPECT_EQ(calls(), 0u);

  tools({tool("list_issues", {}, json::Object{{"readOnlyHint", true}})});
  auto unlisted = call("get_issue");
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error(), mcp::kHostedNotAvailable);

  const json::Value read_only = json::Object{{"readOnlyHint", true}};
  const json::Object query{{"query", json::Object{{"type", "string"}}}};
  const json::Object natural{{"naturalLanguageQuery", json::Object{{"type", "string"}}}};
  json::Object both = query;
  both.set("naturalLanguageQuery", json::Object{{"type", "string"}});
  // For search_issues the search text moves to the name the tool's schema declares, if it declares
  // just the other one: {"naturalLanguageQuery":"x"} is sent as {"query":"x"}. If the schema has
  // both names, or the operation is list_issues, the arguments go out unchanged.
  const struct {
    const char* name;
    std::string operation;
    json::Object schema;
    json::Object arguments;
    std::string sent;
  } renames[] = {
      {"to the query the schema names", "search_issues", query, {{"naturalLanguageQuery", "x"}}, R"({"query":"x"})"},
      {"to the natural query the schema names", "search_issues", natural, {{"query", "x"}},
       R"({"naturalLanguageQuery":"x"})"},
      {"a schema naming both", "search_issues", both, {{"naturalLanguageQuery", "x"}},
       R"({"naturalLanguageQuery":"x"})"},
      {"another operation", "list_issues", query, {{"naturalLanguageQuery", "x"}}, R"({"naturalLanguageQuery":"x"})"},
  };
  for (const auto& c : renames) {
    tools({tool(c.operation, c.schema, read_only)});
    auto answer = call(c.operation, c.arguments);
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    EXPECT_EQ(*answer, c.operation + " " + c.sent + " (asked with [redacted])") << c.name;
  }

  ASSERT_TRUE(fake.set(R"({"call_error":true})"));
  auto refused_call = call("list_issues");
  ASSERT_FALSE(refused_call);
  EXPECT_EQ(refused_call.error(), mcp::kHostedCallFailed);

  // All requests are counted here, not just tool calls, because an address that is not supported
  // must be refused before any contact. The fake would be reachable there.
  const auto before = fake.requests().size();
  auto elsewhere = mcp::hosted_connector_read(folder, fake.origin() + "/mcp/", token, "list_issues", json::Object{});
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), mcp::kUnsupported);
  EXPECT_EQ(fake.requests().size(), before);
}

}  // namespace connector_reads_tests
