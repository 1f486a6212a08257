// The connection actions on a real connections file: what create checks and
// stores, the limit, signed test deliveries to a loopback receiver that checks
// the signature itself, the path to enabled, rotation, sharing and removal.

#include "bots/connections/connection_actions.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "bots/connections/connections_test_support.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::bot_connections {
namespace {
namespace fs = std::filesystem;
namespace act = connection_action;

// Runs the actions against a real connections file and catalogue in a temporary folder, with a
// loopback receiver that verifies signatures. Tests go through `run` when an action should succeed
// and through `refusal` when it should be turned down, and read the file back with `stored` to see
// what was kept. The receiver has to be given a connection's secret before a signed test can pass,
// which `create` does. `running` is the receiver state handed to each action, so a test can stop
// the receiver by changing a flag.
class ConnectionActions : public ::testing::Test {
 protected:
  fs::path home = test_support::make_temp_dir("connection-actions");
  test_support::CatalogueOnDisk catalogue{home / "bots"};
  ConnectionStore store{home / kConnectionsFileName};
  test_support::SigningReceiver receiver;
  // Declared after `receiver`, whose port it reads while the members are being built.
  ReceiverState running{.running = true, .port = receiver.port()};
  std::string ana;
  // The bots the store's listener was called for, in order. Tests clear it before the step they
  // look at.
  std::vector<std::string> told;

  void SetUp() override {
    store.attach_catalog(catalogue.state);
    store.attach_listener([this](const std::string& bot) { told.push_back(bot); });
    ana = catalogue.make_bot("ana");
  }

