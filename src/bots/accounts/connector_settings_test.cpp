/*
 * Runs the settings functions against real files in a temporary folder. The tests check what is
 * returned and also what is on disk afterwards: mode, exact bytes, links and leftover files. They
 * cover refused files, parallel writers, the replacing and revoking of grants, the cap per bot and
 * account, and the choice of the grant for a comment.
 */
#include "bots/accounts/connector_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bots/accounts/catalog_state.hpp"
#include "core/json_record.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::bot_catalog {
namespace {
namespace fs = std::filesystem;

// Uppercase digits and dashes fail, which pins the exact form new_catalog_id writes.
bool is_catalog_id(const std::string& id) {
  return id.size() == 32 && std::ranges::all_of(id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Secret broker_secret(std::string token = "session") {
  return GithubOfficialSecret{.origin = "https://broker.test/api/github/", .token = std::move(token)};
}

// Without a generation the grant holds no broker scope, so removing it later adds nothing to the
// scopes answered. can_comment keeps its default, and the comment grant test relies on that
// allowing comments.
ScopedRepository repository(std::uint64_t installation, std::uint64_t id, std::string label,
                            std::optional<std::string> generation = std::nullopt) {
  ScopedRepository out{.installation = installation, .repository = id, .label = std::move(label)};
  if (generation) out.official = OfficialScope{.origin = "https://broker.test/", .generation = *generation, .token = "t"};
  return out;
}

class ConnectorSettings : public ::testing::Test {
 protected:
  // Declared before state, which is built from it; members are initialised in the order of
  // declaration.
  fs::path root = test_support::make_temp_dir("catalog");
  CatalogState state{root};

  // Uses EXPECT because ASSERT needs a function returning void. On failure it answers an empty id,
  // and the caller's own checks then fail.
  std::string github_account() {
    EXPECT_TRUE(add_account(state, "octo", CatalogProvider::Github, broker_secret()).has_value());
    auto saved = load_connector_settings(state);
    return saved && !saved->accounts.empty() ? saved->accounts.front().id : std::string();
  }
};

TEST_F(ConnectorSettings, MissingFileIsEmptyAndSavesArePrivateCompactAndWhole) {
  auto empty = load_connector_settings(state);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, Saved{});

  const std::string id = github_account();
  struct stat status {};
  ASSERT_EQ(::stat(state.settings_path.c_str(), &status), 0);
  // Masks off the file type bits; the owner may read and write, and nobody else has access.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  auto saved = load_connector_settings(state);
  ASSERT_TRUE(saved.has_value());
  ASSERT_EQ(saved->accounts.size(), 1u);
  EXPECT_TRUE(is_catalog_id(id)) << id;
  EXPECT_TRUE(is_catalog_id(saved->accounts[0].version));
  // The version is drawn separately, not copied from the id.
  EXPECT_NE(saved->accounts[0].version, id);
  // Writing the loaded document again must give the same bytes, so nothing is lost or added on the
  // way through the file.
  EXPECT_EQ(test_support::read_file(state.settings_path), tarn_core::json::to_json(*saved));
  EXPECT_TRUE(test_support::read_file(state.settings_path).starts_with(R"({"accounts":[{"id":")"));

  const std::string before = test_support::read_file(state.settings_path);
  // A different label and token do not help: the provider already has an account.
  auto second = add_account(state, "other", CatalogProvider::Github, broker_secret("x"));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), kAccountExists);
  // The refusal comes before the save, so the file keeps its exact bytes.
  EXPECT_EQ(test_support::read_file(state.settings_path), before);
  // Only the settings file is left in the folder: no temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

TEST_F(ConnectorSettings, FilesOfTheWrongKindAreRefusedAndLeftAlone) {
  github_account();
  const std::string good = test_support::read_file(state.settings_path);
  // Tries both a plain load and a change, since a change must fail at its own load and not replace
  // a file it could not read. An ASSERT in here leaves the lambda, not the test.
  auto refused_everywhere = [&](const char* what) {
    auto loaded = load_connector_settings(state);
    ASSERT_FALSE(loaded.has_value()) << what;
    EXPECT_EQ(loaded.error(), kSettingsError) << what;
    // Linear has no account yet, so the refusal must come from the file and cannot be the one for
    // an existing account.
    auto changed = add_account(state, "l", CatalogProvider::Linear, broker_secret());
    ASSERT_FALSE(changed.has_value()) << what;
    EXPECT_EQ(changed.error(), kSettingsError) << what;
  };

  // The link leads to a perfectly valid document, so it is refused for being a link and not for
  // its content.
  fs::rename(state.settings_path, root / "elsewhere.json");
  fs::create_symlink(root / "elsewhere.json", state.settings_path);
  refused_everywhere("planted link");
  EXPECT_EQ(test_support::read_file(root / "elsewhere.json"), good) << "the link's file is not written";
  fs::remove(state.settings_path);
  fs::rename(root / "elsewhere.json", state.settings_path);

  // A hard link gives the same file a second name through which it could be read or changed; the
  // link count tells it apart.
  fs::create_hard_link(state.settings_path, root / "second-link.json");
  refused_everywhere("second hard link");
  fs::remove(root / "second-link.json");

  fs::permissions(state.settings_path, static_cast<fs::perms>(0640));
  refused_everywhere("group may read");
  fs::permissions(state.settings_path, static_cast<fs::perms>(0600));

  // Shows that undoing the three changes above makes the file readable again, so the refusals
  // below come from the new content.
  ASSERT_TRUE(load_connector_settings(state).has_value());
  std::string big = good;
  // Reopens the object so that one more field can be added. The result is still well-formed JSON,
  // which leaves its size as the reason for the refusal.
  big.pop_back();  // the closing brace
  big += R"(,"padding":")" + std::string(kSettingsLimit, 'x') + "\"}";
  test_support::write_file(state.settings_path, big);
  // Set again after the write, so that the mode cannot be what causes the refusal.
  fs::permissions(state.settings_path, static_cast<fs::perms>(0600));
  refused_everywhere("over the limit");

  // A valid document followed by more text must not be accepted for its first part.
  test_support::write_file(state.settings_path, "{\"accounts\":[]} trailing");
  fs::permissions(state.settings_path, static_cast<fs::perms>(0600));
  refused_everywhere("text after the document");
}

TEST_F(ConnectorSettings, ASaveReplacesALinkPlantedAfterTheLoad) {
  github_account();
  // Loaded before the link is made, because a load would refuse the link; this plays a link
  // appearing between the load and the save.
  auto saved = load_connector_settings(state);
  ASSERT_TRUE(saved.has_value());
  test_support::write_file(root / "victim", "untouched");
  fs::remove(state.settings_path);
  fs::create_symlink(root / "victim", state.settings_path);
  {
    // save_connector_settings does not lock by itself; its caller must hold the lock.
    std::lock_guard lock(state.file_lock);
    ASSERT_TRUE(save_connector_settings(state, *saved).has_value());
  }
  EXPECT_EQ(test_support::read_file(root / "victim"), "untouched");
  EXPECT_FALSE(fs::is_symlink(state.settings_path));
  // A failed load falls back to the empty document, which differs from saved with its one account,
  // so it fails the test too.
  EXPECT_EQ(load_connector_settings(state).value_or(Saved{}), *saved);
}

TEST_F(ConnectorSettings, ConcurrentChangesAreNeverLost) {
  const std::string account = github_account();
  constexpr int kWriters = 4, kEach = 8;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        // The owners run from owner-0-0 to owner-3-7, all different, so no grant replaces another
        // and the cap, counted per owner, is not reached.
        auto done = assign_account(state, account, std::nullopt, "owner-" + std::to_string(w) + "-" + std::to_string(i));
        EXPECT_TRUE(done.has_value());
      }
    });
  }
  // The threads use locals of this test by reference and must end before the file is read.
  for (auto& writer : writers) writer.join();
  auto saved = load_connector_settings(state);
  ASSERT_TRUE(saved.has_value());
  // 4 writers with 8 grants make 32; a single overwritten change would leave fewer.
  EXPECT_EQ(saved->assignments.size(), static_cast<std::size_t>(kWriters * kEach));
}

