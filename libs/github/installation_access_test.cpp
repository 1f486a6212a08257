/*
 * Runs the installation and token code against a fake GitHub that answers by request key and
 * records what it was asked. Most tests load answers, call one function with a new budget, and
 * compare the result or the exact error. Several also count or list the recorded requests, which
 * shows that a refusal came before the next request and not after it. InstallationAccess gives the
 * client a manual clock, whereas Minting uses real time because of the signed App token.
 */
#include "github/installation_access.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bots/accounts/github_transport.hpp"
#include "core/json.hpp"
#include "github/app_credentials.hpp"
#include "github/publication_credential.hpp"
#include "github/app_key_test_support.hpp"
#include "github/test_clock_for_tests.hpp"
#include "support/github_fake.hpp"
#include "support/must.hpp"

namespace installation_access_tests {

using namespace tarn_github::catalog_github;
namespace json = tarn_core::json;
using tarn_github::GitHubRepository;

// The prefixes are those GitHub gives to user tokens and to installation tokens. They matter here:
// verify_publication_scope refuses the first kind.
const std::string kUserToken = "ghu_" + std::string(36, 'u');
const std::string kInstallationToken = "ghs_" + std::string(36, 's');

// Wraps a body in the form in which the fake takes its answers, a status next to the body.
json::Value ok(json::Value body) { return json::Object{{"status", 200}, {"body", std::move(body)}}; }

json::Object read_all() {
  return {{"metadata", "read"}, {"actions", "read"}, {"checks", "read"}, {"pull_requests", "read"}};
}

// Qualifies as it stands: all four permissions at read, and a null suspension. Tests pass other
// permissions to get an unfit one.
json::Value installation(std::uint64_t id, json::Object permissions = read_all()) {
  return json::Object{{"id", id}, {"permissions", std::move(permissions)}, {"suspended_at", nullptr}};
}

// The total is given apart from the list, so a test can announce a number that the entries do not
// bear out.
json::Value installation_page(std::uint64_t total, json::Array installations) {
  return ok(json::Object{{"total_count", total}, {"installations", std::move(installations)}});
}

// `count` installations numbered from `first`.
json::Array installations(std::uint64_t first, std::uint64_t count) {
  json::Array list;
  for (std::uint64_t i = 0; i < count; ++i) list.push_back(installation(first + i));
  return list;
}

json::Value repo(std::uint64_t id, std::string full_name, bool is_private = false) {
  return json::Object{{"id", id}, {"full_name", std::move(full_name)}, {"private", is_private}};
}

// `count` repositories "o/r{id}" with ids from `first`.
json::Value repo_page(std::uint64_t total, std::uint64_t first, std::uint64_t count) {
  json::Array list;
  // The id is repeated in the name, so a found repository shows which entry it came from: id 1120
  // is "o/r1120".
  for (std::uint64_t i = 0; i < count; ++i) list.push_back(repo(first + i, "o/r" + std::to_string(first + i)));
  return ok(json::Object{{"total_count", total}, {"repositories", std::move(list)}});
}

// Must match the request path character by character, including the order of the query. The 50 is
// written out here, so changing the page size in the code makes these tests fail.
std::string installations_key(int page) { return "/user/installations?per_page=50&page=" + std::to_string(page); }
std::string repos_key(std::uint64_t installation, int page) {
  return "/user/installations/" + std::to_string(installation) + "/repositories?per_page=50&page=" +
         std::to_string(page);
}

// The errors are compared as whole values, so a refusal for the wrong reason fails a test just as
// an acceptance would.
const CatalogGitHubError kUnexpected = CatalogGitHubError::message(texts::kUnexpected);
const CatalogGitHubError kTooManyRepositories = CatalogGitHubError::message(texts::kTooManyRepositories);
const CatalogGitHubError kPermissions = CatalogGitHubError::message(texts::kInstallationPermissions);
const CatalogGitHubError kScope = CatalogGitHubError::message(kScopeRefused);
const CatalogGitHubError kUnavailable = CatalogGitHubError::repository_unavailable();

// GoogleTest builds this fixture anew for each test, so the record of requests starts empty and
// counts need no offset.
class InstallationAccess : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on without a fake
  // to talk to.
  void SetUp() override { ASSERT_FALSE(fake_.origin().empty()); }