  // The owner defaults to ana's key whatever `bot` says, so a call for another bot must pass that
  // bot's key as well.
  Result<ConnectionUpdate> run(const ConnectionAction& action, const std::string& bot = "ana",
                               std::optional<std::string> owner = std::nullopt) {
    return apply_connection_action(store, bot, owner.value_or(ana), action, running);
  }
  std::string refusal(const ConnectionAction& action, const std::string& bot = "ana",
                      std::optional<std::string> owner = std::nullopt) {
    auto answer = run(action, bot, owner);
    EXPECT_FALSE(answer) << "accepted";
    // An accepted action gives an empty text, so the caller's comparison with the expected message
    // fails too.
    if (answer) return {};
    EXPECT_EQ(answer.error().kind, error::IpcErrorKind::ChangeRefused) << answer.error().message;
    return answer.error().message;
  }
  // A new connection whose secret the receiver knows; answers its view.
  ConnectionView create(ConnectionKind kind = ConnectionKind::Generic, const std::string& repo = "",
                        const std::string& bot = "ana", std::optional<std::string> owner = std::nullopt,
                        const std::string& repository_id = "") {
    auto made = run(act::Create{.kind = kind, .repo = repo, .repositoryId = repository_id, .publicOrigin = ""}, bot,
                    owner);
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    if (!made || !made->signingSecret) return {};
    // New records are appended to the file, so the last view is the one just made.
    const ConnectionView view = made->connections.back();
    receiver.expect(view.id, *made->signingSecret);
    return view;
  }
  std::vector<Connection> stored() {
    // Takes the file lock, so it can't be called from a block that already holds it. An unreadable
    // file looks like an empty one here.
    std::lock_guard hold(store.file_lock());
    return read_connections_file(store).value_or(std::vector<Connection>{});
  }
  std::string file() { return test_support::read_file(store.file()); }
};

TEST_F(ConnectionActions, CreateStoresTheBareOriginAndTheLowercaseRepositoryOrRefusesAndKeepsTheFile) {
  // Spaces around both values, capitals and the trailing slash are all meant to disappear, while
  // the port 8443 is not the HTTPS default and has to stay.
  auto made = run(act::Create{.kind = ConnectionKind::Github,
                              .repo = "  Octo-Org/My.Repo_1 ",
                              .repositoryId = "",
                              .publicOrigin = " https://Hooks.Example.com:8443/ "});
  ASSERT_TRUE(made) << made.error().message;
  ASSERT_EQ(made->connections.size(), 1u);
  const ConnectionView& view = made->connections[0];
  EXPECT_EQ(view.repo, "octo-org/my.repo_1");
  EXPECT_EQ(view.url, "https://hooks.example.com:8443/hooks/" + view.id);
  EXPECT_EQ(view.localUrl, local_hook_url(receiver.port(), view.id));
  EXPECT_EQ(view.id.size(), 32u);
  EXPECT_FALSE(view.signingVersion) << "GitHub kinds sign the body alone";
  EXPECT_FALSE(view.enabled || view.tested);
  ASSERT_TRUE(made->signingSecret);
  EXPECT_EQ(stored()[0].token, *made->signingSecret);
  EXPECT_EQ(stored()[0].generation, 0u);

  // `not a repo` and `x:y` would be refused for the GitHub kinds; for a generic webhook they are
  // not even looked at.
  auto generic = run(act::Create{.kind = ConnectionKind::Generic, .repo = "not a repo", .repositoryId = "x:y",
                                 .publicOrigin = "https://example.com"});
  ASSERT_TRUE(generic) << generic.error().message;
  EXPECT_EQ(generic->connections[1].repo, "") << "a generic webhook ignores repo and repository";
  EXPECT_EQ(generic->connections[1].signingVersion, 2);
  EXPECT_EQ(generic->connections[1].url, "https://example.com/hooks/" + generic->connections[1].id);

  const std::string before = file();
  struct Case {
    std::string repo;
    std::string origin;
    std::string_view error;
  };
  // One character over each limit: an owner may have 39 and a name 100.
  const std::string owner40(40, 'a');
  const std::string name101(101, 'b');
  // The cases with a wrong origin use the valid repository `o/r`, and those with a wrong
  // repository leave the origin empty, so only one check can refuse each. `o_x/r` fails because an
  // underscore is allowed in the name but not in the owner.
  for (const Case& c : {
           Case{"o/r", "http://example.com", kBadOrigin},
           Case{"o/r", "https://example.com/path", kBadOrigin},
           Case{"o/r", "https://user@example.com", kBadOrigin},
           Case{"o/r", "https://user:pw@example.com", kBadOrigin},
           Case{"o/r", "https://example.com/?q=1", kBadOrigin},
           Case{"o/r", "https://example.com/#top", kBadOrigin},
           Case{"o/r", "example.com", kBadOrigin},
           Case{"/r", "", kBadRepository},
           Case{"o/", "", kBadRepository},
           Case{"o/.", "", kBadRepository},
           Case{"o/..", "", kBadRepository},
           Case{owner40 + "/r", "", kBadRepository},
           Case{"o/" + name101, "", kBadRepository},
           Case{"o_x/r", "", kBadRepository},
           Case{"o/r/x", "", kBadRepository},
           Case{"or", "", kBadRepository},
       }) {
    EXPECT_EQ(refusal(act::Create{.kind = ConnectionKind::Github, .repo = c.repo, .repositoryId = "",
                                  .publicOrigin = c.origin}),
              c.error)
        << c.repo << " " << c.origin;
  }
  EXPECT_EQ(file(), before) << "a refused create changes nothing";
  // No grant was made in this test, so the refusal comes before a repository name is even known.
  EXPECT_EQ(refusal(act::Create{.kind = ConnectionKind::GithubEvents, .repositoryId = "7:9"}), kGrantFirst);
  running.running = false;
  EXPECT_EQ(refusal(act::Create{.kind = ConnectionKind::Generic}), kReceiverStopped);
}

TEST_F(ConnectionActions, AtMostTwentyFourRecordsAfterStaleOnesOfTheBotAreDropped) {
  const std::string bea = catalogue.make_bot("bea");
  // The count runs 22 for bea, plus 1 stale is 23. The next create drops the stale record and adds
  // its own, so it stays 23, and one more makes 24. The last one finds 24 records, none of them
  // stale, and is refused.
  for (int i = 0; i < 22; ++i) create(ConnectionKind::Generic, "", "bea", bea);
  // Any key other than ana's current one makes the record stale for the next create.
  const std::string old_key(32, 'f');
  create(ConnectionKind::Generic, "", "ana", old_key);  // left by an earlier bot "ana"
  ASSERT_EQ(stored().size(), 23u);
  create(ConnectionKind::Generic);  // drops the stale one, then adds
  ASSERT_EQ(stored().size(), 23u);
  create(ConnectionKind::Generic);
  ASSERT_EQ(stored().size(), 24u);
  EXPECT_EQ(refusal(act::Create{.kind = ConnectionKind::Generic}), kTooMany);
  EXPECT_EQ(stored().size(), 24u);
}

TEST_F(ConnectionActions, ASignedTestMarksTestedAndOnlyATestedConnectionCanBeEnabled) {
  const ConnectionView generic = create();
  const ConnectionView alerts = create(ConnectionKind::Github, "o/r");
  // The connection is new and has never been tested, while the receiver is running, so only the
  // missing test can cause this refusal.
  EXPECT_EQ(refusal(act::SetEnabled{.id = generic.id, .enabled = true}), kTestFirst);
  ASSERT_TRUE(run(act::SetEnabled{.id = generic.id, .enabled = false})) << "pausing is always allowed";

  auto tested = run(act::Test{.id = generic.id});
  ASSERT_TRUE(tested) << tested.error().message;
  EXPECT_TRUE(tested->connections[0].tested);
  ASSERT_TRUE(run(act::Test{.id = alerts.id}));
  auto deliveries = receiver.deliveries();
  ASSERT_EQ(deliveries.size(), 2u);
  for (const auto& delivery : deliveries) {
    EXPECT_TRUE(delivery.signature_good) << delivery.target;
    EXPECT_EQ(delivery.body, "{}");
    EXPECT_EQ(delivery.headers.at("x-tarn-test"), "1");
    EXPECT_EQ(delivery.headers.at("content-type"), "application/json");
  }
  EXPECT_EQ(deliveries[0].target, "/hooks/" + generic.id);
  EXPECT_TRUE(deliveries[0].headers.contains("x-tarn-timestamp")) << "generic webhooks sign the timestamp";
  EXPECT_FALSE(deliveries[1].headers.contains("x-tarn-timestamp"));

  running.running = false;
  // The connection is tested by now, so this time the refusal comes from the stopped receiver,
  // under the same message.
  EXPECT_EQ(refusal(act::SetEnabled{.id = generic.id, .enabled = true}), kTestFirst);
  EXPECT_EQ(refusal(act::Test{.id = generic.id}), kReceiverStopped);
  running.running = true;
  auto enabled = run(act::SetEnabled{.id = generic.id, .enabled = true});
  ASSERT_TRUE(enabled) << enabled.error().message;
  EXPECT_TRUE(enabled->connections[0].enabled);
  EXPECT_FALSE(enabled->signingSecret);
  // From 0 the pause makes 1, the test 2 and the enable 3. The refused attempts in between were
  // never saved and don't count.
  EXPECT_EQ(stored()[0].generation, 3u) << "pause, test and enable each count";
}

TEST_F(ConnectionActions, ATestThatMissesTheReceiverOrRacesAChangeMarksNothing) {
  const ConnectionView view = create();
  // The delivery does arrive, but its signature doesn't match the secret the receiver expects, so
  // the answer is not a 204.
  receiver.expect(view.id, std::string(64, '0'));  // the receiver now knows another secret
  EXPECT_EQ(refusal(act::Test{.id = view.id}), kTestMissed);
  EXPECT_FALSE(stored()[0].view.tested);
  // A port on which no receiver is expected to listen: here the exchange itself fails, which must
  // read the same as a wrong answer.
  ReceiverState nowhere{.running = true, .port = 1};
  auto missed = apply_connection_action(store, "ana", ana, act::Test{.id = view.id}, nowhere);
  ASSERT_FALSE(missed);
  EXPECT_EQ(missed.error().message, kTestMissed);

  auto secret = stored()[0].token;
  receiver.expect(view.id, secret);
  // Another change lands while the delivery is on its way.
  receiver.before_answer([&] {
    // Cleared first, so the hook runs for this one delivery only. The pause inside it can finish
    // because the test doesn't hold the file lock while it waits.
    receiver.before_answer({});
    EXPECT_TRUE(run(act::SetEnabled{.id = view.id, .enabled = false}));
  });
  // The failed tests above saved nothing, so the delivery was signed at generation 0. The pause
  // made it 1, and the good answer is no longer accepted.
  EXPECT_EQ(refusal(act::Test{.id = view.id}), kChangedDuringTest);
  EXPECT_FALSE(stored()[0].view.tested);
  EXPECT_EQ(refusal(act::Test{.id = "nope"}), kNotFound);
  EXPECT_EQ(refusal(act::Refresh{.id = "nope"}), kNotFound);
  EXPECT_EQ(refusal(act::Test{.id = view.id}, "ana", ""), kNotFound) << "an empty owner key matches nothing";
}

TEST_F(ConnectionActions, RotateGivesTheSecretOnceAndSendsTheConnectionBackToPaused) {
  const ConnectionView view = create();
  ASSERT_TRUE(run(act::Test{.id = view.id}));
  ASSERT_TRUE(run(act::SetEnabled{.id = view.id, .enabled = true}));
  // Copied before the rotation, since the file holds only the new token afterwards.
  const std::string old_secret = stored()[0].token;
  auto rotated = run(act::Rotate{.id = view.id});
  ASSERT_TRUE(rotated) << rotated.error().message;
  ASSERT_TRUE(rotated->signingSecret);
  EXPECT_NE(*rotated->signingSecret, old_secret);
  EXPECT_EQ(stored()[0].token, *rotated->signingSecret);
  EXPECT_FALSE(rotated->connections[0].enabled || rotated->connections[0].tested);
  // The store has to hand out the new key at once; a cached old one would let the previous secret
  // go on working.
  EXPECT_EQ(store.signing_key(view.id)->token, *rotated->signingSecret);
  auto listed = run(act::List{});
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->signingSecret);
  // `rotate` was run directly and not through `create`, so nobody gave the receiver the new
  // secret.
  EXPECT_EQ(refusal(act::Test{.id = view.id}), kTestMissed) << "the receiver still holds the old secret";
}

