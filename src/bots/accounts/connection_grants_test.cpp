/*
 * Checks the grant rules against real files in a temporary folder: selection texts, owner keys,
 * the resolvers, secret replacement and the connector list. The fixture makes bots and accounts,
 * and the tests join them by assigning an account to a bot's owner key, then ask the resolvers and
 * compare the exact error text. Several tests build one state step by step, so the order of their
 * lines matters.
 */
#include "bots/accounts/connection_grants.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <thread>
#include <variant>
#include <vector>
#include <string>

#include "bots/accounts/connector_list.hpp"
#include "bots/accounts/owner_key.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots {
namespace {
namespace fs = std::filesystem;
using bot_catalog::CatalogState;

TEST(RepositorySelection, AcceptsOnlyCanonicalPositiveNumbers) {
  auto good = bot_catalog::parse_repository_selection("12:34");
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(*good, (bot_catalog::RepositoryPair{12, 34}));
  // The largest unsigned 64-bit number still passes; the list below holds the number one above it,
  // which must not wrap round to zero or be cut down.
  auto widest = bot_catalog::parse_repository_selection("18446744073709551615:1");
  ASSERT_TRUE(widest.has_value());
  EXPECT_EQ(widest->first, 18446744073709551615u);
  EXPECT_EQ(bot_catalog::repository_selection(12, 34), "12:34");
  // Covers signs, leading zeros, zero itself, empty halves, a third part, spaces on either side
  // and a hexadecimal form, which stops being a number at the "x".
  for (const char* bad : {"012:34", "+12:34", "0:34", "12:", ":34", "12", "12:34:56", "-1:2", "1 :2", "1:2 ",
                          "18446744073709551616:1", "1:0x2", ""}) {
    auto refused = bot_catalog::parse_repository_selection(bad);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error(), bot_catalog::kChooseRepository) << bad;
  }
}

// Gives each test its own folder and settings, so keys and grants do not leak from one test to
// another.
class ConnectionGrants : public ::testing::Test {
 protected:
  // Must stay declared before the state, which is built from this path; members are initialized in
  // the order of declaration.
  fs::path root = test_support::make_temp_dir("grants");
  CatalogState state{root};

  // Makes the folder and its record but no owner key, so a test decides when the bot gets one.
  void make_bot(const std::string& id) {
    fs::create_directories(root / id);
    test_support::write_file(root / id / "bot.json", "{}");
  }
  // Makes the key at the first call and returns the same one later. A failure is recorded and
  // gives an empty string, so the helper never opens an empty result.
  std::string owner_of(const std::string& bot) {
    auto key = broker_client::verify_bot_identity(state, bot, true);
    EXPECT_TRUE(key.has_value() && key->has_value());
    return key && *key ? **key : std::string();
  }
  std::string add(CatalogProvider provider, Secret secret) {
    EXPECT_TRUE(bot_catalog::add_account(state, "acct", provider, std::move(secret)).has_value());
    // Takes the last account as the one just added, which holds as long as new accounts are
    // appended.
    return bot_catalog::load_connector_settings(state)->accounts.back().id;
  }
  std::string broker_account() {
    return add(CatalogProvider::Github, GithubOfficialSecret{.origin = "https://broker.test/", .token = "s"});
  }
  // The official scope and the right to comment are set separately, so tests can build every mix
  // of the two. The label follows from the repository number: 34 gives "o/r34".
  static ScopedRepository repo(std::uint64_t installation, std::uint64_t id, bool official, bool comment = true) {
    ScopedRepository out{.installation = installation, .repository = id, .label = "o/r" + std::to_string(id)};
    out.can_comment = comment;
    if (official) out.official = OfficialScope{.origin = "https://broker.test/", .generation = "g", .token = "t"};
    return out;
  }
};