  GitHubRestClient client() const {
    // Both origins are the fake's, so a request sent to either one shows up in its record.
    return new_client(std::make_shared<tarn::bots::GitHubTransport>(), fake_.origin(), fake_.origin(),
                      manual_.clock());
  }
  // Made from the same manual clock as the client, so the time a test really takes does not use up
  // the budget.
  RequestBudget budget() const { return request_budget(manual_.clock()); }

  // "path?query" of every request so far, in order.
  std::vector<std::string> asked() const {
    std::vector<std::string> paths;
    for (const auto& request : fake_.requests()) {
      // The pointers are followed without a check, which relies on the fake recording a path and a
      // query string for each request.
      const auto& entry = *request.as_object();
      paths.push_back(*entry.find("path")->as_string() + "?" + *entry.find("query")->as_string());
    }
    return paths;
  }

  test_support::GitHubFake fake_;
  github_test::ManualClock manual_;
};

TEST_F(InstallationAccess, InstallationPagesMustAddUp) {
  // The accepted totals add up: 0, 50 + 10 and 50 + 50. The refused ones each break one rule: 40
  // entries cannot be the first page of 60, 51 exceed the page size, and 101 is over the limit
  // whatever is listed.
  const struct {
    const char* name;
    std::uint64_t total;
    std::uint64_t first_page;
    std::optional<std::uint64_t> second_page;
    std::optional<std::size_t> listed;  // none: refused with `error`
    CatalogGitHubError error;
  } cases[] = {
      {"none", 0, 0, std::nullopt, 0, {}},
      {"two pages", 60, 50, 10, 60, {}},
      {"a hundred", 100, 50, 50, 100, {}},
      {"short first page", 60, 40, std::nullopt, std::nullopt, kUnexpected},
      {"a page over fifty", 51, 51, std::nullopt, std::nullopt, kUnexpected},
      {"more than a hundred announced", 101, 3, std::nullopt, std::nullopt,
       CatalogGitHubError::message(texts::kTooManyInstallations)},
  };
  for (const auto& c : cases) {
    json::Object answers{{installations_key(1), installation_page(c.total, installations(1, c.first_page))}};
    // Numbered from 100 so that the second page shares no id with the first, which ends at 50.
    if (c.second_page) answers.set(installations_key(2), installation_page(c.total, installations(100, *c.second_page)));
    ASSERT_TRUE(fake_.answer(answers));
    auto spent = budget();
    auto listed = list_user_installations(client(), spent, kUserToken);
    if (c.listed) {
      ASSERT_TRUE(listed) << c.name << ": " << github_error_text(listed.error());
      EXPECT_EQ(listed->size(), *c.listed) << c.name;
    } else {
      ASSERT_FALSE(listed) << c.name;
      // The error is checked as well, because an announced 101 and a page that does not add up
      // must give different texts.
      EXPECT_EQ(listed.error(), c.error) << c.name << ": " << github_error_text(listed.error());
    }
  }
}

TEST(InstallationPermissions, OnlyReadAccessToTheFourQualifies) {
  // Starts from the four read permissions, then applies the extras, which may overwrite one of
  // them, and drops last.
  auto with = [](std::initializer_list<json::Object::Member> extra, const char* drop = nullptr) {
    tarn_github::catalog_github::Installation each{.id = 5, .permissions = {}, .suspended_at = std::nullopt};
    for (const auto& [name, access] : read_all()) each.permissions[name] = *access.as_string();
    for (const auto& [name, access] : extra) each.permissions[name] = *access.as_string();
    if (drop) each.permissions.erase(drop);
    return each;
  };
  EXPECT_TRUE(installation_permissions_ok(with({})));
  // Permissions beyond the four do no harm as long as they are at read or none.
  EXPECT_TRUE(installation_permissions_ok(with({{"contents", "read"}, {"issues", "none"}})));
  EXPECT_FALSE(installation_permissions_ok(with({{"contents", "write"}})));
  EXPECT_FALSE(installation_permissions_ok(with({{"administration", "admin"}})));
  // A required permission is not met by more than read: write disqualifies it like any other.
  EXPECT_FALSE(installation_permissions_ok(with({{"checks", "write"}})));
  // Missing altogether and present as "none" are two ways to lack access, and both must fail.
  EXPECT_FALSE(installation_permissions_ok(with({}, "checks")));
  EXPECT_FALSE(installation_permissions_ok(with({{"actions", "none"}})));
  auto suspended = with({});
  // Any value counts as suspended. The time itself is not looked at.
  suspended.suspended_at = "2026-01-01T00:00:00Z";
  EXPECT_FALSE(installation_permissions_ok(suspended));
  auto unnumbered = with({});
  unnumbered.id = 0;
  EXPECT_FALSE(installation_permissions_ok(unnumbered));
}

