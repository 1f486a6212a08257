/*
 * Drives the four access commands with JSON arguments, as a caller would, against a registered git
 * project with two worktrees and one bot with one thread. A test stores a card, answers it, and
 * then compares the reply, the card's saved state, the grants, the team, the emitted events and
 * the prompts that reached the test engine. Deliveries run on a thread of their own, so the tests
 * wait for the event that ends one before they read its prompt. The review test also registers a
 * connector catalogue and a fake broker.
 */
#include "bots/commands/bot_access_commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "bots/accounts/catalog_state.hpp"
#include "bots/accounts/connection_grants.hpp"
#include "bots/accounts/connector_settings.hpp"
#include "bots/chat/chat_test_support.hpp"
#include "bots/chat/wake_delivery.hpp"
#include "bots/commands/bot_access_setup.hpp"
#include "bots/commands/bot_chat_setup.hpp"
#include "bots/commands/bot_chat_commands_test_support.hpp"
#include "bots/model/thread_records.hpp"
#include "bots/store/bot_access.hpp"
#include "bots/store/bot_conversation.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "bots/store/bot_thread.hpp"
#include "bots/connectors/review_publishing.hpp"
#include "core/test_repos.hpp"
#include "support/broker_fake.hpp"
#include "support/wait_for.hpp"
#include "workspace/project_commands.hpp"

namespace tarn::bots {
namespace {

using error::IpcErrorKind;

// Compared whole in two roles: as the end of the prompt when the bot is free, and as the reply
// itself when the bot is busy.
constexpr std::string_view kShopApproved =
    "A pessoa aprovou seu acesso a shop para ler o contexto e coordenar workers. Retome a tarefa de onde parou.";

class BotAccessCommandsTest : public testing_support::BotChatCommandsTest {
 protected:
  void SetUp() override {
    // The base has to run first, since it builds the app that the next step extends.
    BotChatCommandsTest::SetUp();
    setup_bot_access(app.handle);
    const auto project = test_repos::make_repo(test_support::make_temp_dir("project") / "shop");
    feature = (project.parent_path() / "shop-feature").string();
    // A second worktree on its own branch. Approval must leave it alone, while revoking must clean
    // it up.
    test_repos::git(project, {"worktree", "add", "-q", "-b", "feature", feature});
    auto repo = workspace::workspace_commands::add_project(*app.state.try_get<workspace::WorkspaceService>(),
                                                           project.string(), std::nullopt);
    ASSERT_TRUE(repo);
    repo_id = repo->id;
    // The path as the registry holds it, which is the spelling team members are compared with.
    main_worktree = repo->path;
    bot = create("Ana");
    thread = ok<ThreadSummary>("bots_thread_create", R"({"id":")" + bot + R"("})").id;
  }
  // A card the bot wrote while no turn ran, so it is shown at once.
  std::string card(AccessRequest request) {
    auto stored = chat->store_request(conversation_key(bot, thread), std::move(request), "Preciso disso.");
    // Two things can go wrong: storing fails, or the request is stored without a message to show.
    // Both fail the test and give an empty id.
    EXPECT_TRUE(stored && *stored);
    return stored && *stored ? (*stored)->message.id : std::string();
  }
  std::string answer_args(const std::string& message_id) const {
    return R"({"id":")" + bot + R"(","thread":")" + thread + R"(","messageId":")" + message_id + R"("})";
  }
  std::string revoke_args() const { return R"({"id":")" + bot + R"(","repoId":")" + repo_id + R"("})"; }
  AccessState state_of(const std::string& message_id) {
    // Read from the thread's stored messages instead of a command's reply, so it proves that the
    // new state was saved.
    const auto folder = *bot_thread::existing_thread_dir(root->path / bot, thread);
    const auto messages = bot_conversation::read_all_messages(folder).value();
    for (const auto& m : messages) {
      // The message is taken to carry a request, which holds for ids that came from `card`.
      if (m.id == message_id) return m.request->state;
    }
    // The failure is recorded first; the value after it only satisfies the return type, so a test
    // that expects Pending still fails.
    ADD_FAILURE() << "no message " << message_id;
    return AccessState::Pending;
  }
  std::vector<std::string> bot_worktrees() {
    std::vector<std::string> out;
    const auto members = team->snapshot().value();
    for (const auto& m : members) {
      // Counts only members that carry the bot's own id. A worker added below the bot does not
      // show here, so tests look at the whole snapshot for those.
      if (m.bot_id == bot) out.push_back(m.worktree);
    }
    return out;
  }

