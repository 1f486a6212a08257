/*
 * Tests the connector tools end to end through BotToolService, mostly with recording operations in
 * place of the network. The record shows whether a call reached an operation and with which
 * values, so refusals can be told from answers. One test swaps in the catalogue's real operations
 * against a local broker fake, and the last one exercises the bounded wait alone. The operations
 * run on the runtime's threads, so what they record is guarded by a lock.
 */
#include "bots/tools/connector_tools.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bots/accounts/connector_settings.hpp"
#include "bots/accounts/owner_key.hpp"
#include "bots/chat/chat_test_support.hpp"
#include "bots/store/bot_conversation.hpp"
#include "bots/store/bot_folder.hpp"
#include "core/json_record.hpp"
#include "support/broker_fake.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::tools {
namespace {

namespace json = tarn_core::json;

// Lets the refusal test go through the tools by name; a new tool has to be added here to be
// covered.
constexpr std::string_view kTools[] = {"bot_connector_list", "bot_connector_read", "bot_github_read_pull_request",
                                       "bot_github_prepare_review"};

// The two parts of a tool result the tests compare, as one value, so that a wrong error flag fails
// along with a wrong text.
struct Reply {
  std::string text;
  bool error = false;
  friend bool operator==(const Reply&, const Reply&) = default;
};

// GoogleTest finds this by argument lookup and prints a readable reply when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Reply& reply) {
  return out << (reply.error ? "error: " : "ok: ") << reply.text;
}

// A bot with one thread, the executor with the connector rows over the
// catalogue's real state, and connector operations that record what reached them.
class ConnectorToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto made = bots::testing_support::make_bot_thread(root);
    // Turns a failure noted inside the helper into a fatal one, so the test body does not run on a
    // half-made thread.
    ASSERT_FALSE(HasFailure());
    bot = made.bot;
    thread = made.thread;
    folder = made.folder;
  }

  // Reads the conversation back from the bot's folder instead of asking the chat object, so it
  // sees what was really stored. Messages without a request are skipped.
  std::vector<AccessRequest> cards() {
    std::vector<AccessRequest> found;
    auto messages = bot_conversation::read_all_messages(folder);
    EXPECT_TRUE(messages);
    if (!messages) return found;
    for (ChatMessage& message : *messages) {
      if (message.request) found.push_back(std::move(*message.request));
    }
    return found;
  }

  // Passing false leaves the service without a catalogue, which a test can then set later.
  void add_rows(bool with_catalogue = true) {
    ConnectorOperations operations;
    operations.read = [this](bot_catalog::CatalogState&, std::string_view who,
                             const CatalogRead& read) -> std::expected<std::string, std::string> {
      // The operation runs on another thread than the test, so it takes the lock before it touches
      // the record.
      std::lock_guard lock(seen_lock);
      // Writes the parsed record back as JSON, which also shows defaults: a call without arguments
      // is recorded with "arguments":{}.
      seen.push_back("read " + std::string(who) + " " + json::write(json::to_value(read)));
      return std::string(R"({"read":true})");
    };
    operations.read_pull_request = [this](bot_catalog::CatalogState&, std::string_view who,
                                          const Pull& pull) -> std::expected<std::string, std::string> {
      std::lock_guard lock(seen_lock);
      // Absent optional values are written as none, so a missing page can be told from page 0.
      seen.push_back("pull " + std::string(who) + " " + std::to_string(pull.number) + " page " +
                     (pull.page ? std::to_string(*pull.page) : "none") + " repo " +
                     pull.repository_id.value_or("none"));
      // Number 404 stands for a refusal by the connector. It is recorded first, because the call
      // did get this far.
      if (pull.number == 404) return std::unexpected(std::string("This bot has not been granted this connection."));
      return std::string(R"({"title":"Fix the build"})");
    };
    operations.prepare_review = [this](bot_catalog::CatalogState&, std::string_view who,
                                       const Prepare& prepare) -> std::expected<PreparedGitHubReview, std::string> {
      std::lock_guard lock(seen_lock);
      seen.push_back("prepare " + std::string(who) + " " + std::to_string(prepare.draft.comments.size()));
      // Number 9 plays the same part for a review, as a bot that may read the repository but not
      // write to it.
      if (prepare.number == 9) return std::unexpected(std::string("This bot has read-only access to this repository."));
      // Number, revision and draft are handed back as they came in, so the card test can follow
      // them from the arguments to the stored request.
      return PreparedGitHubReview{.repository = "octo/shop",
                                  .generation = "g-1",
                                  .review = {.number = prepare.number,
                                             .revision = prepare.revision,
                                             .draft = prepare.draft}};
    };
    // The wait is long so that a slow machine does not turn an ordinary answer into a timeout.
    add_connector_tools(service, ConnectorToolEnv{.runtime = &runtime,
                                                  .chat = chat,
                                                  .operations = std::move(operations),
                                                  .wait = std::chrono::seconds(20)});
    if (with_catalogue) service.set_connectors(catalogue);
  }

  Reply call(std::string_view tool, std::string_view arguments, std::string_view session = {}) {
    // Without a session the call comes from the bot's own thread, which counts as a direct chat.
    // The arguments must be valid JSON, since value() throws otherwise.
    const json::Value result = service.run_bot_tool(
        session.empty() ? conversation_key(bot, thread) : session, tool, json::parse(arguments).value());
    const json::Object& object = *result.as_object();
    // Takes the first content item and relies on the result's fixed shape; a result without these
    // members would crash the test rather than fail it.
    return {*(*object.find("content")->as_array())[0].as_object()->find("text")->as_string(),
            *object.find("isError")->as_bool()};
  }

  // Returns a copy made under the lock, so the caller can inspect it while operations may still be
  // adding to it.
  std::vector<std::string> calls() {
    std::lock_guard lock(seen_lock);
    return seen;
  }

  // Declared first because the chat, the catalogue and the service below are built from it, and
  // members are initialised in order of declaration.
  std::filesystem::path root = test_support::make_temp_dir("connector-tools") / "bots";
  std::shared_ptr<BotChat> chat = std::make_shared<BotChat>(
      root, std::make_shared<bots::testing_support::StreamingEngine>(),
      std::make_shared<bots::testing_support::PlainPrompt>());
  std::shared_ptr<bot_catalog::CatalogState> catalogue = std::make_shared<bot_catalog::CatalogState>(root);
  Runtime runtime;
  BotToolService service{root};
  std::string bot;
  std::string thread;
  std::filesystem::path folder;
  std::mutex seen_lock;
  std::vector<std::string> seen;
};