// The pages hold ids 1000 to 1049, 1050 to 1099 and 1100 to 1149, so 1120 lies in the middle of
// the third and the first two have to be read through.
TEST_F(InstallationAccess, AResolutionPagesUntilTheRepositoryAndNoFurther) {
  ASSERT_TRUE(fake_.answer({{installations_key(1), installation_page(1, json::Array{installation(7)})},
                            {repos_key(7, 1), repo_page(150, 1000, 50)},
                            {repos_key(7, 2), repo_page(150, 1050, 50)},
                            {repos_key(7, 3), repo_page(150, 1100, 50)}}));
  auto spent = budget();
  auto found = resolve_installation_repository(client(), spent, kUserToken, 7, 1120);
  ASSERT_TRUE(found) << github_error_text(found.error());
  EXPECT_EQ(*found, (GitHubRepository{.installation_id = 7, .id = 1120, .full_name = "o/r1120", .is_private = false}));
  // The full list is compared, so a repeated request or one out of order would fail too.
  EXPECT_EQ(asked(), (std::vector<std::string>{installations_key(1), repos_key(7, 1), repos_key(7, 2), repos_key(7, 3)}));
}

TEST_F(InstallationAccess, AResolutionStopsAtTenRepositoryPages) {
  json::Object answers{{installations_key(1), installation_page(1, json::Array{installation(7)})}};
  // Page n holds the ids from 50n to 50n + 49, which puts 560 on page 11. That page has an answer
  // ready, so only the limit can keep the repository from being found.
  for (int page = 1; page <= 11; ++page) answers.set(repos_key(7, page), repo_page(600, 50 * page, 50));
  ASSERT_TRUE(fake_.answer(answers));
  auto spent = budget();
  EXPECT_EQ(resolve_installation_repository(client(), spent, kUserToken, 7, 560).error(), kTooManyRepositories);
  EXPECT_EQ(asked().size(), 11u);  // page 11 is never asked for
}

TEST_F(InstallationAccess, AMalformedEntryFailsAResolutionOnlyBeforeTheMatch) {
  // The second of three entries has a name without a slash, with a sound entry on either side of
  // it.
  ASSERT_TRUE(fake_.answer(
      {{installations_key(1), installation_page(1, json::Array{installation(7)})},
       {repos_key(7, 1), ok(json::Object{{"total_count", 3},
                                         {"repositories", json::Array{repo(1, "o/one"), repo(2, "no-slash"),
                                                                      repo(3, "o/three")}}})}}));
  auto spent = budget();
  // Id 1 stops the walk before the bad entry is reached. Id 3 lies behind it, so the same answer
  // fails the call below.
  EXPECT_TRUE(resolve_installation_repository(client(), spent, kUserToken, 7, 1));
  EXPECT_EQ(resolve_installation_repository(client(), spent, kUserToken, 7, 3).error(), kUnexpected);
}

