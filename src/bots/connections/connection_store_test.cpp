// The connections file and the effective state of its records: the file's
// limits and refusals, sharing one GitHub webhook between bots under real
// catalogue grants, views that follow the receiver's port, and the signing
// cache.

#include "bots/connections/connection_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bots/connections/connections_test_support.hpp"
#include "bots/connections/trigger_sources.hpp"
#include "core/json_record.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::bot_connections {
namespace {
namespace fs = std::filesystem;
namespace json = tarn_core::json;

class ConnectionStoreTest : public ::testing::Test {
 protected:
  // Declared first because catalogue and store are initialised from it, and members are built in
  // declaration order. Each test gets its own fixture and so its own directory.
  fs::path home = test_support::make_temp_dir("connections");
  test_support::CatalogueOnDisk catalogue{home / "bots"};
  ConnectionStore store{home / kConnectionsFileName};

  void SetUp() override { store.attach_catalog(catalogue.state); }

  static Connection own(const std::string& bot, const std::string& owner, const std::string& id,
                        ConnectionKind kind = ConnectionKind::Generic, const std::string& repo = "") {
    // Both url and localUrl get this address, which marks the record as having no public origin.
    // The port 47180 differs from the 47181 that tests pass for a running receiver, so a moved
    // address is visible.
    const std::string local = local_hook_url(47180, id);
    return Connection{.bot = bot,
                      .incarnation = owner,
                      .token = std::string(64, 'a'),
                      .view = {.id = id, .url = local, .localUrl = local, .kind = kind, .repo = repo}};
  }
  static Connection attached(const Connection& source, const std::string& bot, const std::string& owner,
                             const std::string& id) {
    // The token is left empty, so a token found on the resolved record must have come from the
    // source. The view starts as a copy of the source's, including its enabled and tested flags.
    Connection link{.bot = bot, .incarnation = owner, .token = "", .view = source.view, .shared_id = source.view.id};
    link.view.id = id;
    link.view.shared = true;
    return link;
  }
  GitEventGrant grant_of(std::uint64_t repository, const std::string& name) {
    // For repository 9 the selector is "7:9". The generation "w1" is part of what the grant check
    // compares, so a grant under another generation does not hold.
    return GitEventGrant{.account_id = catalogue.account, .selector = "7:" + std::to_string(repository),
                         .generation = "w1", .repository = repository, .name = name};
  }
  void save(const std::vector<Connection>& records) {
    std::lock_guard hold(store.file_lock());
    // A fatal assertion leaves just this helper; the calling test is marked failed but runs on.
    ASSERT_TRUE(save_connections_file(store, records).has_value());
  }
  std::vector<Connection> read() {
    std::lock_guard hold(store.file_lock());
    // A refused read also becomes an empty list here. Tests that must tell a refusal from an empty
    // file call read_connections_file themselves.
    return read_connections_file(store).value_or(std::vector<Connection>{});
  }
};

TEST_F(ConnectionStoreTest, TheFileIsPrivateCompactAndBoundedAndABrokenOneIsRefusedUntouched) {
  EXPECT_TRUE(read().empty()) << "no file, no connections";
  // A missing file reads as no records, so the answer is the not-found text and not the store
  // error.
  auto missing = find_connection(store, "ana", "k", "c1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, kNotFound);

  const std::string owner = catalogue.make_bot("ana");
  const std::vector<Connection> records{own("ana", owner, "c1"), own("ana", owner, "c2", ConnectionKind::Github, "o/r")};
  save(records);
  EXPECT_EQ(read(), records);
  struct stat status {};
  ASSERT_EQ(::stat(store.file().c_str(), &status), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions to
  // compare.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(test_support::read_file(store.file()), json::to_json(records));

  // Exactly the limit is read; one byte more is refused, and so is a broken text.
  std::string padded = json::to_json(records);
  // Spaces after the closing bracket are still valid JSON, so the text grows to exactly 524288
  // bytes while the records it holds stay the same.
  padded.append(kConnectionsFileLimit - padded.size(), ' ');
  // Writes past the store and sets the mode explicitly, so that a refusal comes from the text or
  // the mode under test and not from the process's default permissions.
  auto place = [&](const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    test_support::write_file(store.file(), text);
    fs::permissions(store.file(), mode);
  };
  place(padded);
  EXPECT_EQ(read(), records);
  // The same text was read successfully just before, so the group read bit alone causes this
  // refusal.
  place(padded, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(read().empty()) << "a file others may read is refused";
  // Four different failures: one byte over the limit, a record lacking its other fields, text
  // after a complete array, and an object where an array is expected. The last one, "{}", is what
  // the file holds after the loop.
  for (const std::string& broken : {padded + " ", std::string("[{\"bot\":\"ana\"}]"), std::string("[] x"),
                                    std::string("{}")}) {
    place(broken);
    std::lock_guard hold(store.file_lock());
    auto refused = read_connections_file(store);
    ASSERT_FALSE(refused) << broken.substr(0, 40);
    EXPECT_EQ(refused.error().message, kStoreError);
    EXPECT_EQ(refused.error().kind, error::IpcErrorKind::ChangeRefused);
  }
  EXPECT_EQ(test_support::read_file(store.file()), "{}") << "a broken file is never rewritten";
}

TEST_F(ConnectionStoreTest, ABotSeesOnlyItsRecordsUnderItsCurrentOwnerKey) {
  const std::string owner = catalogue.make_bot("ana");
  // Each of the other three records misses in one way: "old" has the right bot under another key,
  // "blank" has an empty key, and "other" has the right key under another bot.
  save({own("ana", owner, "mine"), own("ana", "0123456789abcdef0123456789abcdef", "old"), own("ana", "", "blank"),
        own("bea", owner, "other")});
  auto views = views_for_bot(store, read(), "ana", owner, false, 0);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].id, "mine");
  EXPECT_TRUE(views_for_bot(store, read(), "ana", "", false, 0).empty()) << "no key, no connections";
  // The record "blank" matches bot, owner and id literally, so it is the check for an empty owner
  // that refuses it.
  auto blank = find_connection(store, "ana", "", "blank");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, kNotFound);
}

TEST_F(ConnectionStoreTest, LocalAddressesFollowTheRunningReceiverAndLegacyRelaysNeverRun) {
  const std::string owner = catalogue.make_bot("ana");
  Connection plain = own("ana", owner, "c1");
  Connection public_origin = own("ana", owner, "c2");
  public_origin.view.url = "https://hooks.example.com/hooks/c2";
  Connection relay = own("ana", owner, "c3");
  // Without a local URL the record needs reconfiguration. It is stored as enabled and tested so
  // that the disabled view below must come from resolving it.
  relay.view.localUrl.reset();
  relay.view.url = "https://relay.example.com/x";
  relay.view.enabled = true;
  relay.view.tested = true;
  save({plain, public_origin, relay});

  auto running = views_for_bot(store, read(), "ana", owner, true, 47181);
  ASSERT_EQ(running.size(), 3u);
  EXPECT_EQ(running[0].localUrl, "http://127.0.0.1:47181/hooks/c1");
  EXPECT_EQ(running[0].url, "http://127.0.0.1:47181/hooks/c1");
  EXPECT_EQ(running[1].localUrl, "http://127.0.0.1:47181/hooks/c2");
  // The stored url differs from the stored localUrl, so it counts as a public origin and keeps its
  // value while localUrl moves to the new port.
  EXPECT_EQ(running[1].url, "https://hooks.example.com/hooks/c2");
  EXPECT_FALSE(running[2].enabled);
  EXPECT_EQ(running[2].needsReconfiguration, true);
  EXPECT_EQ(running[2].url, "https://relay.example.com/x");

  // With the receiver stopped the port argument is ignored, and the views keep the stored
  // addresses on 47180.
  auto stopped = views_for_bot(store, read(), "ana", owner, false, 0);
  EXPECT_EQ(stopped[0].localUrl, "http://127.0.0.1:47180/hooks/c1");
  EXPECT_EQ(stopped[0].url, "http://127.0.0.1:47180/hooks/c1");
}

TEST_F(ConnectionStoreTest, AnAttachedWebhookFollowsAQualifyingSourceOnly) {
  const std::string ana = catalogue.make_bot("ana");
  const std::string bea = catalogue.make_bot("bea");
  Connection source = own("ana", ana, "src", ConnectionKind::GithubEvents, "octo/repo");
  source.view.enabled = true;
  source.view.tested = true;
  source.generation = 4;
  source.view.recent = {ConnectionDelivery{.id = 1, .at = 2, .kind = DeliveryKind::Received, .runId = "99"}};
  Connection link = attached(source, "bea", bea, "lnk");
  // The link's own state is made the opposite of the source's, so the true flags and the delivery
  // seen below can only have been taken from the source.
  link.view.enabled = false;
  link.view.tested = false;
  link.view.recent.clear();
  save({source, link});

  auto followed = views_for_bot(store, read(), "bea", bea, true, 47181);
  ASSERT_EQ(followed.size(), 1u);
  EXPECT_EQ(followed[0].id, "lnk");
  EXPECT_EQ(followed[0].shared, true);
  EXPECT_TRUE(followed[0].enabled && followed[0].tested);
  EXPECT_EQ(followed[0].recent, source.view.recent);
  EXPECT_EQ(followed[0].localUrl, "http://127.0.0.1:47181/hooks/src") << "an attached URL ends in its source's id";
  auto effective = find_connection(store, "bea", bea, "lnk");
  ASSERT_TRUE(effective);
  EXPECT_EQ(effective->token, source.token);
  EXPECT_EQ(effective->generation, 4u);
  EXPECT_TRUE(store.signing_key("src"));
  EXPECT_FALSE(store.signing_key("lnk")) << "the cache holds the source, not the link";

  // A source whose repository differs in letter case, or whose bot was made again, is no source.
  Connection other_case = source;
  // Only the case of the repository changes; id, kind and owner still qualify. Saving it replaces
  // the earlier source, so the link finds none.
  other_case.view.repo = "Octo/Repo";
  save({other_case, link});
  auto unmatched = views_for_bot(store, read(), "bea", bea, false, 0);
  EXPECT_FALSE(unmatched[0].enabled || unmatched[0].tested);
  EXPECT_EQ(unmatched[0].shared, true);
  EXPECT_FALSE(unmatched[0].needsReconfiguration) << "it still stores a local URL";
  EXPECT_EQ(unmatched[0].localUrl, link.view.localUrl);

  save({source, link});
  // With the marker gone, making the bot again gives it a new owner key. The source record still
  // carries the old one, so owner_is_current turns it down.
  fs::remove(catalogue.root / "ana" / bot_catalog::kOwnerMarker);
  catalogue.make_bot("ana");
  auto orphaned = views_for_bot(store, read(), "bea", bea, false, 0);
  EXPECT_FALSE(orphaned[0].enabled || orphaned[0].tested);
}

TEST_F(ConnectionStoreTest, ALostOrChangedGrantPausesTheWebhookAndTellsItsHolders) {
  const std::string ana = catalogue.make_bot("ana");
  catalogue.grant(ana, 9, "Octo/Repo");
  // The view's repository is in lower case while the grant's name is "Octo/Repo". This does not
  // matter to the grant check, which compares the stored grant with the catalogue and does not
  // look at view.repo.
  Connection events = own("ana", ana, "ev", ConnectionKind::GithubEvents, "octo/repo");
  events.view.enabled = true;
  events.view.tested = true;
  events.github_grant = grant_of(9, "Octo/Repo");
  save({events, own("ana", ana, "plain")});
  std::vector<std::string> told;
  store.attach_listener([&](const std::string& bot) { told.push_back(bot); });

  auto held = views_for_bot(store, read(), "ana", ana, false, 0);
  EXPECT_TRUE(held[0].enabled);
  EXPECT_FALSE(held[0].needsRepositoryAccess);

  catalogue.revoke(ana);
  // Repository, account and name are the same as before, so the generation is what makes the
  // stored "w1" grant fail.
  catalogue.grant(ana, 9, "Octo/Repo", "w2");  // granted again: a new webhook generation
  auto moved = views_for_bot(store, read(), "ana", ana, false, 0);
  EXPECT_FALSE(moved[0].enabled);
  EXPECT_EQ(moved[0].needsRepositoryAccess, true);
  EXPECT_TRUE(moved[0].tested) << "only enabled is withdrawn";

  catalogue.revoke(ana);
  EXPECT_EQ(views_for_bot(store, read(), "ana", ana, false, 0)[0].needsRepositoryAccess, true);
  // The grant is already revoked, yet the bot is told, because the choice rests on the stored
  // grant. One entry is expected: the record "plain" has no grant and adds no second call.
  notify_grant_holders(store);
  EXPECT_EQ(told, std::vector<std::string>{"ana"}) << "only records with a grant";

  // Without the catalogue no grant can be checked, and no owner either.
  ConnectionStore detached{store.file()};
  // Read through the first store; the detached one has no catalogue and is used just to resolve
  // these records.
  std::vector<Connection> all = read();
  auto unchecked = views_for_bot(detached, all, "ana", ana, false, 0);
  EXPECT_EQ(unchecked[0].needsRepositoryAccess, true);
  EXPECT_FALSE(owner_is_current(detached, all[0]));
}

TEST_F(ConnectionStoreTest, TheSigningCacheHoldsOwnLocalRecordsOfTheLastSave) {
  const std::string owner = catalogue.make_bot("ana");
  Connection timed = own("ana", owner, "c1");
  timed.view.signingVersion = 2;
  Connection relay = own("ana", owner, "c2");
  relay.view.localUrl.reset();
  // One record of each sort: c1 is local and owned, c2 has no local URL, and c3 is attached to c1.
  // The last two are skipped when the cache is built.
  save({timed, relay, attached(timed, "ana", owner, "c3")});
  auto key = store.signing_key("c1");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->token, timed.token);
  EXPECT_EQ(key->version, 2);
  EXPECT_FALSE(store.signing_key("c2"));
  EXPECT_FALSE(store.signing_key("c3"));