TEST_F(ConnectionGrants, OwnerKeyIsMadeOnlyOnRequestAndReadStrictly) {
  auto gone = broker_client::verify_bot_identity(state, "ghost", false);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), broker_client::kBotGone);

  make_bot("ana");
  // An existing bot without a key is a success with none inside, unlike the unknown bot above,
  // which is an error.
  auto none = broker_client::verify_bot_identity(state, "ana", false);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(fs::exists(root / "ana" / bot_catalog::kOwnerMarker)) << "a check never makes a key";

  const std::string key = owner_of("ana");
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
  EXPECT_EQ(owner_of("ana"), key) << "made once, then kept";
  struct stat status {};
  ASSERT_EQ(::stat((root / "ana" / bot_catalog::kOwnerMarker).c_str(), &status), 0);
  // The mask leaves only the permission bits: the owner may read and write, nobody else anything.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  const fs::path marker = root / "ana" / bot_catalog::kOwnerMarker;
  const std::string upper(32, 'A');
  test_support::write_file(marker, upper);
  auto either_case = broker_client::verify_bot_identity(state, "ana", false);
  ASSERT_TRUE(either_case.has_value());
  // Capital digits are accepted and come back unchanged, so the key is compared later exactly as
  // stored.
  EXPECT_EQ(either_case->value_or(""), upper);
  // One character too few, one too many, and the right length with a last character that is not
  // hexadecimal.
  for (const std::string& bad : {std::string(31, 'a'), std::string(33, 'a'), std::string(31, 'a') + "g"}) {
    test_support::write_file(marker, bad);
    auto refused = broker_client::verify_bot_identity(state, "ana", false);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error(), broker_client::kIdentityUnverified);
  }
  // The marker is removed first because a link cannot be created over an existing path. The link's
  // target holds a valid key, so the refusal can come only from the link itself.
  fs::remove(marker);
  test_support::write_file(root / "key-elsewhere", key);
  fs::create_symlink(root / "key-elsewhere", marker);
  auto linked = broker_client::verify_bot_identity(state, "ana", true);
  ASSERT_FALSE(linked.has_value()) << "a linked marker is not followed";
  EXPECT_EQ(linked.error(), broker_client::kIdentityUnverified);
}

// Six threads ask for the key of a bot that has none, so they compete to create it; all must
// return the key that ends up in the file.
TEST_F(ConnectionGrants, ConcurrentFirstUsesAgreeOnOneOwnerKey) {
  make_bot("ana");
  // Sized before the threads start: each writes its own element and the vector never moves.
  std::vector<std::string> keys(6);
  std::vector<std::thread> makers;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The index is captured by value, since the loop changes it while the threads run.
    makers.emplace_back([&, i] { keys[i] = bot_catalog::ensure_owner_key(root / "ana").value_or(""); });
  }
  for (auto& maker : makers) maker.join();
  for (const std::string& key : keys) EXPECT_EQ(key, keys.front());
  // Ties the returned keys to the disk: agreeing among themselves would not be enough if a later
  // writer had replaced the file. The file holds the key and nothing more.
  EXPECT_EQ(test_support::read_file(root / "ana" / bot_catalog::kOwnerMarker), keys.front());
}

// Shows why grants hang on the owner key and not on the bot id: the id comes back, the key does
// not.
TEST_F(ConnectionGrants, ABotMadeAgainUnderItsIdHoldsNoOldGrant) {
  make_bot("ana");
  const std::string account = broker_account();
  ASSERT_TRUE(bot_catalog::assign_account(state, account, repo(1, 2, true), owner_of("ana")).has_value());
  ASSERT_TRUE(bot_catalog::resolve_official_grant(state, "ana", "1:2", true).has_value());

  // Deletes the key together with the folder, while the grant stays in the settings under the old
  // key.
  fs::remove_all(root / "ana");
  make_bot("ana");
  // Fails before any grant is looked at, because the new bot has no key yet.
  auto unkeyed = bot_catalog::resolve_official_grant(state, "ana", "1:2", false);
  ASSERT_FALSE(unkeyed.has_value());
  EXPECT_EQ(unkeyed.error(), bot_catalog::kNotGranted);
  owner_of("ana");  // the catalogue acts for the new bot
  // Now a key exists, but it differs from the old one, so the same error comes from the search for
  // a matching grant.
  auto rekeyed = bot_catalog::resolve_official_grant(state, "ana", "1:2", false);
  ASSERT_FALSE(rekeyed.has_value());
  EXPECT_EQ(rekeyed.error(), bot_catalog::kNotGranted);
}

