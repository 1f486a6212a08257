// The connector catalogue's requests against local HTTPS stand-ins for the
// GitHub broker and a hosted MCP provider, on a real settings file in a
// temporary bots folder.

#include "bots/accounts/catalog_requests.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/runtime.hpp"
#include "bots/accounts/catalog_grants.hpp"
#include "bots/accounts/catalog_service.hpp"
#include "bots/accounts/catalog_sign_in.hpp"
#include "bots/accounts/connection_grants.hpp"
#include "bots/accounts/connector_settings.hpp"
#include "bots/accounts/github_transport.hpp"
#include "bots/accounts/owner_key.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "github/broker_client.hpp"
#include "github/user_token_refresh.hpp"
#include "support/broker_fake.hpp"
#include "support/chatgpt_browser.hpp"
#include "support/github_fake.hpp"
#include "support/mcp_oauth_fake.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::bot_catalog {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using test_support::BrokerFake;
using test_support::McpOAuthFake;

// A missing key and a value that is not a string both read as empty text, so callers need no check
// of their own.
std::string text_of(const json::Object& object, std::string_view key) {
  const auto* found = object.find(key);
  return found && found->as_string() ? *found->as_string() : std::string();
}

// How many requests `fake` saw whose path ends in `suffix`.
std::size_t requests_to(const test_support::HttpsFake& fake, std::string_view suffix) {
  std::size_t count = 0;
  for (const auto& request : fake.requests()) {
    if (request.as_object() && text_of(*request.as_object(), "path").ends_with(suffix)) ++count;
  }
  return count;
}

// A success yields a placeholder instead of reading an error that is not there. A test that
// expects a refusal then fails with a readable comparison.
template <typename T>
std::string error_of(const Result<T>& result) {
  return result ? std::string("(it succeeded)") : result.error();
}

class CatalogRequests : public ::testing::Test {
 protected:
  fs::path root = test_support::make_temp_dir("catalog");
  Runtime runtime{Runtime::Options{.workers = 1, .blocking_threads = 4}};
  std::shared_ptr<CatalogState> state = std::make_shared<CatalogState>(root);
  CatalogService service{state, runtime, broker_platform()};

  // Takes the request as JSON text, so the tests also pass through the record reader. An
  // unreadable request gets its own prefix and cannot be mistaken for one of the catalogue's
  // refusals.
  Result<CatalogView> run(const std::optional<std::string>& bot, const std::string& request) {
    auto parsed = json::from_json<CatalogRequest>(request);
    if (!parsed) return std::unexpected("unreadable request: " + parsed.error().message);
    return run_catalog_request(service, bot, *parsed);
  }
  // Uses EXPECT because a function that returns a value cannot use ASSERT. After a failure it
  // returns an empty view, which is why callers assert on the prompt or on a size before they read
  // further.
  CatalogView ok(const std::optional<std::string>& bot, const std::string& request) {
    auto view = run(bot, request);
    EXPECT_TRUE(view) << request << ": " << error_of(view);
    return view ? std::move(*view) : CatalogView{};
  }
  // A bot is a folder with a bot.json. No owner key is written, so the bot starts without an
  // identity; its name, "Bot ana" for the id "ana", is what `usedBy` shows later.
  void make_bot(const std::string& id) {
    fs::create_directories(root / id);
    test_support::write_file(root / id / "bot.json", R"({"name":"Bot )" + id + R"("})");
  }
  // Loads the settings anew on each call, so a test sees what was really saved and not just what a
  // view reports. A load that fails reads as empty settings.
  Saved saved() { return load_connector_settings(*state).value_or(Saved{}); }

  // A GitHub account connected through the broker fake; its account id.
  std::string connect_github() {
    // Needs a BrokerFake that is already running. Any step that fails gives an empty id, which the
    // callers assert against.
    const CatalogView started = ok(std::nullopt, R"({"action":"start","provider":"github"})");
    if (!started.prompt) return {};
    const CatalogView done = ok(std::nullopt, R"({"action":"finishGitHub","flowId":")" + started.prompt->id +
                                                  R"(","code":")" + std::string(BrokerFake::kCode) + R"("})");
    return done.accounts.empty() ? std::string() : done.accounts.front().id;
  }

  // Polls until the flow is no longer pending, within a limit.
  Result<CatalogView> poll_until_done(const std::string& flow) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (true) {
      auto view = run(std::nullopt, R"({"action":"poll","flowId":")" + flow + R"("})");
      // Three things end the loop: an error, a view without a prompt, or the time limit. After a
      // timeout the prompt is still set, so the caller's check on it fails instead of the test
      // hanging.
      if (!view || !view->prompt || std::chrono::steady_clock::now() > limit) return view;
      std::this_thread::yield();
    }
  }
};