// A bare member without braces, to be spliced into larger argument strings.
constexpr std::string_view kRevision = R"("revision":{"headSha":"h1","baseSha":"b1"})";

// The fixed sentence has to come back without an operation being reached, and valid arguments have
// to arrive as the record they describe.
TEST_F(ConnectorToolsTest, ArgumentsThatDoNotReadAreRefusedBeforeAnyConnectorIsAsked) {
  add_rows();
  struct Case {
    std::string_view tool;
    std::string arguments;
    std::string answer;  // empty: read and passed on as `reached`
    std::string reached;
  };
  // Leaves its object open on purpose; each row that uses it adds the draft and the closing brace.
  const std::string prepare_head = std::string(R"({"number":7,)") + std::string(kRevision);
  // The refused rows each break one rule: a provider in the wrong case, an unknown field, a
  // missing field, or an array. Page 4294967296 is 2 to the power 32, one more than an unsigned
  // 32-bit number holds, and 5.0 is refused although its value is whole. An explicit null page
  // counts as absent. The event field with APPROVE is refused as unknown, which keeps a review to
  // comments.
  const std::vector<Case> cases{
      {"bot_connector_read", R"({"provider":"github","operation":"summarize_repository"})", "",
       R"(read {bot} {"provider":"github","operation":"summarize_repository","arguments":{}})"},
      {"bot_connector_read", R"({"provider":"sentry","operation":"search_issues","arguments":{"query":"x"}})", "",
       R"(read {bot} {"provider":"sentry","operation":"search_issues","arguments":{"query":"x"}})"},
      {"bot_connector_read", R"({"provider":"GitHub","operation":"summarize_repository"})",
       std::string(kCheckReadArguments)},
      {"bot_connector_read", R"({"provider":"github","operation":"summarize_repository","repositoryId":"1:2"})",
       std::string(kCheckReadArguments)},
      {"bot_connector_read", R"({"provider":"linear"})", std::string(kCheckReadArguments)},
      {"bot_connector_read", R"(["github","summarize_repository"])", std::string(kCheckReadArguments)},
      {"bot_github_read_pull_request", R"({"number":5,"page":null})", "", "pull {bot} 5 page none repo none"},
      {"bot_github_read_pull_request", R"({"number":5,"page":2,"repositoryId":"1:2"})", "",
       "pull {bot} 5 page 2 repo 1:2"},
      {"bot_github_read_pull_request", R"({"number":5,"page":-1})", std::string(kPullArguments)},
      {"bot_github_read_pull_request", R"({"number":5,"page":4294967296})", std::string(kPullArguments)},
      {"bot_github_read_pull_request", R"({"number":5,"page":2.0})", std::string(kPullArguments)},
      {"bot_github_read_pull_request", R"({"number":5.0})", std::string(kPullArguments)},
      {"bot_github_read_pull_request", R"({"page":1})", std::string(kPullArguments)},
      {"bot_github_read_pull_request", R"({"number":5,"diff":true})", std::string(kPullArguments)},
      {"bot_github_prepare_review", prepare_head + R"(,"draft":{"body":"Looks fine."}})", "", "prepare {bot} 0"},
      {"bot_github_prepare_review",
       prepare_head + R"(,"draft":{"body":"B","comments":[{"path":"a.c","line":3,"side":"RIGHT","body":"x"}]}})", "",
       "prepare {bot} 1"},
      {"bot_github_prepare_review",
       prepare_head + R"(,"draft":{"body":"B","comments":[{"path":"a.c","line":3,"side":"left","body":"x"}]}})",
       std::string(kPrepareArguments)},
      {"bot_github_prepare_review", prepare_head + R"(,"draft":{"body":"B","event":"APPROVE"}})",
       std::string(kPrepareArguments)},
      {"bot_github_prepare_review", R"({"number":7,"revision":{"headSha":"h1"},"draft":{"body":"B"}})",
       std::string(kPrepareArguments)},
      {"bot_github_prepare_review", R"({"number":7,"draft":{"body":"B"}})", std::string(kPrepareArguments)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
    // Counted afresh for each row, since the record keeps growing through the loop.
    const std::size_t before = calls().size();
    const Reply reply = call(c.tool, c.arguments);
    if (!c.answer.empty()) {
      EXPECT_EQ(reply, (Reply{c.answer, true}));
      // An unchanged count proves that the refusal came before the connector was asked.
      EXPECT_EQ(calls().size(), before);
      continue;
    }
    EXPECT_FALSE(reply.error) << reply.text;
    // Fatal, because back() below would be undefined on an empty record.
    ASSERT_EQ(calls().size(), before + 1);
    std::string reached = c.reached;
    // Puts the real id in place of the five characters of {bot}; the id is made in SetUp, so the
    // table cannot hold it.
    reached.replace(reached.find("{bot}"), 5, bot);
    EXPECT_EQ(calls().back(), reached);
  }
}

TEST_F(ConnectorToolsTest, AChannelOrAProgramWithoutTheCatalogueIsRefusedWhateverTheArguments) {
  add_rows(false);
  const std::string channel = "bot:" + bot + ":ch-general";
  for (std::string_view tool : kTools) {
    SCOPED_TRACE(tool);
    // The arguments are wrong for the tools that read them, and the catalogue is missing too, yet
    // the channel sentence comes back: that check is first.
    EXPECT_EQ(call(tool, R"({"bad":1})", channel), (Reply{std::string(kConnectorsInChat), true}));
    // In the direct chat the missing catalogue is reported next, still ahead of the bad arguments.
    EXPECT_EQ(call(tool, R"({"bad":1})"), (Reply{std::string(kConnectorsUnavailable), true}));
  }
  // Set after the rows were added. With the catalogue present, a channel call is refused just as
  // before.
  service.set_connectors(catalogue);
  EXPECT_EQ(call("bot_connector_read", R"({"bad":1})", channel), (Reply{std::string(kConnectorsInChat), true}));
  EXPECT_TRUE(calls().empty());
}

TEST_F(ConnectorToolsTest, TheListingIgnoresItsArgumentsAndAnswersTheCataloguesGrants) {
  add_rows();
  // No account was added in this test, so the list is empty, and the stray arguments cause no
  // error.
  EXPECT_EQ(call("bot_connector_list", R"({"provider":"github","anything":[1,2]})"),
            (Reply{R"({"connections":[]})", false}));
  // A bot that is gone answers the catalogue's own sentence.
  EXPECT_EQ(call("bot_connector_list", "{}", "bot:nobody:t-1").error, true);
}

TEST_F(ConnectorToolsTest, AReadsAnswerAndErrorReachTheBotUnchanged) {
  add_rows();
  // The JSON comes back as the operation wrote it, without being wrapped or formatted again.
  EXPECT_EQ(call("bot_github_read_pull_request", R"({"number":12})"), (Reply{R"({"title":"Fix the build"})", false}));
  EXPECT_EQ(call("bot_github_read_pull_request", R"({"number":404})"),
            (Reply{"This bot has not been granted this connection.", true}));
  EXPECT_EQ(call("bot_connector_read", R"({"provider":"linear","operation":"list_issues"})"),
            (Reply{R"({"read":true})", false}));
}

TEST_F(ConnectorToolsTest, APreparedReviewBecomesOneCardForTheOwnerAndPublishesNothing) {
  add_rows();
  const std::string arguments =
      std::string(R"({"number":7,)") + std::string(kRevision) +
      R"(,"draft":{"body":"Two notes.","comments":[{"path":"src/a.c","line":4,"side":"RIGHT","body":"Typo."}]}})";
  // The whole path runs here: arguments to record, record to prepared review, review to card. The
  // reply says that the owner was asked, not that something was published.
  const Reply reply = call("bot_github_prepare_review", arguments);
  EXPECT_EQ(reply, (Reply{"Pedi à pessoa: GitHub review. Ela aprova no chat, e você retoma a tarefa depois da "
                          "aprovação.",
                          false}));
  // The same review again waits on the card already there.
  EXPECT_EQ(call("bot_github_prepare_review", arguments),
            (Reply{"O pedido (GitHub review) já está esperando a aprovação da pessoa.", false}));
  // This refusal comes from the preparing operation, so it must not add a second card.
  EXPECT_EQ(call("bot_github_prepare_review",
                 std::string(R"({"number":9,)") + std::string(kRevision) + R"(,"draft":{"body":"B"}})"),
            (Reply{"This bot has read-only access to this repository.", true}));

  // Reads whole messages instead of using cards(), because the question in the message text is
  // checked as well.
  auto messages = bot_conversation::read_all_messages(folder);
  ASSERT_TRUE(messages);
  std::vector<ChatMessage> asked;
  for (ChatMessage& message : *messages) {
    if (message.request) asked.push_back(std::move(message));
  }
  // Three calls were made: the first filed a card, the second found it waiting and the third was
  // refused.
  ASSERT_EQ(asked.size(), 1u);
  const AccessRequest& card = *asked[0].request;
  EXPECT_EQ(card.kind, RequestKind::GithubReview);
  EXPECT_EQ(card.state, AccessState::Pending);
  // The item joins the repository with the number, 7 in the arguments above.
  EXPECT_EQ(card.items, std::vector<std::string>{"octo/shop #7"});
  ASSERT_TRUE(card.github_review);
  const auto& review = card.github_review;
  EXPECT_EQ(review->repository, "octo/shop");
  EXPECT_EQ(review->generation, "g-1");
  // The stored review keeps the number and revision the bot sent, so the owner approves that exact
  // content.
  EXPECT_EQ(review->review.number, 7u);
  EXPECT_EQ(review->review.revision.head_sha, "h1");
  // Fatal, because the next line indexes the first comment.
  ASSERT_EQ(review->review.draft.comments.size(), 1u);
  EXPECT_EQ(review->review.draft.comments[0].side, tarn_github::GitHubReviewSide::Right);
  // A search rather than an equality check, so the message may hold more than the question.
  EXPECT_NE(asked[0].text.find(std::string(kPublishReviewAsk)), std::string::npos) << asked[0].text;
}

// The catalogue's own reads, over a connection granted through the broker fake.
TEST_F(ConnectorToolsTest, TheCataloguesReadsListReadAndPrepareOverTheBroker) {
  test_support::BrokerFake broker;
  // Without an origin the fake is not listening, and the later failures would be misleading.
  ASSERT_FALSE(broker.origin().empty());
  // The key belongs to this bot, and the grant below is assigned to it; without that the bot would
  // have nothing to read.
  auto owner = bot_catalog::ensure_owner_key(existing_bot_dir(root, bot).value());
  ASSERT_TRUE(owner) << owner.error();
  ASSERT_TRUE(bot_catalog::add_account(*catalogue, "octo", CatalogProvider::Github,
                                       GithubOfficialSecret{.origin = broker.base(),
                                                            .token = std::string(test_support::BrokerFake::kSession)}));
  // The id is given when the account is stored, so it is read back from the settings instead of
  // being written into the test.
  const std::string account = bot_catalog::load_connector_settings(*catalogue).value().accounts.at(0).id;
  // Grants one repository through the official route. Its generation, g-7, turns up again in the
  // prepared review at the end.
  ASSERT_TRUE(bot_catalog::assign_account(
      *catalogue, account,
      ScopedRepository{.installation = 7,
                       .repository = 42,
                       .label = "octo/tarn",
                       .official = OfficialScope{.origin = broker.base(),
                                                 .generation = "g-7",
                                                 .token = std::string(test_support::BrokerFake::kGrant)}},
      *owner));
  // Adds the rows directly rather than through add_rows, so the real operations run and the
  // recording ones stay out.
  add_connector_tools(service, ConnectorToolEnv{.runtime = &runtime,
                                                .chat = chat,
                                                .operations = catalog_connector_operations(),
                                                .wait = std::chrono::seconds(30)});
  service.set_connectors(catalogue);

  const Reply listed = call("bot_connector_list", "{}");
  ASSERT_FALSE(listed.error) << listed.text;
  const json::Value connections = json::parse(listed.text).value();
  // Uses at(), which throws on an empty list, so a missing grant fails here instead of reading
  // past the end.
  const json::Value& github = (*connections.as_object()->find("connections")->as_array()).at(0);
  EXPECT_EQ(*github.as_object()->find("repository"), json::Value("octo/tarn"));

  const Reply details = call("bot_github_read_pull_request", R"({"number":12})");
  ASSERT_FALSE(details.error) << details.text;
  // The title is the broker's, which shows that the read went through the whole chain.
  EXPECT_EQ(*json::parse(details.text).value().as_object()->find("title"), json::Value("Add the broker"));

  // Must match the head and base the fake reports for its pull request, or preparing is refused.
  const std::string revision = std::string(R"("revision":{"headSha":")") +
                               std::string(test_support::BrokerFake::kHead) + R"(","baseSha":")" +
                               std::string(test_support::BrokerFake::kBase) + R"("})";
  // A revision other than the open pull request's is refused, and files no card.
  const std::string moved = std::string(R"("revision":{"headSha":")") + std::string(40, '3') + R"(","baseSha":")" +
                            std::string(test_support::BrokerFake::kBase) + R"("})";
  // Only the head differs, forty times the digit 3, while the base is right; one moved sha is
  // enough for a refusal.
  EXPECT_EQ(call("bot_github_prepare_review", R"({"number":12,)" + moved + R"(,"draft":{"body":"Looks good."}})"),
            (Reply{"The repository or pull request changed. Read it again first.", true}));
  EXPECT_TRUE(cards().empty());
  const Reply prepared =
      call("bot_github_prepare_review", R"({"number":12,)" + revision + R"(,"draft":{"body":"Looks good."}})");
  EXPECT_FALSE(prepared.error) << prepared.text;
  const std::vector<AccessRequest> filed = cards();
  // One card after two calls: the refused one left nothing behind.
  ASSERT_EQ(filed.size(), 1u);
  const auto& review = filed[0].github_review;
  ASSERT_TRUE(review);
  EXPECT_EQ(review->repository, "octo/tarn");
  // The generation of the grant travels with the card, so the review stays linked to the grant it
  // was prepared under.
  EXPECT_EQ(review->generation, "g-7");
  EXPECT_EQ(review->review.draft.body, "Looks good.");
  // Preparing asks the broker for the pull request only; nothing is posted.
  for (const json::Value& request : broker.requests()) {
    EXPECT_FALSE(request.as_object()->find("path")->as_string()->ends_with("/v1/review"));
  }
}