// One owner holds two GitHub grants on repository 34, through installations 12 and 13, and one
// Linear grant without a repository; each query below picks a different part of these.
TEST_F(ConnectionGrants, ResolversCountOnlyMatchesOfLiveAccountsOfTheProvider) {
  make_bot("ana");
  const std::string owner = owner_of("ana");
  const std::string github = broker_account();
  const std::string linear = add(CatalogProvider::Linear, OfficialMcpSecret{});
  ASSERT_TRUE(bot_catalog::assign_account(state, github, repo(12, 34, true), owner).has_value());
  ASSERT_TRUE(bot_catalog::assign_account(state, github, repo(13, 34, false), owner).has_value());
  ASSERT_TRUE(bot_catalog::assign_account(state, linear, std::nullopt, owner).has_value());

  auto exact = broker_client::resolve_granted_repository(state, owner, CatalogProvider::Github, "12:34");
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->repository->installation, 12u);
  // Without a selection both GitHub grants fit, so the answer is an error and not the first of
  // them. The Linear grant is not counted.
  auto any = broker_client::resolve_granted_repository(state, owner, CatalogProvider::Github, std::nullopt);
  ASSERT_FALSE(any.has_value());
  EXPECT_EQ(any.error(), bot_catalog::kAmbiguousRepository);
  auto by_id = bot_catalog::resolve_granted_repository_by_id(state, owner, 34);
  ASSERT_FALSE(by_id.has_value()) << "two installations of one repository";
  EXPECT_EQ(by_id.error(), bot_catalog::kAmbiguousRepository);
  // The same open query succeeds here because the owner has just one Linear grant.
  auto mcp = broker_client::resolve_granted_repository(state, owner, CatalogProvider::Linear, std::nullopt);
  ASSERT_TRUE(mcp.has_value());
  EXPECT_EQ(mcp->account_id, linear);
  auto sentry = broker_client::resolve_granted_repository(state, owner, CatalogProvider::Sentry, std::nullopt);
  ASSERT_FALSE(sentry.has_value());
  EXPECT_EQ(sentry.error(), bot_catalog::kNotGranted);

  // A malformed selection is refused before the file is read.
  fs::permissions(state.settings_path, static_cast<fs::perms>(0644));
  // The selection's own error must come back even though the settings file now has loosened
  // permissions, which shows that parsing comes first.
  auto malformed = broker_client::resolve_granted_repository(state, owner, CatalogProvider::Github, "012:34");
  ASSERT_FALSE(malformed.has_value());
  EXPECT_EQ(malformed.error(), bot_catalog::kChooseRepository);
  // Put back before the steps below, which need the settings again.
  fs::permissions(state.settings_path, static_cast<fs::perms>(0600));

  ASSERT_TRUE(bot_catalog::remove_account(state, linear).has_value());
  // With its account removed, the Linear grant that resolved above is no longer found.
  auto orphan = broker_client::resolve_granted_repository(state, owner, CatalogProvider::Linear, std::nullopt);
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error(), bot_catalog::kNotGranted);

  // Grant 13:34 has no official scope and still resolves, since the webhook path does not ask for
  // one. The full selection also settles the choice that the number 34 alone left open.
  auto webhook = bot_catalog::resolve_webhook_grant(state, owner, "13:34");
  ASSERT_TRUE(webhook.has_value());
  EXPECT_EQ(webhook->selection, "13:34");
  EXPECT_EQ(webhook->repository, 34u);
  EXPECT_EQ(webhook->account_id, github);
}