// No answer may ever carry a credential the providers handed out.
void expect_no_secret(const CatalogView& view, std::initializer_list<std::string_view> secrets) {
  // Searches the whole JSON text and not single fields, so a credential that slips into a field
  // added later is found as well.
  const std::string text = json::to_json(view);
  for (std::string_view secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  // These are the C++ spellings of fields that go out in camelCase, such as `usedBy` for used_by.
  // Finding one means a field was written under its internal name.
  for (std::string_view key : {"official_github", "remote_revoked", "used_by", "needs_connection_code", "can_comment",
                               "retry_after_secs"}) {
    EXPECT_EQ(text.find(key), std::string::npos) << "snake_case on the wire: " << text;
  }
}

TEST_F(CatalogRequests, GitHubSignsInThroughTheBrokerWithThePastedCode) {
  BrokerFake broker;
  ASSERT_FALSE(broker.origin().empty());
  const CatalogView started = ok(std::nullopt, R"({"action":"start","provider":"github"})");
  ASSERT_TRUE(started.prompt);
  EXPECT_TRUE(started.officialGithubReady);
  EXPECT_TRUE(started.prompt->needsConnectionCode);
  EXPECT_EQ(started.prompt->retryAfterSecs, 2u);
  EXPECT_EQ(started.prompt->provider, CatalogProvider::Github);
  EXPECT_TRUE(started.prompt->url.starts_with("https://github.com/login/oauth/authorize?")) << started.prompt->url;
  EXPECT_EQ(started.prompt->id.size(), 32u);
  // Kept as a copy because the same id is used for each later step, including the attempt to use
  // the flow a second time.
  const std::string flow = started.prompt->id;

  // A GitHub flow ends with the pasted code, never by polling; it stays open.
  EXPECT_EQ(error_of(run(std::nullopt, R"({"action":"poll","flowId":")" + flow + R"("})")), kPasteCode);
  // The open GitHub flow also blocks a sign-in with another provider.
  EXPECT_EQ(error_of(run(std::nullopt, R"({"action":"start","provider":"linear"})")), kSignInOpen);
  const std::string code(BrokerFake::kCode);
  // Four near misses of the right code: one character short, one too long, and two of the right
  // length whose first character is not allowed.
  for (const std::string& bad : {code.substr(1), code + "c", "+" + code.substr(1), "/" + code.substr(1)}) {
    EXPECT_EQ(error_of(run(std::nullopt,
                           R"({"action":"finishGitHub","flowId":")" + flow + R"(","code":")" + bad + R"("})")),
              kPasteCode)
        << bad;
  }
  // The bad codes were refused locally; the broker has not seen a single attempt to connect.
  EXPECT_EQ(requests_to(broker, "/v1/connect"), 0u);

  // In the raw string `\n` is a JSON escape, so the code arrives with two spaces before it and a
  // line break after it. It must be accepted all the same, as pasted text often carries such
  // blanks.
  const CatalogView done =
      ok(std::nullopt, R"({"action":"finishGitHub","flowId":")" + flow + R"(","code":"  )" + code + R"(\n"})");
  EXPECT_FALSE(done.prompt);
  ASSERT_EQ(done.accounts.size(), 1u);
  EXPECT_EQ(done.accounts[0].label, "octo");
  EXPECT_TRUE(done.accounts[0].officialGithub);
  // The account exists but no bot is looking, so nothing can be assigned in this view.
  EXPECT_FALSE(done.accounts[0].assigned);

  // The view does not show the session, so the settings are read to see that it was kept together
  // with the broker's address. Later grants and revocations are sent to that address.
  const Saved stored = saved();
  ASSERT_EQ(stored.accounts.size(), 1u);
  const auto* secret = std::get_if<GithubOfficialSecret>(&stored.accounts[0].secret);
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->token, BrokerFake::kSession);
  EXPECT_EQ(secret->origin, broker.base());

  const CatalogView listed = ok(std::nullopt, R"({"action":"list"})");
  ASSERT_EQ(listed.accounts.size(), 1u);
  EXPECT_EQ(listed.accounts[0].id, stored.accounts[0].id);
  // Covers the view before the code is used, the one that adds the account and a plain list, since
  // each is built at a different stage of the sign-in.
  for (const CatalogView& view : {started, done, listed}) {
    expect_no_secret(view, {BrokerFake::kSession, BrokerFake::kProof, BrokerFake::kCode});
  }
  // The flow is used up, and one GitHub account per profile.
  EXPECT_EQ(error_of(run(std::nullopt,
                         R"({"action":"finishGitHub","flowId":")" + flow + R"(","code":")" + code + R"("})")),
            kSignInExpired);
  EXPECT_EQ(error_of(run(std::nullopt, R"({"action":"start","provider":"github"})")), kAlreadyConnected);
}