// Covers the three ways a wait can end: too late, with an exception, and in time.
TEST(ConnectorWait, NoOutcomeInTimeIsLateAndAFaultedConnectorStoppedUnexpectedly) {
  Runtime runtime;
  std::promise<void> release;
  // A shared_future can be copied into the job, which a plain future cannot.
  std::shared_future<void> released = release.get_future().share();
  // The job blocks until it is released further down, so the 50 ms always run out first and the
  // result does not depend on the machine's speed.
  auto slow = wait_for_connector<std::string>(
      runtime,
      [released]() -> std::expected<std::string, std::string> {
        released.wait();
        return std::string("too late");
      },
      std::chrono::milliseconds(50));
  // Released before the assertions, so the job can finish however they turn out.
  release.set_value();
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), kConnectorTimedOut);

  // An exception inside the job comes back as an ordinary error, and its own text, "gone", is not
  // passed on.
  auto thrown = wait_for_connector<std::string>(
      runtime, []() -> std::expected<std::string, std::string> { throw std::runtime_error("gone"); },
      std::chrono::seconds(20));
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "The connector stopped unexpectedly.");

  auto quick = wait_for_connector<std::string>(
      runtime, []() -> std::expected<std::string, std::string> { return std::string("ok"); },
      std::chrono::seconds(20));
  // An error would give the empty string here and fail the comparison instead of throwing.
  EXPECT_EQ(quick.value_or(""), "ok");
}

}  // namespace
}  // namespace tarn::bots::tools