// The three repositories differ in rights: 10 is official but read-only, 11 may comment but is not
// official, 12 is neither.
TEST_F(ConnectionGrants, OfficialAndPublishingGrantsCheckRightsAndScope) {
  make_bot("ana");
  const std::string owner = owner_of("ana");
  const std::string github = broker_account();
  ASSERT_TRUE(bot_catalog::assign_account(state, github, repo(1, 10, true, false), owner).has_value());
  ASSERT_TRUE(bot_catalog::assign_account(state, github, repo(1, 11, false, true), owner).has_value());
  ASSERT_TRUE(bot_catalog::assign_account(state, github, repo(1, 12, false, false), owner).has_value());

  struct Case {
    const char* selection;
    bool comment;
    std::string_view error;
  };
  // The row for 1:12 fixes the order of the checks: it fails on both counts and must report
  // read-only. The row for 1:99 has no grant at all.
  for (const Case& c : {Case{"1:10", true, bot_catalog::kReadOnly}, Case{"1:11", false, bot_catalog::kOfficialFirst},
                        Case{"1:12", true, bot_catalog::kReadOnly}, Case{"1:99", false, bot_catalog::kNotGranted}}) {
    auto refused = bot_catalog::resolve_official_grant(state, "ana", c.selection, c.comment);
    ASSERT_FALSE(refused.has_value()) << c.selection;
    EXPECT_EQ(refused.error(), c.error) << c.selection;
  }
  // The grant refused above for commenting is enough for reading.
  auto reading = bot_catalog::resolve_official_grant(state, "ana", "1:10", false);
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(reading->generation, "g");
  EXPECT_EQ(reading->token, "t");

  auto read_only = bot_catalog::resolve_publishing_grant(state, "ana", 10);
  ASSERT_FALSE(read_only.has_value());
  EXPECT_EQ(read_only.error(), bot_catalog::kReadOnly);
  // Without an official scope publishing succeeds with none, for 12 as well, although that one is
  // read-only.
  for (std::uint64_t id : {11u, 12u}) {
    auto unscoped = bot_catalog::resolve_publishing_grant(state, "ana", id);
    ASSERT_TRUE(unscoped.has_value()) << id;
    EXPECT_FALSE(unscoped->has_value()) << id;
  }
}

// Follows one account through a replacement: read the version, replace, then try again with the
// version that has been used up.
TEST_F(ConnectionGrants, SecretReplacementNeedsTheVersionItWasGiven) {
  const std::string id = broker_account();
  auto before = catalog_github::check_connection_revision(state, id);
  ASSERT_TRUE(before.has_value());
  // This is another kind of secret than the one the account was made with; the replacement takes
  // it whole and does not compare kinds.
  const Secret fresh = GithubSecret{.client_id = "Iv1", .access_token = "new"};
  ASSERT_TRUE(bot_catalog::replace_account_secret(state, id, before->version, fresh).has_value());
  auto after = catalog_github::check_connection_revision(state, id);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->secret, fresh);
  EXPECT_NE(after->version, before->version);
  EXPECT_EQ(after->version.size(), 32u);
  // Each attempt reloads the settings and finds the id under a newer version, so the retries
  // cannot help and the last error is returned.
  auto stale = bot_catalog::replace_account_secret(state, id, before->version, fresh);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error(), bot_catalog::kConnectionChanged);
  auto missing = catalog_github::check_connection_revision(state, "gone");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), bot_catalog::kConnectionChanged);

  EXPECT_FALSE(catalog_github::reconnect_needed_error(std::string(catalog_github::kReconnectNeeded)).has_value());
  EXPECT_EQ(catalog_github::reconnect_needed_error("Other.").value_or(""), "Other.");
}

TEST(TokenSecret, ExpiriesAreNowPlusLifetimesHeldAtTheLimit) {
  tarn_github::catalog_github_tokens::TokenResponse answer;
  answer.access_token = "ghu_x";
  answer.refresh_token = "ghr_y";
  answer.expires_in = 28800;
  // The largest unsigned value: it is first capped at the signed limit, and adding 1000 must then
  // stay there and not overflow.
  answer.refresh_token_expires_in = 18446744073709551615u;
  const Secret made = bot_catalog::secret_from_token_response("Iv1.abc", answer, 1000);
  const auto* github = std::get_if<GithubSecret>(&made);
  ASSERT_NE(github, nullptr);
  EXPECT_EQ(github->client_id, "Iv1.abc");
  EXPECT_EQ(github->access_token, "ghu_x");
  EXPECT_EQ(github->refresh_token.value_or(""), "ghr_y");
  // 1000 plus 28800. A missing expiry would show up as 0 and fail.
  EXPECT_EQ(github->expires_at.value_or(0), 29800);
  EXPECT_EQ(github->refresh_expires_at.value_or(0), std::numeric_limits<std::int64_t>::max());
  answer.expires_in.reset();
  answer.refresh_token_expires_in.reset();
  const Secret lasting = bot_catalog::secret_from_token_response("Iv1.abc", answer, 1000);
  // No lifetime in the answer means no expiry at all, not one that equals now.
  EXPECT_FALSE(std::get<GithubSecret>(lasting).expires_at.has_value());
  EXPECT_FALSE(std::get<GithubSecret>(lasting).refresh_expires_at.has_value());
}