TEST_F(CatalogRequests, CancelEndsAGitHubSignIn) {
  BrokerFake broker;
  ASSERT_FALSE(broker.origin().empty());
  const CatalogView github = ok(std::nullopt, R"({"action":"start","provider":"github"})");
  ASSERT_TRUE(github.prompt);
  const CatalogView cancelled = ok(std::nullopt, R"({"action":"cancel","flowId":")" + github.prompt->id + R"("})");
  EXPECT_FALSE(cancelled.prompt);
  // After the cancel even the right code finds no flow. The count of connects below stays at zero,
  // so the refusal came without asking the broker.
  EXPECT_EQ(error_of(run(std::nullopt, R"({"action":"finishGitHub","flowId":")" + github.prompt->id +
                                           R"(","code":")" + std::string(BrokerFake::kCode) + R"("})")),
            kSignInExpired);
  ok(std::nullopt, R"({"action":"cancel","flowId":"unknown"})");  // never an error
  EXPECT_EQ(requests_to(broker, "/v1/connect"), 0u);
  // Starting again works, which shows that the cancel freed the place of the open sign-in.
  EXPECT_TRUE(ok(std::nullopt, R"({"action":"start","provider":"github"})").prompt);
}

TEST_F(CatalogRequests, ALoginWhoseAddressOrAttemptIsNotTheBrokersOpensNoSignIn) {
  BrokerFake broker;
  ASSERT_FALSE(broker.origin().empty());
  const std::string attempt(BrokerFake::kAttempt);
  const std::string proof(BrokerFake::kProof);
  const std::string good = "https://github.com/login/oauth/authorize?client_id=Iv1.fake";
  struct Case {
    std::string attempt;
    std::string url;
  };
  // Each case has one thing wrong. The first five pair a valid attempt with a bad address: plain
  // http, a host that merely begins with github.com, a longer path, a port, and a user name before
  // the host. The last two keep the good address and spoil the attempt, first by dropping a
  // character and then by adding a slash.
  const Case cases[] = {
      {attempt, "http://github.com/login/oauth/authorize"},
      {attempt, "https://github.com.evil.test/login/oauth/authorize"},
      {attempt, "https://github.com/login/oauth/authorize/other"},
      {attempt, "https://github.com:8443/login/oauth/authorize"},
      {attempt, "https://user@github.com/login/oauth/authorize"},
      {attempt.substr(1), good},
      {attempt + "/", good},
  };
  for (const Case& c : cases) {
    const json::Object login{{"attemptId", c.attempt}, {"proof", proof}, {"authorizationUrl", c.url}};
    ASSERT_TRUE(broker.script(json::write(json::Value(json::Object{{"login", json::Object{{"body", login}}}}))));
    // The expected sentence also shows that the case before left no flow behind; an open flow
    // would answer with kSignInOpen instead.
    EXPECT_EQ(error_of(run(std::nullopt, R"({"action":"start","provider":"github"})")), kBrokerUnavailable)
        << c.url << " " << c.attempt;
  }
  // Clears the scripted login, so the broker fake gives its normal answer again and a sign-in can
  // open.
  ASSERT_TRUE(broker.script("{}"));
  EXPECT_TRUE(ok(std::nullopt, R"({"action":"start","provider":"github"})").prompt) << "no flow was left open";
}

TEST_F(CatalogRequests, ACancelWhileTheBrokerLinksTheAccountEndsTheNewSession) {
  BrokerFake broker;
  ASSERT_FALSE(broker.origin().empty());
  const CatalogView started = ok(std::nullopt, R"({"action":"start","provider":"github"})");
  ASSERT_TRUE(started.prompt);
  // The scripted answer is a good one, with identity and session. The failure expected below can
  // therefore come only from the cancel.
  const json::Object linked{{"identity", json::Object{{"id", 583231}, {"login", "octo"}}},
                            {"token", std::string(BrokerFake::kSession)}};
  // The delay holds the answer back long enough for the cancel to arrive while the connect is
  // still waiting.
  ASSERT_TRUE(broker.script(
      json::write(json::Value(json::Object{{"connect", json::Object{{"delay", 3}, {"body", linked}}}}))));
  // std::launch::async is needed here. A deferred task would not start before get(), which comes
  // after the cancel, and the two would never overlap. The lambda refers to `started`, which
  // outlives the future.
  auto finishing = std::async(std::launch::async, [&] {
    return run(std::nullopt, R"({"action":"finishGitHub","flowId":")" + started.prompt->id + R"(","code":")" +
                                 std::string(BrokerFake::kCode) + R"("})");
  });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits until the broker has received the connect. A cancel sent sooner would close the flow
  // before the code is used, which is the case CancelEndsAGitHubSignIn covers.
  while (requests_to(broker, "/v1/connect") == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
  }
  ASSERT_EQ(requests_to(broker, "/v1/connect"), 1u);
  ok(std::nullopt, R"({"action":"cancel","flowId":")" + started.prompt->id + R"("})");
  // The finish loses to the cancel although the broker had accepted the code. The session made in
  // the meantime is ended by one disconnect, and no account is saved.
  EXPECT_EQ(error_of(finishing.get()), kConnectionChanged);
  EXPECT_EQ(requests_to(broker, "/v1/disconnect"), 1u);
  EXPECT_TRUE(saved().accounts.empty());
}