TEST_F(ConnectorSettings, GrantsReplaceRevokeAndKeepTheirWebhookGeneration) {
  const std::string account = github_account();
  auto unknown = assign_account(state, "nope", std::nullopt, "bot");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), kConnectionChanged);

  auto first = repository(1, 10, "o/a", "g1");
  // Set on the first grant alone. Its later appearance on the new one proves that assign_account
  // carried it over.
  first.webhook_generation = "w1";
  ASSERT_TRUE(assign_account(state, account, first, "bot").has_value());
  ASSERT_TRUE(assign_account(state, account, repository(1, 11, "o/b"), "bot").has_value());
  // The same repository again: the old grant's scope comes back, its webhook generation stays.
  auto again = assign_account(state, account, repository(1, 10, "o/a", "g2"), "bot");
  ASSERT_TRUE(again.has_value());
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ(again->front().generation, "g1");
  auto saved = load_connector_settings(state);
  ASSERT_TRUE(saved.has_value());
  ASSERT_EQ(saved->assignments.size(), 2u);
  // The replaced grant was taken out and added at the end, so o/b is now at index 0 and o/a at
  // index 1.
  EXPECT_EQ(saved->assignments[1].repository->official->generation, "g2");
  EXPECT_EQ(saved->assignments[1].repository->webhook_generation, "w1");

  // A grant of the whole account replaces the bot's grants on it, nobody else's.
  ASSERT_TRUE(assign_account(state, account, repository(1, 10, "o/a"), "other").has_value());
  auto whole = assign_account(state, account, std::nullopt, "bot");
  ASSERT_TRUE(whole.has_value());
  // Two grants of the bot go, but o/b was made without a scope, so one scope comes back.
  EXPECT_EQ(whole->size(), 1u);
  saved = load_connector_settings(state);
  ASSERT_EQ(saved->assignments.size(), 2u);
  // The other bot's grant of the same repository survives and moves to the front as the two before
  // it go.
  EXPECT_EQ(saved->assignments[0].owner, "other");
  EXPECT_FALSE(saved->assignments[1].repository.has_value());

  auto revoked = revoke_grants(state, "other", account, RepositoryPair{1, 10});
  ASSERT_TRUE(revoked.has_value());
  // Empty although a grant was removed, because that grant held no scope; the count below shows it
  // is gone.
  EXPECT_TRUE(revoked->empty());
  saved = load_connector_settings(state);
  ASSERT_EQ(saved->assignments.size(), 1u);

  auto removed = remove_account(state, account);
  ASSERT_TRUE(removed.has_value());
  ASSERT_TRUE(removed->has_value());
  EXPECT_EQ((*removed)->label, "octo");
  saved = load_connector_settings(state);
  // The bot's grant of the whole account went with the account, and empty lists are still written
  // out.
  EXPECT_EQ(test_support::read_file(state.settings_path), R"({"accounts":[],"assignments":[]})");
}

