/*
 * Runs read_trigger_pull_request against fake HTTPS servers, with a real bots root in a temporary
 * folder. A shared fixture makes the bot and its owner key, and two derived ones add a grant: one
 * with an official scope, which sends reads to the fake broker, and one without, which sends them
 * to the fake GitHub. Besides the answers, the tests count recorded requests, to show how far a
 * refused read got before it stopped.
 */
#include "bots/connectors/trigger_pull_reads.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "bots/accounts/catalog_state.hpp"
#include "bots/accounts/connection_grants.hpp"
#include "bots/accounts/connector_settings.hpp"
#include "bots/model/catalog_records.hpp"
#include "core/json.hpp"
#include "github/pull_request_forms.hpp"
#include "support/broker_fake.hpp"
#include "support/github_fake.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace trigger_pull_reads_tests {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using namespace tarn::bots;
using bot_catalog::CatalogState;
using test_support::BrokerFake;

// Spelled out instead of taken from bot_catalog, so a change to the wording the bot sees fails
// here.
constexpr std::string_view kNotGranted = "This bot has not been granted this connection.";
const std::string kHead(BrokerFake::kHead);

// The number of requests the fake recorded whose path ends in `suffix`.
std::size_t asked(const test_support::HttpsFake& fake, std::string_view suffix) {
  std::size_t count = 0;
  for (const auto& request : fake.requests()) {
    count += request.as_object()->find("path")->as_string()->ends_with(suffix) ? 1 : 0;
  }
  return count;
}

// A bots root with the bot "ana" and her owner key.
class TriggerReads : public ::testing::Test {
 protected:
  // Declared before state, which is built from it; members are initialised in this order.
  fs::path root = test_support::make_temp_dir("trigger-pull-reads");
  CatalogState state{root};
  std::string owner;

  void SetUp() override {
    fs::create_directories(root / "ana");
    test_support::write_file(root / "ana" / "bot.json", "{}");
    // With true the owner key is made if missing. The reads under test pass false, so without this
    // step each of them would end in kNotGranted.
    auto key = broker_client::verify_bot_identity(state, "ana", true);
    ASSERT_TRUE(key && *key);
    owner = **key;
  }
  // Returns the id of the last account in the saved settings, which relies on a new account being
  // appended.
  std::string add(Secret secret) {
    EXPECT_TRUE(bot_catalog::add_account(state, "account", CatalogProvider::Github, std::move(secret)).has_value());
    return bot_catalog::load_connector_settings(state)->accounts.back().id;
  }
  void grant(const std::string& account, ScopedRepository repository) {
    ASSERT_TRUE(bot_catalog::assign_account(state, account, std::move(repository), owner).has_value());
  }
  // The defaults describe a read that succeeds: ana's details of pull request 12 in repository 42
  // at the fake's head. A test overrides just the part it wants refused.
  std::expected<std::string, std::string> read(std::optional<std::uint32_t> page = std::nullopt,
                                               std::string_view head = kHead, std::uint64_t number = 12,
                                               std::string_view bot = "ana") {
    return broker_client::read_trigger_pull_request(state, bot, 42, number, head, page);
  }
};

// ---- through the broker ----

class BrokerRoad : public TriggerReads {
 protected:
  BrokerFake broker;
  std::string account;

  void SetUp() override {
    TriggerReads::SetUp();
    ASSERT_FALSE(broker.origin().empty());
    account = add(GithubOfficialSecret{.origin = broker.base(), .token = std::string(BrokerFake::kSession)});
    grant(account, scoped("gen-1"));
  }
  // Two scopes from here differ in nothing but the generation, so a test can replace a grant while
  // repository, installation and tokens stay equal.
  ScopedRepository scoped(std::string generation) const {
    return {.installation = 7,
            .repository = 42,
            .label = "octo/tarn",
            .official = OfficialScope{.origin = broker.base(),
                                      .generation = std::move(generation),
                                      .token = std::string(BrokerFake::kGrant)},
            .can_comment = true,
            .webhook_generation = ""};
  }
};

TEST_F(BrokerRoad, ReadsTheJobsPullRequestAndAFilesPageAtTheReadRevision) {
  auto details = read();
  ASSERT_TRUE(details) << details.error();
  auto parsed = json::parse(*details);
  ASSERT_TRUE(parsed);
  // Compares the written text, so the key names and their order, headSha before baseSha, are
  // pinned too.
  EXPECT_EQ(json::write(*parsed->as_object()->find("revision")),
            R"({"headSha":")" + kHead + R"(","baseSha":")" + std::string(BrokerFake::kBase) + R"("})");
  EXPECT_EQ(*parsed->as_object()->find("number")->as_u64(), 12u);

  auto page = read(1);
  ASSERT_TRUE(page) << page.error();
  EXPECT_TRUE(json::parse(*page)->as_object()->find("files") != nullptr) << *page;
  // The details read asked for no files, so the single request comes from read(1).
  EXPECT_EQ(asked(broker, "/v1/files"), 1u);
}