TEST_F(CatalogRequests, LinearSignsInThroughTheLoopbackCallbackAndRefusesAForgedOne) {
  McpOAuthFake provider;
  ASSERT_FALSE(provider.origin().empty());
  // A cancelled sign-in stops waiting: its loopback port closes.
  const CatalogView abandoned = ok(std::nullopt, R"({"action":"start","provider":"linear"})");
  ASSERT_TRUE(abandoned.prompt);
  EXPECT_FALSE(abandoned.prompt->needsConnectionCode);
  ok(std::nullopt, R"({"action":"cancel","flowId":")" + abandoned.prompt->id + R"("})");
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Starts at -1, so a loop that never ran cannot pass for a closed port, which reads as 0 here.
  // The request is repeated because the port may close a moment after the cancel has returned.
  long status = -1;
  while (std::chrono::steady_clock::now() < limit &&
         (status = test_support::follow_sign_in_redirect(abandoned.prompt->url)) != 0) {
    std::this_thread::yield();
  }
  EXPECT_EQ(status, 0) << "the cancelled callback still answered";
  EXPECT_EQ(requests_to(provider, "/token"), 0u);

  const CatalogView started = ok(std::nullopt, R"({"action":"start","provider":"linear"})");
  ASSERT_TRUE(started.prompt);
  const std::string flow = started.prompt->id;
  EXPECT_TRUE(started.prompt->url.starts_with(provider.origin() + "/authorize?")) << started.prompt->url;

  // The first callback lacks the issuer and the second carries a foreign state. Both must get
  // status 400 and leave the flow pending, so that a forged visit cannot end the user's own
  // sign-in.
  for (const char* forged : {R"({"callback": {"iss": null}})", R"({"callback": {"state": "another-state"}})"}) {
    ASSERT_TRUE(provider.set(forged));
    EXPECT_EQ(test_support::follow_sign_in_redirect(started.prompt->url), 400) << forged;
    const CatalogView pending = ok(std::nullopt, R"({"action":"poll","flowId":")" + flow + R"("})");
    ASSERT_TRUE(pending.prompt) << forged;
    EXPECT_EQ(pending.prompt->id, flow);
  }
  // Neither the cancelled flow nor the forged callbacks led to a request for tokens.
  EXPECT_EQ(requests_to(provider, "/token"), 0u);

  // An empty callback object removes the changes made above, so the provider redirects normally
  // again.
  ASSERT_TRUE(provider.set(R"({"callback": {}})"));
  EXPECT_EQ(test_support::follow_sign_in_redirect(started.prompt->url), 200);
  // The browser's page can arrive before the account is saved, so the flow is polled until it ends
  // instead of being read once.
  auto done = poll_until_done(flow);
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(done->prompt);
  ASSERT_EQ(done->accounts.size(), 1u);
  EXPECT_EQ(done->accounts[0].label, "Linear account");
  EXPECT_EQ(done->accounts[0].provider, CatalogProvider::Linear);

  const Saved stored = saved();
  ASSERT_EQ(stored.accounts.size(), 1u);
  const auto* secret = std::get_if<OfficialMcpSecret>(&stored.accounts[0].secret);
  ASSERT_TRUE(secret);
  // Asserted because the next line reads through the optional.
  ASSERT_TRUE(secret->grant.refresh_token);
  expect_no_secret(*done, {secret->grant.access_token, *secret->grant.refresh_token});
  // A finished flow is forgotten, so a further poll is refused in the same way as one for an
  // unknown id.
  EXPECT_EQ(error_of(run(std::nullopt, R"({"action":"poll","flowId":")" + flow + R"("})")), kSignInExpired);

  // A token with more than 30 seconds left is used as it is; one with 30 is refreshed and saved first.
  const std::string id = stored.accounts[0].id;
  // Changes nothing but the expiry of the saved secret. The inner `secret` hides the outer one on
  // purpose of the copy: the outer still points at the first tokens, which the comparisons below
  // need.
  const auto expiring_in = [&](std::int64_t seconds) {
    Account current = saved().accounts[0];
    OfficialMcpSecret secret = std::get<OfficialMcpSecret>(current.secret);
    secret.grant.expires_at =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count() +
        seconds;
    EXPECT_TRUE(replace_account_secret(*state, id, current.version, secret));
  };
  // Ten seconds above the limit leave room for a slow run before the token is looked at.
  expiring_in(40);
  auto kept = fresh_account_secret(service, id);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(std::get<OfficialMcpSecret>(*kept).grant.access_token, secret->grant.access_token);
  // Exactly at the limit when written, and time can only lower it, so the refresh is due however
  // fast the test runs.
  expiring_in(30);
  auto refreshed = fresh_account_secret(service, id);
  ASSERT_TRUE(refreshed) << refreshed.error();
  const OAuthGrant& fresh = std::get<OfficialMcpSecret>(*refreshed).grant;
  EXPECT_NE(fresh.access_token, secret->grant.access_token);
  // What the caller received and what the settings hold must be the same grant; otherwise the next
  // use would start from the old tokens.
  EXPECT_EQ(std::get<OfficialMcpSecret>(saved().accounts[0].secret).grant, fresh);

  // Disconnecting revokes its tokens at the provider.
  const CatalogView gone = ok(std::nullopt, R"({"action":"disconnect","accountId":")" + id + R"("})");
  EXPECT_TRUE(gone.remoteRevoked);
  EXPECT_TRUE(gone.accounts.empty());
  // Two calls, in line with the access token and the refresh token of the grant.
  EXPECT_EQ(requests_to(provider, "/revoke"), 2u);
}