TEST_F(ConnectionActions, SharingAGitHubEventWebhookBetweenBotsGrantedTheSameRepository) {
  const std::string bea = catalogue.make_bot("bea");
  catalogue.grant(ana, 9, "Octo/Repo");
  catalogue.grant(bea, 9, "Octo/Repo");
  const ConnectionView source = create(ConnectionKind::GithubEvents, "", "ana", ana, "7:9");
  // The request named no repository text; this is the name from the grant, `Octo/Repo`, in
  // lowercase.
  EXPECT_EQ(source.repo, "octo/repo");
  EXPECT_TRUE(stored()[0].github_grant);
  // Tested now, so that the link made later has a state to follow and the source can be enabled
  // further down.
  ASSERT_TRUE(run(act::Test{.id = source.id}));

  auto offered = run(act::ReusableGitHubEvents{.repositoryId = "7:9"}, "bea", bea);
  ASSERT_TRUE(offered) << offered.error().message;
  ASSERT_EQ(offered->connections.size(), 1u);
  EXPECT_EQ(offered->connections[0].id, source.id);
  auto own = run(act::ReusableGitHubEvents{.repositoryId = "7:9"});
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->connections.empty()) << "never the bot's own webhooks";
  // Bea has a grant, but for another repository, so the refusal depends on the selection and not
  // on the bot having no grant at all.
  EXPECT_EQ(refusal(act::ReusableGitHubEvents{.repositoryId = "7:10"}, "bea", bea), kGrantFirst);

  auto linked = run(act::AttachGitHubEvents{.sourceId = source.id, .repositoryId = "7:9"}, "bea", bea);
  ASSERT_TRUE(linked) << linked.error().message;
  ASSERT_EQ(linked->connections.size(), 1u);
  const ConnectionView link = linked->connections[0];
  EXPECT_NE(link.id, source.id);
  EXPECT_EQ(link.shared, true);
  EXPECT_TRUE(link.tested) << "it follows its source";
  // The link has its own id, yet its address is still that of the source, where the deliveries
  // arrive.
  EXPECT_EQ(link.localUrl, local_hook_url(receiver.port(), source.id));
  auto again = run(act::ReusableGitHubEvents{.repositoryId = "7:9"}, "bea", bea);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->connections.empty()) << "never webhooks it already shares";
  // The source still exists, but bea already has a link to it, so it no longer counts as shareable
  // and the attach can't find it.
  EXPECT_EQ(refusal(act::AttachGitHubEvents{.sourceId = source.id, .repositoryId = "7:9"}, "bea", bea), kNotFound);

  for (const ConnectionAction& managed :
       {ConnectionAction(act::Test{.id = link.id}), ConnectionAction(act::Rotate{.id = link.id}),
        ConnectionAction(act::SetEnabled{.id = link.id, .enabled = false})}) {
    EXPECT_EQ(refusal(managed, "bea", bea), kManageFromSource);
  }

  // A change of the source tells the bots attached to it.
  told.clear();
  ASSERT_TRUE(run(act::SetEnabled{.id = source.id, .enabled = true}));
  // Ana made the change and is not told; only the bot with a link is.
  EXPECT_EQ(told, std::vector<std::string>{"bea"});
  told.clear();
  ASSERT_TRUE(run(act::Remove{.id = source.id}));
  EXPECT_EQ(told, std::vector<std::string>{"bea"});
  // The link outlives its source. Its stored copy was taken from a tested webhook, so the `false`
  // expected below has to come from resolving the link against the missing source.
  auto orphan = run(act::List{}, "bea", bea);
  ASSERT_TRUE(orphan);
  EXPECT_FALSE(orphan->connections[0].enabled || orphan->connections[0].tested);
  told.clear();
  auto removed = run(act::Remove{.id = link.id}, "bea", bea);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->connections.empty());
  EXPECT_TRUE(told.empty()) << "the acting bot is told by the command, nobody else";
  EXPECT_TRUE(stored().empty());
}