TEST_F(BrokerRoad, APullRequestThatMovedOrClosedIsNotRead) {
  // Requests are counted from here, since earlier ones may already be recorded. The refused read
  // may add exactly one, the details that revealed the moved head.
  const auto before = broker.requests().size();
  auto moved = read(1, std::string(40, '3'));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), broker_client::kPullMovedOn);
  EXPECT_EQ(asked(broker, "/v1/files"), 0u) << "no page is read past a moved head";
  EXPECT_EQ(broker.requests().size(), before + 1);

  auto open = read();
  ASSERT_TRUE(open);
  std::string closed = *open;
  // The 14 is the length of "state":"open" with its quotes: 7 for the key, 1 for the colon, 6 for
  // the value. The fake's own earlier answer is reused as the reply, so the state is the one thing
  // that differs.
  closed.replace(closed.find(R"("state":"open")"), 14, R"("state":"closed")");
  ASSERT_TRUE(broker.script(R"({"pull":{"body":)" + closed + "}}"));
  auto on_closed = read();
  ASSERT_FALSE(on_closed);
  EXPECT_EQ(on_closed.error(), broker_client::kPullMovedOn);
}

TEST_F(BrokerRoad, AGrantReplacedWhileTheReadRanAnswersNothing) {
  auto open = read();
  ASSERT_TRUE(open);
  // The delay holds the reply back long enough for the other thread to replace the grant between
  // the first grant check and the second.
  ASSERT_TRUE(broker.script(R"({"pull":{"delay":1.5,"body":)" + *open + "}}"));
  std::thread regrant([&] {
    // The first request came from the read above, so a count of 2 means the delayed read is under
    // way and has already taken its snapshot of gen-1.
    EXPECT_TRUE(test_support::wait_for([&] { return asked(broker, "/v1/pull") == 2; }));
    grant(account, scoped("gen-2"));
  });
  auto replaced = read();
  // Joined before the assertions: ASSERT_FALSE returns on failure, and destroying a thread that is
  // still joinable ends the whole process. The lambda also refers to locals of this test.
  regrant.join();
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), kNotGranted);
}

TEST_F(BrokerRoad, OnlyAGrantedRepositoryOfAnIdentifiedBotIsRead) {
  // bo has a bot.json but no owner key, so the refusal comes from the identity check, before any
  // grant is looked up.
  fs::create_directories(root / "bo");
  test_support::write_file(root / "bo" / "bot.json", "{}");
  auto keyless = read(std::nullopt, kHead, 12, "bo");
  ASSERT_FALSE(keyless);
  EXPECT_EQ(keyless.error(), kNotGranted);
  EXPECT_FALSE(fs::exists(root / "bo" / ".connections-owner")) << "a read never makes an owner key";

  // ana does have a key and a grant, but for repository 42, so asking for 43 fails at the grant
  // lookup.
  auto other = broker_client::read_trigger_pull_request(state, "ana", 43, 12, kHead, std::nullopt);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), kNotGranted);

  // The same repository through a second installation: no grant is guessed.
  auto saved = bot_catalog::load_connector_settings(state);
  ASSERT_TRUE(saved);
  // A copy of the saved assignment with installation 8 in place of 7 leaves two grants that both
  // match repository 42.
  Assignment elsewhere = saved->assignments.front();
  elsewhere.repository->installation = 8;
  saved->assignments.push_back(elsewhere);
  ASSERT_TRUE(bot_catalog::save_connector_settings(state, *saved));
  auto ambiguous = read();
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error(), "Choose the exact repository ID from your connected repositories.");
  // Covers all three refusals above: none of them got as far as asking the broker for the pull
  // request.
  EXPECT_EQ(asked(broker, "/v1/pull"), 0u);
}

// ---- through a GitHub App connection ----

json::Value ok(json::Value body) { return json::Object{{"status", 200}, {"body", std::move(body)}}; }