TEST_F(CatalogRequests, AssignGrantsOneRepositoryWithAFreshBrokerTokenAndRevokeTakesItBack) {
  BrokerFake broker;
  ASSERT_FALSE(broker.origin().empty());
  const std::string account = connect_github();
  ASSERT_FALSE(account.empty());
  make_bot("ana");
  const std::optional<std::string> ana = "ana";

  const CatalogView repositories = ok(ana, R"({"action":"repositories","accountId":")" + account + R"("})");
  ASSERT_EQ(repositories.repositories.size(), 1u);
  EXPECT_EQ(repositories.repositories[0], (CatalogRepositoryView{.id = "7:42", .label = "octo/tarn"}));
  // Listing repositories names the bot but must not give it an identity, because
  // run_catalog_request asks for one to be created only with Assign.
  EXPECT_FALSE(fs::exists(root / "ana" / kOwnerMarker)) << "only a grant makes the bot's identity";

  // The plus signs are accepted when the pair is read, so "+7:+42" means installation 7 and
  // repository 42. The view gives the pair back as "7:42".
  const std::string assign =
      R"({"action":"assign","accountId":")" + account + R"(","repositoryId":"+7:+42","canComment":true})";
  const CatalogView granted = ok(ana, assign);
  ASSERT_EQ(granted.accounts.size(), 1u);
  EXPECT_TRUE(granted.accounts[0].assigned);
  EXPECT_EQ(granted.accounts[0].repository, std::optional<std::string>("octo/tarn"));
  ASSERT_EQ(granted.accounts[0].grants.size(), 1u);
  EXPECT_EQ(granted.accounts[0].grants[0], (CatalogGrantView{.id = "7:42", .label = "octo/tarn", .canComment = true}));
  expect_no_secret(granted, {BrokerFake::kSession, BrokerFake::kGrant});

  // The assignment is tied to the owner key in the bot's folder and not to the id "ana", so the
  // key is read from there for the comparison.
  auto owner = read_owner_key(root / "ana");
  ASSERT_TRUE(owner && *owner);
  Saved stored = saved();
  ASSERT_EQ(stored.assignments.size(), 1u);
  EXPECT_EQ(stored.assignments[0].owner, **owner);
  ASSERT_TRUE(stored.assignments[0].repository);
  // A reference into `stored`, good only until `stored` is loaded again further down. The
  // generation is copied to a string for that reason.
  const ScopedRepository& repository = *stored.assignments[0].repository;
  EXPECT_EQ(repository.installation, 7u);
  EXPECT_EQ(repository.repository, 42u);
  EXPECT_TRUE(repository.can_comment);
  ASSERT_TRUE(repository.official);
  EXPECT_EQ(repository.official->token, BrokerFake::kGrant);
  EXPECT_EQ(repository.official->origin, broker.base());
  const std::string first_generation = repository.official->generation;
  EXPECT_EQ(first_generation.size(), 32u);

  // The profile's view names the bot that uses the account.
  const CatalogView profile = ok(std::nullopt, R"({"action":"list"})");
  // The same account seen without a bot: `assigned` and `grants` describe the viewing bot, so they
  // stay empty here even though a grant exists.
  EXPECT_FALSE(profile.accounts[0].assigned);
  EXPECT_TRUE(profile.accounts[0].grants.empty());
  EXPECT_EQ(profile.accounts[0].usedBy, std::vector<std::string>{"Bot ana"});

  // Granting the repository again makes a new generation and revokes the grant it replaced.
  ok(ana, assign);
  // The repeated grant replaces the first, so there is still one assignment. The broker has by now
  // seen two grants and one revocation, that of the first token.
  stored = saved();
  ASSERT_EQ(stored.assignments.size(), 1u);
  EXPECT_NE(stored.assignments[0].repository->official->generation, first_generation);
  EXPECT_EQ(requests_to(broker, "/v1/grant"), 2u);
  EXPECT_EQ(requests_to(broker, "/v1/revoke"), 1u);

  const CatalogView revoked =
      ok(ana, R"({"action":"revokeRepository","accountId":")" + account + R"(","repositoryId":"7:42"})");
  EXPECT_TRUE(revoked.remoteRevoked);
  EXPECT_FALSE(revoked.accounts[0].assigned);
  EXPECT_TRUE(saved().assignments.empty());

  // Revoke takes every grant of the account; a second one finds nothing for the broker.
  ok(ana, assign);
  EXPECT_TRUE(ok(ana, R"({"action":"revoke","accountId":")" + account + R"("})").remoteRevoked);
  EXPECT_FALSE(ok(ana, R"({"action":"revoke","accountId":")" + account + R"("})").remoteRevoked);
  // The three revocations are one for the replaced grant, one for revokeRepository and one for the
  // first revoke. The second revoke found no scope and sent nothing, which is why its
  // `remoteRevoked` is false.
  EXPECT_EQ(requests_to(broker, "/v1/revoke"), 3u);

  // Disconnect ends the broker session and drops every grant of the account.
  ok(ana, assign);
  const CatalogView disconnected = ok(std::nullopt, R"({"action":"disconnect","accountId":")" + account + R"("})");
  EXPECT_TRUE(disconnected.remoteRevoked);
  EXPECT_TRUE(disconnected.accounts.empty());
  EXPECT_TRUE(saved().assignments.empty());
  EXPECT_EQ(requests_to(broker, "/v1/disconnect"), 1u);
  // Repeating the disconnect succeeds, but with the account gone there is no session left to end
  // and `remoteRevoked` is false.
  EXPECT_FALSE(ok(std::nullopt, R"({"action":"disconnect","accountId":")" + account + R"("})").remoteRevoked);
}