TEST_F(ConnectionActions, AnEnableWaitsForTheRepositoryGrantAndLegacyRelaysOnlyGo) {
  catalogue.grant(ana, 9, "Octo/Repo");
  const ConnectionView events = create(ConnectionKind::GithubEvents, "", "ana", ana, "7:9");
  ASSERT_TRUE(run(act::Test{.id = events.id}));
  // The connection is already tested and the receiver runs, so the withdrawn grant is the only
  // thing left to stop the enable.
  catalogue.revoke(ana);
  EXPECT_EQ(refusal(act::SetEnabled{.id = events.id, .enabled = true}), kConnectRepository);

  std::vector<Connection> all = stored();
  // It has no `localUrl`, which is how a former relay record is recognised. It is written straight
  // to the file because `create_connection` always sets a local address.
  Connection relay{.bot = "ana", .incarnation = ana, .token = "", .view = {.id = "relay1", .url = "https://r/x"}};
  all.push_back(relay);
  {
    std::lock_guard hold(store.file_lock());
    ASSERT_TRUE(save_connections_file(store, all));
  }
  EXPECT_EQ(refusal(act::Rotate{.id = "relay1"}), kFormerRelay);
  // Refused without a delivery, since there is no local address to test.
  EXPECT_EQ(refusal(act::Test{.id = "relay1"}), kFormerRelay);
  auto gone = run(act::Remove{.id = "relay1"});
  ASSERT_TRUE(gone) << gone.error().message;
  // Only the relay record is gone; the GitHub event webhook stays although its grant was
  // withdrawn.
  EXPECT_EQ(gone->connections.size(), 1u);
}

}  // namespace
}  // namespace tarn::bots::bot_connections