  std::string repo_id;
  std::string main_worktree;
  std::string feature;
  std::string bot;
  std::string thread;
};

TEST_F(BotAccessCommandsTest, ApprovingAProjectGrantsItJoinsItsTeamWakesTheBotAndRevokingTakesAllBack) {
  const std::string id = card(AccessRequest{.kind = RequestKind::Project, .items = {"shop"}, .repo_id = repo_id});
  const auto reply = ok<BotReply>("bots_approve_access", answer_args(id));
  // The test engine answers with "re: " and the prompt, so this equality shows that the turn ran
  // inside the command.
  EXPECT_EQ(reply, (BotReply{true, "re: " + engine->prompts().back()}));
  // Only the end is compared, because other text may stand before the wake text in a prompt.
  EXPECT_TRUE(engine->prompts().back().ends_with("[Tarn] " + std::string(kShopApproved))) << engine->prompts().back();
  EXPECT_EQ(ok<std::vector<Grant>>("bots_grants", R"({"id":")" + bot + R"("})"),
            (std::vector<Grant>{{repo_id, "shop"}}));
  // Approval joins the bot to the main worktree only, although the project has two.
  EXPECT_EQ(bot_worktrees(), std::vector<std::string>{main_worktree});
  EXPECT_EQ(events_named("team-changed"), 1u);
  // The card is no longer waiting, so a second answer is refused whether it approves or denies.
  EXPECT_EQ(refused("bots_approve_access", answer_args(id)),
            (error::IpcError{IpcErrorKind::InvalidBot, std::string(kNoWaitingRequest)}));
  EXPECT_EQ(refused("bots_deny_access", answer_args(id)).message, kNoWaitingRequest);

  // A worker the bot started in the other worktree goes with the grant, and its terminal is closed.
  auto other = team->add_member(team::NewTeamMember{team::NewBotMember{bot, "Ana", feature}});
  ASSERT_TRUE(other);
  auto worker = team->add_member(team::NewTeamMember{team::NewAgentMember{
      .role = "worker", .parent_id = other->id, .worktree = feature, .session_id = "worker-1"}});
  ASSERT_TRUE(worker) << team::team_error_message(worker.error());
  // The command returns the projects that remain, here none.
  EXPECT_TRUE(ok<std::vector<Grant>>("bots_revoke_access", revoke_args()).empty());
  EXPECT_TRUE(bot_worktrees().empty());
  // Checks the whole team: the worker was added without a bot id, so the line above would not
  // notice it being left behind.
  EXPECT_TRUE(team->snapshot().value().empty());
  EXPECT_EQ(host->closed, std::vector<std::string>{"worker-1"});
  // One event for the approval and one for the revocation, although revoking went through two
  // worktrees.
  EXPECT_EQ(events_named("team-changed"), 2u);

  // An old workers card cannot bring the project back; revoking again changes nothing.
  const std::string old = card(AccessRequest{.kind = RequestKind::Workers, .items = {"shop"}, .repo_id = repo_id});
  EXPECT_EQ(refused("bots_approve_access", answer_args(old)).message, kWorkersCannotRestore);
  EXPECT_EQ(state_of(old), AccessState::Pending);
  EXPECT_TRUE(ok<std::vector<Grant>>("bots_revoke_access", revoke_args()).empty());
  // Only the fixed opening, 41 characters long, is compared; what follows it is the reason given
  // by the failed listing.
  EXPECT_EQ(refused("bots_revoke_access", R"({"id":")" + bot + R"(","repoId":"gone"})").message.substr(0, 41),
            "could not update the bot's project team: ");
}

TEST_F(BotAccessCommandsTest, EachKindIsAppliedOrRefusedAsItsOwnAndRefusalsOfChangesWakeTheBot) {
  // The spaces around the first pattern are deliberate. The wake text repeats it as written, "
  // make * ", while the stored pattern further down is the trimmed "make *".
  const std::string commands = card(AccessRequest{.kind = RequestKind::Commands, .items = {" make * ", "git status"}});
  const auto reply = ok<BotReply>("bots_approve_access", answer_args(commands));
  EXPECT_TRUE(reply.ok);
  EXPECT_TRUE(engine->prompts().back().ends_with(
      "[Tarn] A pessoa liberou estes comandos para você:  make * , git status. Retome a tarefa de onde parou."))
      << engine->prompts().back();
  EXPECT_EQ(read_bot_json(root->path / bot)->commands, (std::vector<std::string>{"make *", "git status"}));

  struct Refused {
    AccessRequest request;
    std::string text;
  };
  const ConfigurationChange change{UpdateInstructions{"Nova."}};
  const PreparedGitHubReview review{.repository = "octo/tarn", .generation = "g1", .review = {.number = 12}};
  // Each entry fails for a reason of its own kind: no applier for the change, no change in the
  // card, no catalogue, a pattern that is blank once trimmed, and a project that is not named or
  // not known. The last two share one answer.
  const std::vector<Refused> refusals{
      {{.kind = RequestKind::Configuration, .items = {"instruções"}, .configuration = change},
       std::string(kNoConfigurationApplier)},
      {{.kind = RequestKind::Configuration, .items = {"instruções"}}, std::string(kNoWaitingRequest)},
      // Without the connector catalogue a review cannot be posted.
      {{.kind = RequestKind::GithubReview, .items = {"review"}, .github_review = review},
       "Connected accounts are unavailable."},
      {{.kind = RequestKind::Commands, .items = {"   "}}, "that command pattern is not allowed: a pattern is empty"},
      {{.kind = RequestKind::Project, .items = {"shop"}}, std::string(kProjectGone)},
      {{.kind = RequestKind::Project, .items = {"x"}, .repo_id = "gone"}, std::string(kProjectGone)},
  };
  for (const Refused& refusal : refusals) {
    const std::string id = card(refusal.request);
    EXPECT_EQ(refused("bots_approve_access", answer_args(id)).message, refusal.text);
    // A refused approval must leave the card open, so that the person can answer it again.
    EXPECT_EQ(state_of(id), AccessState::Pending) << refusal.text;
  }
  // Neither of the failed project cards may leave a grant behind.
  EXPECT_TRUE(read_bot_json(root->path / bot)->projects.empty());

  // Refusing a change wakes the bot with the refusal; refusing a project only marks the card.
  const std::size_t before = engine->prompts().size();
  const std::string project = card(AccessRequest{.kind = RequestKind::Project, .items = {"shop"}, .repo_id = repo_id});
  // A command that returns nothing answers with JSON null.
  EXPECT_EQ(call("bots_deny_access", answer_args(project)).json, "null");
  EXPECT_EQ(state_of(project), AccessState::Denied);
  const std::string proposal =
      card(AccessRequest{.kind = RequestKind::Configuration, .items = {"outra"}, .configuration = change});
  EXPECT_EQ(call("bots_deny_access", answer_args(proposal)).json, "null");
  // The delivery runs on a thread of its own; it ends by announcing the reply.
  ASSERT_TRUE(test_support::wait_for([&] { return events_named("chat-message-added") == 1; }));
  // Two cards were denied but only one prompt was added, so the project's denial woke nobody.
  ASSERT_EQ(engine->prompts().size(), before + 1);
  EXPECT_TRUE(engine->prompts().back().ends_with("[Tarn] " + std::string(kConfigurationRefused)));
  EXPECT_EQ(state_of(proposal), AccessState::Denied);
}

TEST_F(BotAccessCommandsTest, TheRegistryGivesEachCheckoutItsFolderNameBranchAndPlace) {
  auto repos = app.state.try_get<RegisteredRepos>();
  ASSERT_NE(repos, nullptr);
  auto checkouts = repos->project_worktrees(repo_id);
  ASSERT_TRUE(checkouts) << checkouts.error();
  // The main folder and the feature worktree.
  ASSERT_EQ(checkouts->size(), 2u);
  // Told apart by `is_main`, so the test does not depend on the order of the listing.
  const ProjectCheckout& main = checkouts->front().is_main ? checkouts->front() : checkouts->back();
  const ProjectCheckout& other = checkouts->front().is_main ? checkouts->back() : checkouts->front();
  EXPECT_EQ(main.path, main_worktree);
  EXPECT_FALSE(main.name.empty());
  // Only its presence is checked, because the name of the first branch is not set in this test.
  EXPECT_TRUE(main.branch);
  EXPECT_EQ(other.path, feature);
  EXPECT_EQ(other.branch, "feature");
  EXPECT_FALSE(other.is_main);
  // Both checkouts are local, so neither names a host.
  EXPECT_FALSE(main.host_id || other.host_id);
}

TEST_F(BotAccessCommandsTest, ApprovingWhileTheThreadAnswersLeavesTheTextForAfterThatAnswer) {
  const std::string id = card(AccessRequest{.kind = RequestKind::Project, .items = {"shop"}, .repo_id = repo_id});
  // Keeps the next turn from finishing until `release`, which holds the thread busy for as long as
  // the test needs.
  engine->hold();
  // Sent from another thread, because the call waits for the held turn to answer.
  auto sent = std::async(std::launch::async, [this] {
    return call("bots_queue_send",
                R"({"id":")" + bot + R"(","thread":")" + thread + R"(","turn":"t1","text":"busy now"})");
  });
  // Approving before the turn has started could find the thread free and take the direct route,
  // which is not the one tested here.
  ASSERT_TRUE(test_support::wait_for([&] { return engine->running(conversation_key(bot, thread)); }));
  // The reply is the wake text itself, without the engine's "re: ", which shows that no turn ran
  // for it.
  EXPECT_EQ(ok<BotReply>("bots_approve_access", answer_args(id)), (BotReply{true, std::string(kShopApproved)}));
  EXPECT_EQ(state_of(id), AccessState::Approved);
  // The grant and the team take effect at once; only telling the bot has to wait.
  EXPECT_EQ(bot_worktrees(), std::vector<std::string>{main_worktree});
  // Has to come before `sent.get()`, which would otherwise wait for a turn that cannot end.
  engine->release();
  ASSERT_TRUE(sent.get().ok);
  ASSERT_TRUE(test_support::wait_for([&] { return events_named("chat-message-added") == 1; }));
  const auto prompts = engine->prompts();
  // The message that kept the bot busy, then the queued text as a prompt of its own.
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_TRUE(prompts.back().ends_with("[Tarn] " + std::string(kShopApproved))) << prompts.back();
}

TEST_F(BotAccessCommandsTest, ApprovingAReviewPostsItOnceAndTellsTheConversationWithoutWakingTheBot) {
  test_support::BrokerFake fake;
  ASSERT_FALSE(fake.origin().empty());
  auto catalog = std::make_shared<bot_catalog::CatalogState>(root->path);
  // Until the catalogue is registered, approving a review is refused, as the table of refusals in
  // the earlier test shows.
  app.state.manage(catalog);
  auto owner = broker_client::verify_bot_identity(*catalog, bot, true);
  // Two conditions again: the check itself succeeded, and it found an identity. The assignment
  // further down needs that identity.
  ASSERT_TRUE(owner && *owner);
  ASSERT_TRUE(bot_catalog::add_account(*catalog, "octo", CatalogProvider::Github,
                                       GithubOfficialSecret{.origin = fake.base(),
                                                            .token = std::string(test_support::BrokerFake::kSession)})
                  .has_value());
  ScopedRepository repository{.installation = 7, .repository = 42, .label = "octo/tarn"};
  // The repository label and the generation "g1" are the same values the prepared review carries.
  repository.official =
      OfficialScope{.origin = fake.base(), .generation = "g1", .token = std::string(test_support::BrokerFake::kGrant)};
  // The account's id is read back from the saved settings, where the account just added stands
  // last.
  ASSERT_TRUE(bot_catalog::assign_account(*catalog, bot_catalog::load_connector_settings(*catalog)->accounts.back().id,
                                          repository, **owner)
                  .has_value());
  // Its revision names the fake broker's own head and base commits.
  const PreparedGitHubReview review{
      .repository = "octo/tarn",
      .generation = "g1",
      .review = {.number = 12,
                 .revision = {std::string(test_support::BrokerFake::kHead), std::string(test_support::BrokerFake::kBase)},
                 .draft = {.body = "Looks sound.", .comments = {}}}};
  const AccessRequest request{.kind = RequestKind::GithubReview, .items = {"octo/tarn#12"},
                              .github_review = review};
  const auto conversation = [&] {
    return bot_conversation::read_all_messages(*bot_thread::existing_thread_dir(root->path / bot, thread)).value();
  };

  const std::string first = card(request);
  // The reply holds the published record as JSON, so this also fixes its key names and their
  // order.
  const std::string posted =
      R"(GitHub review posted: {"id":9001,"commitSha":")" + std::string(test_support::BrokerFake::kHead) +
      R"(","url":"https://github.com/octo/tarn/pull/12#pullrequestreview-9001"})";
  EXPECT_EQ(ok<BotReply>("bots_approve_access", answer_args(first)), (BotReply{true, posted}));
  EXPECT_EQ(state_of(first), AccessState::Approved);
  // No waiting is needed here, because the command posts the review and announces the message
  // before it returns.
  ASSERT_EQ(events_named("chat-message-added"), 1u);
  EXPECT_EQ(conversation().back().author, Author::Bot);
  EXPECT_EQ(conversation().back().text, posted);

  // A new card for the same head is refused without a request, and the failure is the conversation's too.
  const std::string second = card(request);
  // The command itself succeeds and reports the failure through `ok`. The card still ends as
  // approved, because accepting a review checks only that it can be posted, and the attempt comes
  // afterwards.
  EXPECT_EQ(ok<BotReply>("bots_approve_access", answer_args(second)),
            (BotReply{false, std::string(kReviewAlreadyAttempted)}));
  EXPECT_EQ(state_of(second), AccessState::Approved);
  ASSERT_EQ(events_named("chat-message-added"), 2u);
  // A failed post is stored under the error author, where the successful one was stored as the
  // bot's.
  EXPECT_EQ(conversation().back().author, Author::Error);
  EXPECT_EQ(conversation().back().text, kReviewAlreadyAttempted);
  EXPECT_TRUE(engine->prompts().empty()) << "the bot is not woken";
  std::size_t posts = 0;
  // Each comparison adds 0 or 1, so the sum is the number of review posts. One post for two
  // approved cards shows that the second stopped before it reached the broker.
  for (const auto& sent : fake.requests()) posts += sent.as_object()->find("path")->as_string()->ends_with("/v1/review");
  EXPECT_EQ(posts, 1u);
}

}  // namespace
}  // namespace tarn::bots