TEST_F(CatalogRequests, AGrantThatCannotBeSavedIsRevokedAtTheBroker) {
  BrokerFake broker;
  ASSERT_FALSE(broker.origin().empty());
  const std::string account = connect_github();
  ASSERT_FALSE(account.empty());
  make_bot("ana");
  // Passes true to create the owner key, because assign_account is called directly here and no
  // Assign request has made one.
  auto owner = broker_client::verify_bot_identity(*state, "ana", true);
  ASSERT_TRUE(owner && *owner);
  // The bot already holds 32 other repositories of the account.
  for (std::uint64_t id = 1; id <= 32; ++id) {
    // The ids run from 1001 to 1032, so 42 is not among them and would be the thirty-third
    // repository. These grants have no broker scope; the single revocation counted below can only
    // be for the fresh token.
    ASSERT_TRUE(assign_account(*state, account,
                               ScopedRepository{.installation = 7, .repository = 1000 + id, .label = "o/r"}, **owner));
  }
  const std::string assign = R"({"action":"assign","accountId":")" + account + R"(","repositoryId":"7:42"})";
  // The broker issues its token before the settings refuse the grant, so save_grant has to take
  // the token back. The 32 earlier grants stay as they were.
  EXPECT_EQ(error_of(run("ana", assign)), kTooManyRepositories);
  EXPECT_EQ(requests_to(broker, "/v1/grant"), 1u);
  EXPECT_EQ(requests_to(broker, "/v1/revoke"), 1u);
  EXPECT_EQ(saved().assignments.size(), 32u);
}