// Scripts the replies by path and query, so the paging in the keys must equal what the client
// sends: 50 a page for installations and repositories, 10 for files. Head and state are parameters
// because they decide whether the read is refused.
json::Object app_answers(std::string_view head, std::string_view state) {
  const json::Object permissions{
      {"metadata", "read"}, {"actions", "read"}, {"checks", "read"}, {"pull_requests", "read"}};
  const json::Object pull{
      {"id", 900},
      {"number", 12},
      {"title", "Fix the parser"},
      {"body", "It was wrong."},
      {"state", std::string(state)},
      {"draft", false},
      {"merged", false},
      {"changed_files", 1},
      {"user", json::Object{{"login", "octo"}}},
      {"updated_at", "2026-01-02T03:04:05Z"},
      {"head", json::Object{{"sha", std::string(head)}, {"ref", "fix"}}},
      {"base", json::Object{{"sha", std::string(BrokerFake::kBase)},
                            {"ref", "main"},
                            {"repo", json::Object{{"id", 42}, {"full_name", "o/r"}}}}},
  };
  // One file with one line added and one removed, in step with changed_files above and with the
  // patch text.
  const json::Array files{json::Object{{"filename", "parser.cpp"},
                                       {"status", "modified"},
                                       {"additions", 1},
                                       {"deletions", 1},
                                       {"patch", "@@ -1 +1 @@\n-old\n+new"}}};
  return {{"/user/installations?per_page=50&page=1",
           ok(json::Object{{"total_count", 1},
                           {"installations", json::Array{json::Object{{"id", 7}, {"permissions", permissions}}}}})},
          {"/user/installations/7/repositories?per_page=50&page=1",
           ok(json::Object{{"total_count", 1},
                           {"repositories",
                            json::Array{json::Object{{"id", 42}, {"full_name", "o/r"}, {"private", true}}}}})},
          {"/repos/o/r/pulls/12", ok(pull)},
          {"/repos/o/r/pulls/12/files?per_page=10&page=1", ok(files)}};
}

class AppRoad : public TriggerReads {
 protected:
  test_support::GitHubFake github;
  const std::string user_token = "ghu_" + std::string(36, 'u');

  void SetUp() override {
    TriggerReads::SetUp();
    ASSERT_FALSE(github.origin().empty());
  }
  // No official scope is set, and that alone sends the read down the App road, whatever kind of
  // secret the account holds.
  void grant_app(Secret secret) {
    grant(add(std::move(secret)), ScopedRepository{.installation = 7, .repository = 42, .label = "o/r"});
  }
  GithubSecret app_secret() const { return {.client_id = "Iv1.0123456789abcdef", .access_token = user_token}; }
};

TEST_F(AppRoad, ReadsWithTheUserTokenAndRefusesPagesOutOfRange) {
  ASSERT_TRUE(github.answer(app_answers(kHead, "open")));
  grant_app(app_secret());
  auto details = read();
  ASSERT_TRUE(details) << details.error();
  EXPECT_NE(details->find(R"("headSha":")" + kHead), std::string::npos) << *details;
  auto page = read(1);
  ASSERT_TRUE(page) << page.error();
  EXPECT_NE(page->find("parser.cpp"), std::string::npos) << *page;
  // Goes over the installation and repository lookups as well as the pull request reads; all must
  // carry the user's token.
  for (const auto& request : github.requests()) {
    EXPECT_EQ(*request.as_object()->find("headers")->as_object()->find("authorization")->as_string(),
              "Bearer " + user_token);
  }
  // Neither page has a scripted reply; the expected text is the client's own page-range sentence.
  for (std::uint32_t out_of_range : {0u, 11u}) {
    auto refused = read(out_of_range);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), tarn_github::catalog_github::texts::kFilePages);
  }
}

// The head reported by GitHub is forty 3s while the read expects kHead, so the details come back
// but do not match.
TEST_F(AppRoad, AMovedHeadIsRefusedBeforeAnyFilesPage) {
  ASSERT_TRUE(github.answer(app_answers(std::string(40, '3'), "open")));
  grant_app(app_secret());
  auto moved = read(1);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), broker_client::kPullMovedOn);
  EXPECT_EQ(asked(github, "/files"), 0u);
}

TEST_F(AppRoad, ABrokerAccountWithoutAScopeHasNoLocalCredentials) {
  // The account holds a broker session while its grant has no scope. The read therefore takes the
  // App road, finds no GithubSecret and stops before any request, as the empty request list shows.
  grant_app(GithubOfficialSecret{.origin = "https://broker.invalid/api/github/", .token = "session-x"});
  auto refused = read();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), broker_client::kNoLocalCredentials);
  EXPECT_TRUE(github.requests().empty());
}

}  // namespace trigger_pull_reads_tests