TEST_F(ConnectionGrants, ConnectorListShowsOnlyTheBotsGrantsSorted) {
  make_bot("ana");
  make_bot("bob");
  test_support::write_file(root / "ana" / "bot.json", R"({"name":"Ana"})");
  test_support::write_file(root / "bob" / "bot.json", R"({"name":"Bob"})");
  // For the list, a bot without an owner key is an ordinary case with no connections, whereas the
  // official resolver reports an error.
  auto unkeyed = bot_catalog::connector_grant_for_bot(state, "ana");
  ASSERT_TRUE(unkeyed.has_value());
  EXPECT_EQ(*unkeyed, R"({"connections":[]})");

  const std::string owner = owner_of("ana");
  const std::string github = broker_account();
  const std::string sentry = add(CatalogProvider::Sentry, OfficialMcpSecret{});
  // Assigned before the other repository although its label sorts later, so the expected text
  // proves sorting and not the order of adding.
  ScopedRepository zed = repo(2, 9, true);
  zed.label = "o/zed";
  ScopedRepository alpha = repo(1, 7, false);
  alpha.label = "o/alpha";
  ASSERT_TRUE(bot_catalog::assign_account(state, github, zed, owner).has_value());
  ASSERT_TRUE(bot_catalog::assign_account(state, github, alpha, owner).has_value());
  ASSERT_TRUE(bot_catalog::assign_account(state, sentry, std::nullopt, owner_of("bob")).has_value());

  auto list = bot_catalog::connector_grant_for_bot(state, "ana");
  ASSERT_TRUE(list.has_value()) << list.error();
  // Both grants share one GitHub entry. The first repository shows canComment as false although
  // its record allows comments, because it has no official scope; the second has both.
  EXPECT_EQ(*list,
            R"({"connections":[{"provider":"github","server":null,"repository":"o/alpha","repositories":[)"
            R"({"id":"1:7","label":"o/alpha","canComment":false},{"id":"2:9","label":"o/zed","canComment":true}],)"
            R"("commentReviews":true,"operations":[["summarize_repository","Read open pull requests, checks and )"
            R"(recent CI runs. Empty arguments."]],"readOnly":true}]})");
  // Only the Sentry grant belongs to this bot. Its entry names a server and has an empty
  // repository list, where the GitHub entry had a null server.
  auto bobs = bot_catalog::connector_grant_for_bot(state, "bob");
  ASSERT_TRUE(bobs.has_value());
  EXPECT_NE(bobs->find(R"("provider":"sentry","server":"sentry","repository":null,"repositories":[])"),
            std::string::npos)
      << *bobs;

  // With no bot given, accounts are listed without the view of a single bot: nothing is marked as
  // assigned and no grants are shown.
  auto all = bot_catalog::catalog_accounts(state, std::nullopt);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_TRUE((*all)[0].officialGithub);
  EXPECT_FALSE((*all)[0].assigned);
  EXPECT_TRUE((*all)[0].grants.empty());
  // The name comes from the bot's record and appears once, though this bot holds two grants on the
  // account.
  EXPECT_EQ((*all)[0].usedBy, std::vector<std::string>{"Ana"});
  EXPECT_EQ((*all)[1].usedBy, std::vector<std::string>{"Bob"});
}

}  // namespace
}  // namespace tarn::bots