TEST_F(CatalogRequests, ALegacyGitHubAccountGrantsReadOnlyRepositories) {
  test_support::GitHubFake github;
  ASSERT_FALSE(github.origin().empty());
  // Read permissions alone are enough for a repository to be listed and granted on this path.
  const json::Object read_all{{"metadata", "read"}, {"actions", "read"}, {"checks", "read"}, {"pull_requests", "read"}};
  const json::Object installation{{"id", 7}, {"permissions", read_all}, {"suspended_at", nullptr}};
  const json::Object repository{{"id", 42}, {"full_name", "octo/tarn"}, {"private", true}};
  auto page = [](json::Object body) { return json::Value(json::Object{{"status", 200}, {"body", std::move(body)}}); };
  // The fake is keyed by the full path with its query, so the requests must ask for exactly these
  // pages. A total of 1 in each answer means the first page is also the last.
  ASSERT_TRUE(github.answer(json::Object{
      {"/user/installations?per_page=50&page=1",
       page(json::Object{{"total_count", 1}, {"installations", json::Array{installation}}})},
      {"/user/installations/7/repositories?per_page=50&page=1",
       page(json::Object{{"total_count", 1}, {"repositories", json::Array{repository}}})}}));
  const std::string token = "ghu_" + std::string(36, 'u');
  // Written straight into the settings, since a GitHub sign-in through the panel gives a broker
  // account and not this older kind of secret.
  ASSERT_TRUE(add_account(*state, "octo", CatalogProvider::Github,
                          GithubSecret{.client_id = "Iv1.0123456789abcdef", .access_token = token}));
  const std::string account = saved().accounts[0].id;
  make_bot("ana");

  const CatalogView listed = ok(std::nullopt, R"({"action":"repositories","accountId":")" + account + R"("})");
  ASSERT_EQ(listed.repositories.size(), 1u);
  EXPECT_EQ(listed.repositories[0], (CatalogRepositoryView{.id = "7:42", .label = "octo/tarn"}));
  // Lets the panel tell this account from one connected through the broker.
  EXPECT_FALSE(listed.accounts[0].officialGithub);

  const CatalogView granted =
      ok("ana", R"({"action":"assign","accountId":")" + account + R"(","repositoryId":"7:42","canComment":true})");
  ASSERT_EQ(granted.accounts[0].grants.size(), 1u);
  // The request asked for comments, yet the grant is saved without them: assign_account_to_bot
  // does not pass the wish on to legacy_grant, which fixes it at false.
  EXPECT_FALSE(granted.accounts[0].grants[0].canComment);
  const Saved stored = saved();
  ASSERT_EQ(stored.assignments.size(), 1u);
  EXPECT_FALSE(stored.assignments[0].repository->can_comment);
  EXPECT_FALSE(stored.assignments[0].repository->official);
  expect_no_secret(granted, {token});

  // A token about to expire with nothing to refresh it ends the connection.
  ASSERT_TRUE(replace_account_secret(*state, account, stored.accounts[0].version,
                                     GithubSecret{.client_id = "Iv1.0123456789abcdef",
                                                  .access_token = token,
                                                  .expires_at = std::int64_t{1}}));
  EXPECT_EQ(error_of(run(std::nullopt, R"({"action":"repositories","accountId":")" + account + R"("})")),
            tarn_github::catalog_github::kConnectionExpired);
}