TEST_F(InstallationAccess, AResolutionRefusesWhatItCannotReach) {
  json::Object writer = read_all();
  writer.set("contents", "write");
  ASSERT_TRUE(fake_.answer({{installations_key(1), installation_page(2, json::Array{installation(7),
                                                                                    installation(8, writer)})},
                            {repos_key(7, 1), repo_page(1, 500, 1)}}));
  // Error texts differ by cause: an installation that exists but may write gets the permissions
  // text, whereas anything not found or not a possible id is reported as unavailable. 2^53 is one
  // more than the largest id accepted.
  const struct {
    const char* name;
    std::uint64_t installation;
    std::uint64_t repository;
    CatalogGitHubError error;
  } cases[] = {
      {"another installation", 9, 500, kUnavailable},
      {"an installation that may write", 8, 500, kPermissions},
      {"a repository it does not list", 7, 501, kUnavailable},
      {"installation id 0", 0, 500, kUnavailable},
      {"repository id past 2^53 - 1", 7, 9007199254740992ULL, kUnavailable},
  };
  for (const auto& c : cases) {
    auto spent = budget();
    auto got = resolve_installation_repository(client(), spent, kUserToken, c.installation, c.repository);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name << ": " << github_error_text(got.error());
  }
  // One request each for installations 9 and 8, which fail before their repositories are listed,
  // and two for repository 501, which is missed only after its page was read.
  EXPECT_EQ(asked().size(), 4u);  // the bad ids asked nothing

  // With no installations at all, an id that worked before is now simply not found.
  ASSERT_TRUE(fake_.answer({{installations_key(1), installation_page(0, json::Array{})}}));
  auto spent = budget();
  EXPECT_EQ(resolve_installation_repository(client(), spent, kUserToken, 7, 500).error(), kUnavailable);
}

TEST_F(InstallationAccess, AListingSortsByNameThenInstallation) {
  json::Object writer = read_all();
  writer.set("contents", "write");
  auto single = [](std::uint64_t id, const char* name) {
    // Id 2 is the private one, so the two "a/y" entries are the same repository seen through two
    // installations.
    return ok(json::Object{{"total_count", 1}, {"repositories", json::Array{repo(id, name, id == 2)}}});
  };
  // The installations come as 7, 5, 9, 3, so neither GitHub's order nor the order of the ids gives
  // the expected result by chance.
  ASSERT_TRUE(fake_.answer({{installations_key(1),
                             installation_page(4, json::Array{installation(7), installation(5, writer), installation(9),
                                                              installation(3)})},
                            {repos_key(7, 1), single(1, "b/x")},
                            {repos_key(9, 1), single(2, "a/y")},
                            {repos_key(3, 1), single(2, "a/y")}}));
  auto listed = list_accessible_repositories(client(), kUserToken);
  ASSERT_TRUE(listed) << github_error_text(listed.error());
  // Both "a/y" entries stay, ordered by installation 3 before 9, and "b/x" follows although its
  // installation 7 lies between them.
  EXPECT_EQ(*listed, (std::vector<GitHubRepository>{
                         {.installation_id = 3, .id = 2, .full_name = "a/y", .is_private = true},
                         {.installation_id = 9, .id = 2, .full_name = "a/y", .is_private = true},
                         {.installation_id = 7, .id = 1, .full_name = "b/x", .is_private = false},
                     }));
  // The installation with write access is left out without its repositories being requested.
  for (const auto& path : asked()) EXPECT_EQ(path.find("/installations/5/"), std::string::npos) << path;
}

TEST_F(InstallationAccess, AListingFailsWhole) {
  json::Object writer = read_all();
  writer.set("pull_requests", "write");
  // The second entry has id 0, which is not valid, so the sound first entry must not be returned
  // either.
  const auto one_bad = ok(json::Object{{"total_count", 2}, {"repositories", json::Array{repo(1, "o/a"), repo(0, "o/b")}}});
  json::Object full{{installations_key(1), installation_page(2, json::Array{installation(7), installation(8)})},
                    {repos_key(8, 1), repo_page(1, 9000, 1)}};
  // Ten full pages give installation 7 exactly 500 repositories, which is still allowed. The
  // single one of installation 8 is then one too many, so the limit holds across installations and
  // not for each.
  for (int page = 1; page <= 10; ++page) full.set(repos_key(7, page), repo_page(500, 50 * page, 50));

  // The first two cases look alike to a user, who sees no repositories in either, but only the
  // second is an error, because there the permissions can be put right.
  const struct {
    const char* name;
    json::Object answers;
    std::optional<CatalogGitHubError> error;  // none: an empty listing
  } cases[] = {
      {"no installations", {{installations_key(1), installation_page(0, json::Array{})}}, std::nullopt},
      {"none qualifies", {{installations_key(1), installation_page(1, json::Array{installation(7, writer)})}},
       kPermissions},
      {"one malformed entry",
       {{installations_key(1), installation_page(1, json::Array{installation(7)})}, {repos_key(7, 1), one_bad}},
       kUnexpected},
      {"a 501st repository", full, kTooManyRepositories},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(fake_.answer(c.answers));
    auto listed = list_accessible_repositories(client(), kUserToken);
    if (!c.error) {
      ASSERT_TRUE(listed) << c.name << ": " << github_error_text(listed.error());
      EXPECT_TRUE(listed->empty()) << c.name;
    } else {
      ASSERT_FALSE(listed) << c.name;
      EXPECT_EQ(listed.error(), *c.error) << c.name << ": " << github_error_text(listed.error());
    }
  }
}