TEST_F(ConnectorSettings, ABotHoldsAtMostThirtyTwoGrantsOfOneAccount) {
  const std::string account = github_account();
  for (std::uint64_t id = 1; id <= 32; ++id) {
    // Reaches the cap exactly; the 32nd grant sees 31 held and must still succeed.
    ASSERT_TRUE(assign_account(state, account, repository(1, id, "o/r" + std::to_string(id)), "bot").has_value());
  }
  const std::string before = test_support::read_file(state.settings_path);
  auto refused = assign_account(state, account, repository(1, 99, "o/x"), "bot");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kTooManyRepositories);
  // The refusal comes after the old grants were looked through in memory, so this checks that none
  // of that reached the file.
  EXPECT_EQ(test_support::read_file(state.settings_path), before);
  // Granting one of them again replaces it, so it still fits.
  EXPECT_TRUE(assign_account(state, account, repository(1, 5, "o/r5"), "bot").has_value());
}

TEST_F(ConnectorSettings, CommentGrantNeedsRightsGenerationAndOneMatch) {
  const std::string account = github_account();
  ASSERT_TRUE(assign_account(state, account, repository(1, 10, "Octo/App", "g1"), "bot").has_value());
  auto read_only = repository(1, 11, "octo/ro", "g1");
  read_only.can_comment = false;
  ASSERT_TRUE(assign_account(state, account, read_only, "bot").has_value());

  // The label is stored as "Octo/App" and asked for in lowercase, so this also proves that letter
  // case is ignored.
  auto found = find_comment_grant(state, "bot", CatalogProvider::Github, "octo/app", "g1");
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(found->repository->repository, 10u);
  struct Case {
    const char* owner;
    CatalogProvider provider;
    const char* label;
    const char* generation;
  };
  // In turn the generation, the provider, the right to comment and the case of the owner are
  // wrong, with the rest fitting, so that a check left out would show.
  for (const Case& c : {Case{"bot", CatalogProvider::Github, "octo/app", "g2"},
                        Case{"bot", CatalogProvider::Linear, "octo/app", "g1"},
                        Case{"bot", CatalogProvider::Github, "octo/ro", "g1"},
                        Case{"Bot", CatalogProvider::Github, "octo/app", "g1"}}) {
    auto refused = find_comment_grant(state, c.owner, c.provider, c.label, c.generation);
    ASSERT_FALSE(refused.has_value()) << c.owner << c.label << c.generation;
    EXPECT_EQ(refused.error(), kNotGranted);
  }
  // Another installation and repository id under the same label, in other letter case, and the
  // same generation: both grants now fit.
  ASSERT_TRUE(assign_account(state, account, repository(2, 12, "octo/app", "g1"), "bot").has_value());
  auto two = find_comment_grant(state, "bot", CatalogProvider::Github, "octo/app", "g1");
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error(), kAmbiguousRepository);
}

}  // namespace
}  // namespace tarn::bots::bot_catalog