TEST_F(CatalogRequests, AdmissionAndRequestRefusals) {
  make_bot("ana");
  // Linear is added first, so it is accounts[0] below and the GitHub account is accounts[1]. Their
  // tokens are made up, which is fine because the requests in this test are answered without using
  // them.
  ASSERT_TRUE(add_account(*state, "Linear account", CatalogProvider::Linear,
                          OfficialMcpSecret{.grant = OAuthGrant{.app = CatalogApp::Linear,
                                                                .access_token = "at",
                                                                .expires_at = std::nullopt,
                                                                .client_id = "c"}}));
  ASSERT_TRUE(add_account(*state, "legacy", CatalogProvider::Github,
                          GithubSecret{.client_id = "Iv1.x", .access_token = "ghu_x"}));
  const std::string linear = saved().accounts[0].id;
  const std::string github = saved().accounts[1].id;
  struct Case {
    std::optional<std::string> bot;
    std::string request;
    std::string_view sentence;
  };
  // The table follows the order of the checks. The first eight cases name flows and accounts that
  // do not exist and still get kBotRule, so the rule comes before any lookup. "ghost" has no
  // folder and fails on its identity, even with an unknown account. The rest pass admission and
  // fail later: "12" has no colon, "a:b" has no numbers and "1:x" has only one.
  const Case cases[] = {
      {"ana", R"({"action":"start","provider":"github"})", kBotRule},
      {"ana", R"({"action":"finishGitHub","flowId":"f","code":"c"})", kBotRule},
      {"ana", R"({"action":"poll","flowId":"f"})", kBotRule},
      {"ana", R"({"action":"cancel","flowId":"f"})", kBotRule},
      {"ana", R"({"action":"disconnect","accountId":"a"})", kBotRule},
      {std::nullopt, R"({"action":"assign","accountId":"a"})", kBotRule},
      {std::nullopt, R"({"action":"revokeRepository","accountId":"a","repositoryId":"1:2"})", kBotRule},
      {std::nullopt, R"({"action":"revoke","accountId":"a"})", kBotRule},
      {"ghost", R"({"action":"list"})", broker_client::kBotGone},
      {"ghost", R"({"action":"assign","accountId":"a"})", broker_client::kBotGone},
      {std::nullopt, R"({"action":"poll","flowId":"unknown"})", kSignInExpired},
      {"ana", R"({"action":"revokeRepository","accountId":")" + github + R"(","repositoryId":"12"})",
       kChooseRepository},
      {"ana", R"({"action":"revokeRepository","accountId":")" + github + R"(","repositoryId":"a:b"})",
       kChooseRepository},
      {"ana", R"({"action":"assign","accountId":")" + github + R"(","repositoryId":"1:x"})", kChooseRepository},
      {"ana", R"({"action":"assign","accountId":"missing"})", kConnectionChanged},
      {"ana", R"({"action":"assign","accountId":")" + linear + R"(","repositoryId":"1:2"})",
       kOnlyGitHubRepositories},
      {"ana", R"({"action":"assign","accountId":")" + github + R"("})", kChooseGrantedRepository},
      {"ana", R"({"action":"repositories","accountId":")" + linear + R"("})", kNotGitHub},
      {std::nullopt, R"({"action":"start","provider":"github"})", kAlreadyConnected},
      {std::nullopt, R"({"action":"start","provider":"linear"})", kAlreadyConnected},
  };
  // The whole settings are compared before and after, so a refusal that left any trace in them
  // would show.
  const Saved before = saved();
  for (const Case& c : cases) EXPECT_EQ(error_of(run(c.bot, c.request)), c.sentence) << c.request;
  EXPECT_EQ(saved(), before);

  // A Linear grant carries no repository, and comments mean nothing for it.
  const CatalogView granted = ok("ana", R"({"action":"assign","accountId":")" + linear + R"(","canComment":true})");
  EXPECT_TRUE(granted.accounts[0].assigned);
  ASSERT_EQ(saved().assignments.size(), 1u);
  EXPECT_FALSE(saved().assignments[0].repository);
  // The grant is removed, but a Linear grant has no broker scope to revoke, so `remoteRevoked`
  // stays false. That flag speaks about the broker and not about whether the grant is gone.
  EXPECT_FALSE(ok("ana", R"({"action":"revoke","accountId":")" + linear + R"("})").remoteRevoked);
  EXPECT_TRUE(saved().assignments.empty());
}

TEST_F(CatalogRequests, WithoutABrokerNoGitHubSignInStarts) {
  // Set after the fixture has built its service, so the test also relies on the broker's address
  // not being fixed at that point.
  test_support::ScopedEnv off(tarn_github::broker_client::kBrokerUrlVariable, "");
  // Listing still works without a broker; the view just tells the panel that GitHub sign-in is not
  // ready.
  const CatalogView view = ok(std::nullopt, R"({"action":"list"})");
  EXPECT_FALSE(view.officialGithubReady);
  EXPECT_EQ(error_of(run(std::nullopt, R"({"action":"start","provider":"github"})")), kBrokerNotConfigured);
}

TEST(CatalogRequestRecord, ReadsTheWireFormsAndRefusesStrangers) {
  auto assign = json::from_json<CatalogRequest>(R"({"action":"assign","accountId":"a"})");
  ASSERT_TRUE(assign) << assign.error().message;
  // Points into `assign`, which has to stay alive for the checks. Fields left out read as no
  // repository and no wish to comment.
  const auto& only = std::get<catalog_request::Assign>(*assign);
  EXPECT_FALSE(only.repositoryId);
  EXPECT_FALSE(only.canComment);
  // List carries no fields of its own and lets foreign ones pass, whereas the start request in the
  // table below is refused for an extra `accountId`.
  auto list = json::from_json<CatalogRequest>(R"({"action":"list","accountId":"a","flowId":"f"})");
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_TRUE(std::holds_alternative<catalog_request::List>(*list));
  struct Refused {
    const char* text;
    const char* message;
  };
  for (const Refused& c : {
           Refused{R"({"action":"start"})", "missing field `provider`"},
           Refused{R"({"action":"start","provider":"github","accountId":"a"})",
                   "unknown field `accountId`, expected `provider`"},
           Refused{R"({"action":"revokeRepository","accountId":"a"})", "missing field `repositoryId`"},
           Refused{R"({"accountId":"a"})", "missing field `action`"},
           Refused{R"({"action":"List"})", "unknown variant `List`"},
       }) {
    auto read = json::from_json<CatalogRequest>(c.text);
    ASSERT_FALSE(read) << c.text;
    // Only the beginning is compared, so the reader may add details after it. The case of "List"
    // shows that action names must match in letter case.
    EXPECT_TRUE(read.error().message.starts_with(c.message)) << c.text << ": " << read.error().message;
  }
}

}  // namespace
}  // namespace tarn::bots::bot_catalog