json::Value scope_answer(std::uint64_t total, json::Array repositories) {
  return ok(json::Object{{"total_count", total}, {"repositories", std::move(repositories)}});
}

// Has to equal the path verify_publication_scope requests, query included, or the fake has no
// answer for it.
const char* const kScopeKey = "/installation/repositories?per_page=2&page=1";

TEST_F(InstallationAccess, APublicationTokenMustSeeTheOneRepositoryOnly) {
  // Each refused case departs from the accepted one in a single respect, the id, the total, the
  // list or the name. The one with an empty list also shows that the first entry is not read when
  // there is none.
  const struct {
    const char* name;
    json::Value answer;
    bool accepted;
  } cases[] = {
      {"exactly it", scope_answer(1, json::Array{repo(42, "o/r")}), true},
      {"another repository", scope_answer(1, json::Array{repo(43, "o/r")}), false},
      {"two, the first being it", scope_answer(2, json::Array{repo(42, "o/r"), repo(43, "o/s")}), false},
      {"two announced, one listed", scope_answer(2, json::Array{repo(42, "o/r")}), false},
      {"none listed", scope_answer(1, json::Array{}), false},
      {"a malformed name", scope_answer(1, json::Array{repo(42, "o/r/x")}), false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(fake_.answer({{kScopeKey, c.answer}}));
    auto spent = budget();
    auto seen = verify_publication_scope(client(), spent, kInstallationToken, 42);
    if (c.accepted) {
      ASSERT_TRUE(seen) << c.name << ": " << github_error_text(seen.error());
      EXPECT_EQ(seen->full_name, "o/r");
    } else {
      ASSERT_FALSE(seen) << c.name;
      // All refusals share one error, so the message does not say which condition failed.
      EXPECT_EQ(seen.error(), kScope) << c.name;
    }
  }
  // A user token is refused for its kind, with an error of its own and not the one for a wrong
  // scope.
  auto spent = budget();
  EXPECT_EQ(verify_publication_scope(client(), spent, kUserToken, 42).error(),
            CatalogGitHubError::message(texts::kInstallationTokenRequired));
}

std::string rfc3339(std::int64_t unix_seconds) {
  const std::time_t at = unix_seconds;
  std::tm parts{};
  // Converts to UTC, which the Z at the end of the format promises. The text takes 20 characters
  // and a terminator, well within the buffer.
  gmtime_r(&at, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// The fake checks the App JWT against the wall clock, so these use the real one.
class Minting : public ::testing::Test {
 protected:
  // One key serves the whole suite. release() gives up the smart pointer's ownership, so key_ has
  // to be freed by hand in TearDownTestSuite.
  static void SetUpTestSuite() { key_ = github_test::make_key().release(); }
  static void TearDownTestSuite() { EVP_PKEY_free(key_); }

  void SetUp() override {
    ASSERT_FALSE(fake_.origin().empty());
    // The fake is given only the public half and the App id 123, enough to check a signature made
    // with key_.
    ASSERT_TRUE(fake_.set(json::write(json::Value(
        json::Object{{"app", json::Object{{"id", 123}, {"public_key", github_test::pem_of(key_, github_test::KeyForm::PublicOnly)}}}}))));
  }

  GitHubRestClient client() const {
    return new_client(std::make_shared<tarn::bots::GitHubTransport>(), fake_.origin(), fake_.origin());
  }
  // The default id is the one the fake was told in SetUp. Passing another gives a key whose
  // signature is right but whose App is unknown.
  static std::shared_ptr<const GitHubAppKey> app_key(EVP_PKEY* key, std::uint64_t app_id = 123) {
    auto loaded = tarn_github::catalog_github_pr::load_app_key(app_id, github_test::pem_of(key, github_test::KeyForm::Pkcs8));
    test_support::must(loaded, "the App key did not load");
    return std::make_shared<const GitHubAppKey>(*loaded);
  }
  // The lifetime is in seconds from now. The default of 3600 is the hour GitHub grants, and a
  // longer one makes the token unacceptable.
  static json::Value minted(std::int64_t lifetime = 3600) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return json::Object{{"status", 201},
                        {"body", json::Object{{"token", kInstallationToken},
                                              {"expires_at", rfc3339(now + lifetime)},
                                              {"permissions", json::Object{{"contents", "read"},
                                                                           {"metadata", "read"},
                                                                           {"pull_requests", "write"}}}}}};
  }

  static inline EVP_PKEY* key_ = nullptr;
  test_support::GitHubFake fake_;
};

// Minting takes two requests: one to get the token and one to see what it reaches. The credential
// is handed out only after the second.
TEST_F(Minting, ATokenIsMintedForOneRepositoryAndItsReachProven) {
  ASSERT_TRUE(fake_.answer({{"POST /app/installations/11/access_tokens", minted()},
                            {kScopeKey, scope_answer(1, json::Array{repo(22, "o/r")})}}));
  auto credential = mint_installation_token(client(), app_key(key_), 11, 22);
  ASSERT_TRUE(credential) << github_error_text(credential.error());
  EXPECT_EQ(credential->installation_token, kInstallationToken);
  EXPECT_EQ(credential->repository_id, 22u);

  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& scope = *requests[1].as_object();
  // The second request carries the new token itself, not the App's own signature, since it is the
  // token's reach that is being tested.
  EXPECT_EQ(*scope.find("headers")->as_object()->find("authorization")->as_string(), "Bearer " + kInstallationToken);
}

TEST_F(Minting, EachStepCanRefuse) {
  // A sound key that the fake was never told about, so its signature cannot be verified.
  auto stranger = github_test::make_key();
  // The request count shows where each case stopped. A bad signature, a wrong App id and a
  // lifetime of 3800 seconds end after the first request, without the scope being asked for; a
  // second repository is seen only in the second answer.
  const struct {
    const char* name;
    std::shared_ptr<const GitHubAppKey> key;
    json::Value token;
    json::Value scope;
    CatalogGitHubError error;
    std::size_t requests;
  } cases[] = {
      {"a key GitHub does not know", app_key(stranger.get()), minted(), scope_answer(1, json::Array{repo(22, "o/r")}),
       CatalogGitHubError::message(texts::kAuthorizationExpired), 1},
      {"another App's id", app_key(key_, 124), minted(), scope_answer(1, json::Array{repo(22, "o/r")}),
       CatalogGitHubError::message(texts::kAuthorizationExpired), 1},
      {"a token living too long", app_key(key_), minted(3800), scope_answer(1, json::Array{repo(22, "o/r")}),
       kScope, 1},
      {"a token reaching two repositories", app_key(key_), minted(),
       scope_answer(2, json::Array{repo(22, "o/r"), repo(23, "o/s")}), kScope, 2},
  };
  // The fake's record grows over all cases, so each case is measured by the difference from the
  // count before it.
  std::size_t before = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(fake_.answer({{"POST /app/installations/11/access_tokens", c.token}, {kScopeKey, c.scope}}));
    auto credential = mint_installation_token(client(), c.key, 11, 22);
    ASSERT_FALSE(credential) << c.name;
    EXPECT_EQ(credential.error(), c.error) << c.name << ": " << github_error_text(credential.error());
    const auto now = fake_.requests().size();
    EXPECT_EQ(now - before, c.requests) << c.name;
    before = now;
  }
  // Installation id 0 is refused before anything is sent, as the unchanged count on the next line
  // confirms.
  EXPECT_EQ(mint_installation_token(client(), app_key(key_), 0, 22).error(), kUnavailable);
  EXPECT_EQ(fake_.requests().size(), before);
}

}  // namespace installation_access_tests