  // A failed save keeps the cache and the file as they were.
  fs::remove(store.file());
  // A directory in the file's place makes the write fail.
  fs::create_directory(store.file());
  {
    std::lock_guard hold(store.file_lock());
    // The list is empty on purpose: had the cache been rebuilt from it, the key of c1 would be
    // gone afterwards.
    auto failed = save_connections_file(store, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, kStoreError);
  }
  EXPECT_TRUE(store.signing_key("c1"));
}

TEST_F(ConnectionStoreTest, TriggerSourcesAreTheBotsOwnConnectionsOfThisOwnerKeyButTheFailedRunAlerts) {
  Connection direct = own("ana", "k1", "c1");
  direct.view.enabled = direct.view.tested = true;
  Connection signed_only = own("ana", "k1", "c2");
  signed_only.view.localUrl.reset();
  signed_only.view.enabled = true;  // never tested: not active
  Connection events = own("ana", "k1", "c3", ConnectionKind::GithubEvents, "octo/tarn");
  events.view.enabled = events.view.tested = true;
  // The last three records must be left out: c4 for its Github kind, c5 for its other owner key
  // and c6 for its other bot. The keys are plain literals, since no bot is made in the catalogue
  // here.
  save({direct, signed_only, own("ana", "k1", "c4", ConnectionKind::Github, "octo/tarn"), events,
        own("ana", "old", "c5"), own("bia", "k1", "c6")});

  auto sources = lock_connections(store, "ana", "k1");
  ASSERT_TRUE(sources.has_value());
  // The labels show the three cases: a generic connection with a local URL, a generic one without,
  // and a GithubEvents one, which is named after its repository.
  const std::vector<TriggerSource> expected{
      {.id = "c1", .label = "Direct webhook", .kind = ConnectionKind::Generic, .active = true},
      {.id = "c2", .label = "Signed webhook", .kind = ConnectionKind::Generic, .active = false},
      {.id = "c3", .label = "octo/tarn", .kind = ConnectionKind::GithubEvents, .active = true}};
  EXPECT_EQ(*sources, expected);
  // Having no owner key gives an empty list and not a refusal, which is why the result can be
  // dereferenced directly.
  EXPECT_TRUE(lock_connections(store, "ana", std::nullopt)->empty());
}

}  // namespace
}  // namespace tarn::bots::bot_connections
