/*
 * Exercises the broker client in two suites: one uses the address rules and a transport that
 * records and fails, the other exchanges real requests with a BrokerFake. Tests of the second
 * suite start their own fake and stop at once if its origin is empty, since without a running fake
 * their later checks would mean nothing. From there a test builds a client on the fake's base
 * address, may script the next answer of an endpoint, calls a post function, and compares the
 * returned record or failure kind. The fake keeps a growing log of received requests, which shows
 * both what was sent and that nothing was sent.
 */
#include "github/broker_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bots/accounts/github_address.hpp"
#include "bots/accounts/github_transport.hpp"
#include "core/json.hpp"
#include "support/broker_fake.hpp"
#include "support/must.hpp"

namespace {

namespace broker = tarn_github::broker_client;
using broker::BrokerErrorKind;
using test_support::BrokerFake;

// Each call makes a new transport, so clients built from separate calls share no transport state.
// Tests that must look at the transport afterwards build their own BrokerPlatform instead.
broker::BrokerPlatform desktop() {
  return {std::make_shared<tarn::bots::GitHubTransport>(), tarn::bots::parse_github_address};
}

// Returns a copy of the client; the copy holds the transport through its shared pointer, so it
// outlives the platform value made here. The address goes straight to new_broker_client, with no
// environment variable involved.
broker::BrokerClient client_for(const std::string& base) {
  auto client = broker::new_broker_client(base, desktop());
  test_support::must(client, "the broker client was not made");
  return *client;
}

// Precondition: `request` is a JSON object, because the result of as_object is dereferenced
// without a check.
const tarn_core::json::Object& recorded(const tarn_core::json::Value& request) { return *request.as_object(); }

// A missing key and a value that is no string both give "<absent>", so a wrong request shows up as
// a readable mismatch in the comparison.
std::string member(const tarn_core::json::Value& request, std::string_view key) {
  const auto* value = recorded(request).find(key);
  return value && value->is_string() ? *value->as_string() : std::string("<absent>");
}

// Looks up a name inside the request's "headers" object; the tests ask with lower-case names.
// "<absent>" is also an expected result here: the login request must carry no authorization
// header.
std::string header(const tarn_core::json::Value& request, std::string_view name) {
  const auto* headers = recorded(request).find("headers");
  if (!headers || !headers->is_object()) return "<absent>";
  const auto* value = headers->as_object()->find(name);
  return value && value->is_string() ? *value->as_string() : std::string("<absent>");
}

// The order is head, then base. Both are strings, so swapping them would still compile but would
// send the two commits under each other's key.
tarn_github::GitHubPrRevision fake_revision() {
  return {std::string(BrokerFake::kHead), std::string(BrokerFake::kBase)};
}

// ---- without a network ----

TEST(BrokerClient, EachFailureKindHasItsSentence) {
  // The sentences are spelled out rather than taken from the client, so a change of wording there
  // has to be repeated here.
  const std::vector<std::pair<BrokerErrorKind, std::string_view>> cases = {
      {BrokerErrorKind::Unavailable, "The Tarn GitHub service is unavailable. Try again in a moment."},
      {BrokerErrorKind::SessionExpired, "The Tarn GitHub session expired or was disconnected. Connect again."},
      {BrokerErrorKind::AccessRefused, "GitHub refused access to the selected installation or repository."},
      {BrokerErrorKind::PullRequestChanged, "The pull request changed or closed. Read the latest revision."},
      {BrokerErrorKind::Refused, "The Tarn GitHub service refused this request. Check the connection code or review."},
  };
  for (const auto& [kind, text] : cases) EXPECT_EQ(broker::broker_error_text(kind), text);
}

TEST(BrokerClient, BrokerTokensAreFortyThreeUrlSafeCharacters) {
  const std::string good(BrokerFake::kSession);
  EXPECT_TRUE(broker::is_broker_token(good));
  // Six characters from the ends of the allowed ranges plus 37 letters make exactly 43.
  EXPECT_TRUE(broker::is_broker_token("Az09-_" + std::string(37, 'x')));
  // The first two are 42 and 44 characters long. The next four keep the length at 43 and put one
  // forbidden character in front, among them "+", "/" and "=", which ordinary Base64 uses but the
  // URL-safe form does not. The last is empty.
  for (const std::string& bad : {good.substr(1), good + "x", "+" + good.substr(1), "/" + good.substr(1),
                                 "=" + good.substr(1), " " + good.substr(1), std::string()}) {
    EXPECT_FALSE(broker::is_broker_token(bad)) << bad;
  }
}

TEST(BrokerClient, TheVariableChoosesTheBrokerOrSwitchesItOff) {
  struct Case {
    std::optional<std::string> variable;
    std::string want;  // the base address, "off", or "invalid"
  };
  const std::vector<Case> cases = {
      {std::nullopt, "https://tarn.typesafe.ai/api/github/"},
      {"", "off"},
      {" ", "invalid"},
      {"broker", "invalid"},
      {"https://tarn.typesafe.ai", "https://tarn.typesafe.ai/api/github/"},
      {"https://tarn.typesafe.ai/", "https://tarn.typesafe.ai/api/github/"},
      {"https://TARN.typesafe.ai:443", "https://tarn.typesafe.ai/api/github/"},
      {"https://tarn.typesafe.ai/other/", "https://tarn.typesafe.ai/other/"},
      {" https://broker.example/api/github/", "https://broker.example/api/github/"},
      {"http://broker.example/api/github", "http://broker.example/api/github"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable.value_or("<unset>"));
    auto client = broker::official_broker_base(c.variable, desktop());
    if (c.want == "invalid") {
      ASSERT_FALSE(client.has_value());
      EXPECT_EQ(client.error(), "The Tarn GitHub broker address is invalid.");
    } else if (c.want == "off") {
      // Off is a success, not an error: the outer expected has a value, and the optional inside it
      // is empty.
      ASSERT_TRUE(client.has_value());
      EXPECT_FALSE(client->has_value());
    } else {
      ASSERT_TRUE(client.has_value() && client->has_value());
      EXPECT_EQ((*client)->base_address(), c.want);
    }
  }
}

TEST(BrokerClient, EndpointPathsReplaceTheLastSegmentOfTheBase) {
  // Relative resolution drops what follows the last slash of the base path, so the final slash
  // decides the result: "/api/github/" gives "/api/github/v1/pull", but "/api/github" gives
  // "/api/v1/pull". The base's query and fragment vanish, while user, password and port stay. The
  // first row also shows that new_broker_client itself completes the bare built-in origin.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://tarn.typesafe.ai", "https://tarn.typesafe.ai/api/github/v1/pull"},
      {"https://broker.example/api/github/", "https://broker.example/api/github/v1/pull"},
      {"https://broker.example/api/github", "https://broker.example/api/v1/pull"},
      {"https://broker.example", "https://broker.example/v1/pull"},
      {"https://broker.example/a/?q=1#top", "https://broker.example/a/v1/pull"},
      {"https://user:pw@broker.example:8443/a/b", "https://user:pw@broker.example:8443/a/v1/pull"},
  };
  for (const auto& [base, want] : cases) {
    auto client = broker::new_broker_client(base, desktop());
    ASSERT_TRUE(client.has_value()) << base;
    EXPECT_EQ(broker::resolve(client->base(), "v1/pull"), want) << base;
  }
  // A mailto address is an absolute URL, so a client can be made, but it has no path hierarchy to
  // resolve against. send_authorized turns that empty result into Unavailable before it sends
  // anything.
  auto opaque = broker::new_broker_client("mailto:broker@example.com", desktop());
  ASSERT_TRUE(opaque.has_value());
  EXPECT_EQ(broker::resolve(opaque->base(), "v1/pull"), std::nullopt);
}

TEST(BrokerClient, AStoredConnectionMustBelongToTheConfiguredBroker) {
  const std::string former(broker::kFormerBuiltInAddress);
  const std::string built_in(broker::kBuiltInBase);
  const std::string changed = "The configured GitHub service changed. Disconnect GitHub and reconnect.";
  struct Case {
    std::string stored;
    std::optional<std::string> variable;
    std::string want;  // "ok" or the error text
  };
  // The stored text must equal the configured base exactly; a missing final slash already counts
  // as a change. The former address is accepted only while the configured broker is the built-in
  // one, whether by an unset variable or by naming its origin. A switched-off broker reports a
  // change, whereas an unreadable address reports its own sentence.
  const std::vector<Case> cases = {
      {built_in, std::nullopt, "ok"},
      {former, std::nullopt, "ok"},
      {former, "https://tarn.typesafe.ai/", "ok"},
      {"https://broker.example/api/github/", "https://broker.example/api/github/", "ok"},
      {former, "https://broker.example/api/github/", changed},
      {built_in, "https://broker.example/api/github/", changed},
      {"https://broker.example/api/github", "https://broker.example/api/github/", changed},
      {built_in, "", changed},
      {built_in, "broker", "The Tarn GitHub broker address is invalid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored + " / " + c.variable.value_or("<unset>"));
    auto client = broker::check_broker_unchanged(c.stored, c.variable, desktop());
    if (c.want == "ok") {
      ASSERT_TRUE(client.has_value());
    } else {
      ASSERT_FALSE(client.has_value());
      EXPECT_EQ(client.error(), c.want);
    }
  }
}

TEST(BrokerClient, OnlyGitHubsOwnSignInPageIsShown) {
  // The rules apply to the parsed address, so capitals in the host and an explicit port 443 pass.
  // A lone "#" already counts as a fragment, a final slash makes another path, and a password
  // without a user name is refused too. The host must match as a whole: neither a subdomain nor a
  // longer name beginning with "github.com" will do. A query is allowed, since it carries the
  // sign-in parameters.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://github.com/login/oauth/authorize", true},
      {"https://github.com/login/oauth/authorize?client_id=Iv1.x&state=abc", true},
      {"https://GitHub.com:443/login/oauth/authorize?x", true},
      {"https://github.com:8443/login/oauth/authorize", false},
      {"https://user@github.com/login/oauth/authorize", false},
      {"https://:pw@github.com/login/oauth/authorize", false},
      {"https://github.com/login/oauth/authorize#frag", false},
      {"https://github.com/login/oauth/authorize#", false},
      {"https://github.com/oauth/authorize", false},
      {"https://github.com/login/oauth/authorize/", false},
      {"http://github.com/login/oauth/authorize", false},
      {"https://github.com.evil.example/login/oauth/authorize", false},
      {"https://api.github.com/login/oauth/authorize", false},
      {"github.com/login/oauth/authorize", false},
      {"", false},
  };
  for (const auto& [url, want] : cases) {
    EXPECT_EQ(broker::check_authorization_url(url, tarn::bots::parse_github_address), want) << url;
  }
}

// The one road into the built-in broker without the network: what it is handed.
class RecordingTransport final : public tarn_github::HttpTransport {
 public:
  // Copies, in the order of sending, so a test can read them after the call has returned.
  std::vector<tarn_github::HttpRequest> sent;
  std::expected<tarn_github::HttpResponse, tarn_github::HttpFailure> send(
      const tarn_github::HttpRequest& request) override {
    // Recorded before failing, so the request can be inspected although the caller gets only a
    // failure. The Transport kind reaches the caller as Unavailable.
    sent.push_back(request);
    tarn_github::HttpFailure failure;
    failure.kind = tarn_github::HttpFailure::Kind::Transport;
    return std::unexpected(failure);
  }
};

TEST(BrokerClient, TheBuiltInBrokerIsAskedUnderItsPathWithTheLimitsSet) {
  // The test keeps its own pointer to the transport that the client shares; otherwise it could not
  // reach `sent`.
  auto transport = std::make_shared<RecordingTransport>();
  auto client = broker::official_broker_base(std::nullopt, {transport, tarn::bots::parse_github_address});
  ASSERT_TRUE(client.has_value() && client->has_value());
  EXPECT_EQ(broker::post_pull(**client, BrokerFake::kGrant, 12).error(), BrokerErrorKind::Unavailable);
  ASSERT_EQ(transport->sent.size(), 1u);
  const auto& request = transport->sent.front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "https://tarn.typesafe.ai/api/github/v1/pull");
  // The pull request is asked for by its bare number, which is a complete JSON text, not by an
  // object with a "number" key.
  EXPECT_EQ(request.body, "12");
  const tarn_github::HttpHeaders headers = {{"accept", "application/json"},
                                            {"authorization", "Bearer " + std::string(BrokerFake::kGrant)},
                                            {"content-type", "application/json"}};
  EXPECT_EQ(request.headers, headers);
  // Durations compare across units: the client's 55'000 milliseconds equal 55 seconds.
  EXPECT_EQ(request.timeout, std::chrono::seconds(55));
  EXPECT_EQ(request.max_body, 600'000u);
}

TEST(BrokerClient, ABodyThatIsNoJsonTextIsRefusedUnsent) {
  auto transport = std::make_shared<RecordingTransport>();
  auto client =
      broker::new_broker_client("https://broker.example/api/github/", {transport, tarn::bots::parse_github_address});
  ASSERT_TRUE(client.has_value());
  // The byte 0xFF cannot occur in UTF-8, so the review has no valid JSON text. The space after the
  // escape matters: without it the "b" of "byte" would be read as another hexadecimal digit.
  broker::Review review{12, fake_revision(), {"bad \xff byte", {}}};
  // This transport can only produce Unavailable, so Refused shows that send_authorized stopped at
  // body_text, before calling post.
  EXPECT_EQ(broker::post_review(*client, review, BrokerFake::kGrant).error(), BrokerErrorKind::Refused);
  EXPECT_TRUE(transport->sent.empty());
}

// ---- against the broker fake ----

TEST(BrokerClientFake, TheVariableLeadsToTheFakeWhileItRuns) {
  BrokerFake fake;
  ASSERT_FALSE(fake.origin().empty());
  // The running fake is what the environment variable names, so the normal path through
  // configured_broker_address leads to it without further setup.
  EXPECT_EQ(broker::configured_broker_address(), fake.base());
  auto client = broker::check_broker_unchanged(fake.base(), broker::configured_broker_address(), desktop());
  ASSERT_TRUE(client.has_value());
  EXPECT_TRUE(broker::post_login(*client).has_value());
}

TEST(BrokerClientFake, EachEndpointSendsItsRecordAndReadsItsAnswer) {
  BrokerFake fake;
  ASSERT_FALSE(fake.origin().empty());
  const auto client = client_for(fake.base());
  const std::string session(BrokerFake::kSession);
  const std::string grant(BrokerFake::kGrant);

  // The calls follow the life of a connection, because later ones need earlier results: login
  // yields the attempt and its proof, connect trades them for a session, the session obtains a
  // grant, and the grant opens the pull request. Revoke and disconnect come last. The `want` list
  // below relies on this same order.
  auto login = broker::post_login(client);
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->attempt_id, BrokerFake::kAttempt);
  EXPECT_EQ(login->proof, BrokerFake::kProof);
  EXPECT_TRUE(broker::check_authorization_url(login->authorization_url, tarn::bots::parse_github_address));

  // The proof travels as the bearer token; only the attempt and the code go into the body.
  auto linked = broker::post_connect(client, login->proof, {login->attempt_id, std::string(BrokerFake::kCode)});
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(linked->identity, (tarn_github::GitHubIdentity{583231, "octo"}));
  EXPECT_EQ(linked->token, session);

  const tarn_github::GitHubRepository repository{7, 42, "octo/tarn", true};
  auto repositories = broker::post_repositories(client, session);
  ASSERT_TRUE(repositories.has_value());
  EXPECT_EQ(*repositories, std::vector{repository});

  // Installation first, then repository. Both are plain integers, so the compiler would not notice
  // a swap.
  auto scoped = broker::post_grant(client, session, {7, 42});
  ASSERT_TRUE(scoped.has_value());
  EXPECT_EQ(scoped->repository, repository);
  EXPECT_EQ(scoped->token, grant);

  auto details = broker::post_pull(client, grant, 12);
  ASSERT_TRUE(details.has_value());
  EXPECT_EQ(details->repository, repository);
  EXPECT_EQ(details->revision, fake_revision());
  EXPECT_EQ(details->author, "octo");
  EXPECT_EQ(details->changed_files, 1u);

  // The revision just read from the pull request is sent back with the page number; a different
  // head commit is answered with PullRequestChanged.
  auto page = broker::post_files(client, grant, {12, details->revision, 1});
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->files.size(), 1u);
  EXPECT_EQ(page->files[0].path, "src/broker.cpp");
  EXPECT_EQ(page->files[0].previous_path, std::nullopt);
  EXPECT_EQ(page->files[0].patch_status, tarn_github::GitHubPatchStatus::Available);
  EXPECT_EQ(page->next_page, std::nullopt);

  auto summary = broker::post_summary(client, grant);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->repository, repository);
  ASSERT_EQ(summary->checks.size(), 1u);
  EXPECT_EQ(summary->checks[0].conclusion, std::nullopt);
  EXPECT_EQ(summary->checks_for_run_id, 300u);

  // The quotation marks in the comment text check escaping: they must arrive in the request body
  // as \"d\".
  const broker::Review review{
      12,
      details->revision,
      {"Looks sound.", {{"src/broker.cpp", 3, tarn_github::GitHubReviewSide::Right, "Why \"d\"?"}}}};
  auto published = broker::post_review(client, review, grant);
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(published->id, 9001u);
  EXPECT_EQ(published->commit_sha, BrokerFake::kHead);

  auto revoked = broker::post_revoke(client, grant);
  ASSERT_TRUE(revoked.has_value());
  EXPECT_TRUE(revoked->ok);
  auto disconnected = broker::post_disconnect(client, session);
  ASSERT_TRUE(disconnected.has_value());
  EXPECT_TRUE(disconnected->ok);

  const std::string head(BrokerFake::kHead), base(BrokerFake::kBase);
  // Key order matters here, as bodies are compared as text, not as parsed JSON.
  const std::string revision = R"({"headSha":")" + head + R"(","baseSha":")" + base + R"("})";
  struct Sent {
    std::string path;
    std::string bearer;  // empty: no authorization header
    std::string body;
  };
  // One row per call above, in the same order. Bodies must match byte for byte: keys in the order
  // of the Mapping fields, no spaces, and "{}" for requests that have no record to send.
  const std::vector<Sent> want = {
      {"/api/github/v1/login", "", "{}"},
      {"/api/github/v1/connect", std::string(BrokerFake::kProof),
       R"({"attemptId":")" + std::string(BrokerFake::kAttempt) + R"(","code":")" + std::string(BrokerFake::kCode) +
           R"("})"},
      {"/api/github/v1/repositories", session, "{}"},
      {"/api/github/v1/grant", session, R"({"installationId":7,"repositoryId":42})"},
      {"/api/github/v1/pull", grant, "12"},
      {"/api/github/v1/files", grant, R"({"number":12,"revision":)" + revision + R"(,"page":1})"},
      {"/api/github/v1/summary", grant, "{}"},
      {"/api/github/v1/review", grant,
       R"({"number":12,"revision":)" + revision +
           R"(,"draft":{"body":"Looks sound.","comments":[{"path":"src/broker.cpp","line":3,"side":"RIGHT","body":"Why \"d\"?"}]}})"},
      {"/api/github/v1/revoke", grant, "{}"},
      {"/api/github/v1/disconnect", session, "{}"},
  };
  const auto requests = fake.requests();
  // Must stop the test on a mismatch, since the loop indexes both lists by the length of `want`.
  ASSERT_EQ(requests.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].path);
    EXPECT_EQ(member(requests[i], "method"), "POST");
    EXPECT_EQ(member(requests[i], "path"), want[i].path);
    EXPECT_EQ(member(requests[i], "body"), want[i].body);
    EXPECT_EQ(header(requests[i], "accept"), "application/json");
    EXPECT_EQ(header(requests[i], "content-type"), "application/json");
    EXPECT_EQ(header(requests[i], "authorization"),
              want[i].bearer.empty() ? std::string("<absent>") : "Bearer " + want[i].bearer);
  }
}

TEST(BrokerClientFake, StatusesBecomeTheirKindsWithoutWaitingOrRetrying) {
  BrokerFake fake;
  ASSERT_FALSE(fake.origin().empty());
  const auto client = client_for(fake.base());
  struct Case {
    std::string answer;
    BrokerErrorKind want;
  };
  // Only 200 counts as success: a 201 is Unavailable even with a well-formed receipt, and so is a
  // redirect. 403 and 404 share one kind, so the caller cannot tell a forbidden repository from an
  // absent one. The retry-after of 3600 would hold the test for an hour if the client obeyed it.
  // The last row announces 700,000 bytes, beyond the 600,000 cap, yet the status still decides the
  // kind.
  const std::vector<Case> cases = {
      {R"({"status":401})", BrokerErrorKind::SessionExpired},
      {R"({"status":403})", BrokerErrorKind::AccessRefused},
      {R"({"status":404})", BrokerErrorKind::AccessRefused},
      {R"({"status":409})", BrokerErrorKind::PullRequestChanged},
      {R"({"status":422})", BrokerErrorKind::Refused},
      {R"({"status":429,"headers":[["retry-after","3600"]]})", BrokerErrorKind::Unavailable},
      {R"({"status":500})", BrokerErrorKind::Unavailable},
      {R"({"status":503})", BrokerErrorKind::Unavailable},
      {R"({"status":201,"body":{"ok":true}})", BrokerErrorKind::Unavailable},
      {R"({"status":204,"body":""})", BrokerErrorKind::Unavailable},
      {R"({"status":302,"headers":[["location","https://example.com/"]]})", BrokerErrorKind::Unavailable},
      // The body of a refusal is never read, however long.
      {R"({"status":401,"size":700000})", BrokerErrorKind::SessionExpired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ASSERT_TRUE(fake.script(R"({"revoke":)" + c.answer + "}"));
    // The log keeps the requests of earlier rounds, so the count is compared with its value just
    // before the call.
    const std::size_t before = fake.requests().size();
    auto answer = broker::post_revoke(client, BrokerFake::kGrant);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.want);
    EXPECT_EQ(fake.requests().size(), before + 1);  // sent once, never again
    // The sentence is meant for display, so the bearer token must not appear in it; npos means it
    // was not found.
    EXPECT_EQ(std::string(broker::broker_error_text(answer.error())).find(BrokerFake::kGrant), std::string::npos);
  }
}

TEST(BrokerClientFake, TheFakesOwnRefusalsReachTheCaller) {
  BrokerFake fake;
  ASSERT_FALSE(fake.origin().empty());
  const auto client = client_for(fake.base());
  auto stale = fake_revision();
  // Keeps the length and form of a commit id, so only its value can be the reason for the refusal.
  stale.head_sha = std::string(40, '3');
  EXPECT_EQ(broker::post_files(client, BrokerFake::kGrant, {12, stale, 1}).error(),
            BrokerErrorKind::PullRequestChanged);
  // The fake knows pull request 12, not 13.
  EXPECT_EQ(broker::post_pull(client, BrokerFake::kGrant, 13).error(), BrokerErrorKind::AccessRefused);
  // The client passes the code on as given, so a wrong code of the right length is turned down by
  // the broker, not locally.
  EXPECT_EQ(broker::post_connect(client, BrokerFake::kProof, {std::string(BrokerFake::kAttempt), std::string(43, 'x')})
                .error(),
            BrokerErrorKind::Refused);
  // A well-formed token the broker no longer knows.
  EXPECT_EQ(broker::post_summary(client, std::string(43, 'z')).error(), BrokerErrorKind::SessionExpired);
}

TEST(BrokerClientFake, TheAnswerCapIsSixHundredThousandBytes) {
  BrokerFake fake;
  ASSERT_FALSE(fake.origin().empty());
  const auto client = client_for(fake.base());
  // "size" sets the length of the whole answer. The limit is inclusive: 600,000 bytes are read,
  // and one more gives Unavailable instead of a shortened answer.
  ASSERT_TRUE(fake.script(R"({"revoke":{"body":{"ok":true},"size":600000}})"));
  auto at_cap = broker::post_revoke(client, BrokerFake::kGrant);
  ASSERT_TRUE(at_cap.has_value());
  EXPECT_TRUE(at_cap->ok);
  ASSERT_TRUE(fake.script(R"({"revoke":{"body":{"ok":true},"size":600001}})"));
  auto over = broker::post_revoke(client, BrokerFake::kGrant);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), BrokerErrorKind::Unavailable);
}

TEST(BrokerClientFake, AnswersAreReadStrictly) {
  BrokerFake fake;
  ASSERT_FALSE(fake.origin().empty());
  const auto client = client_for(fake.base());
  const std::string session(BrokerFake::kSession);
  struct Case {
    std::string endpoint;
    std::string body;  // a JSON string holding the answer's text
    bool reads;
  };
  // Already escaped once, because it is spliced into a JSON string; in a raw literal the
  // backslashes remain in the text.
  const std::string repository = R"({\"installationId\":7,\"id\":42,\"fullName\":\"octo/tarn\",\"private\":true})";
  // A final newline is fine, but a second value, a repeated key, a wrong type or a missing field
  // makes the answer unreadable. Unknown keys are refused in the broker's own records, such as
  // "scope" beside a token, but accepted inside the nested identity and repository ("type", "x").
  // Repeated keys fail even in a nested record, and a negative id does not read. The token "t" is
  // accepted, so reading does not check a token's form.
  const std::vector<Case> cases = {
      {"revoke", R"("{\"ok\":true}\n")", true},
      {"revoke", R"("{\"ok\":true} {\"ok\":true}")", false},
      {"revoke", R"("{\"ok\":true,\"at\":1}")", false},
      {"revoke", R"("{\"ok\":true,\"ok\":false}")", false},
      {"revoke", R"("{\"ok\":\"yes\"}")", false},
      {"revoke", R"("{}")", false},
      {"revoke", R"("not json")", false},
      {"connect", R"("{\"identity\":{\"id\":1,\"login\":\"octo\",\"type\":\"User\"},\"token\":\"t\"}")", true},
      {"connect", R"("{\"identity\":{\"id\":1,\"login\":\"octo\"},\"token\":\"t\",\"scope\":\"x\"}")", false},
      {"login", R"("{\"attemptId\":\"a\",\"proof\":\"p\",\"authorizationUrl\":\"u\",\"expiresAt\":1}")", false},
      {"login", R"("{\"attemptId\":\"a\",\"authorizationUrl\":\"u\"}")", false},
      {"grant", R"("{\"repository\":)" + repository + R"(,\"token\":null}")", false},
      {"grant", R"("{\"repository\":)" + repository + R"(,\"token\":\"t\",\"expires\":1}")", false},
      {"grant",
       R"("{\"repository\":{\"installationId\":7,\"id\":42,\"fullName\":\"o/n\",\"private\":true,\"x\":1},\"token\":\"t\"}")",
       true},
      {"repositories", R"("[)" + repository + R"(,)" + repository + R"(]")", true},
      {"repositories",
       R"("[{\"installationId\":7,\"id\":42,\"fullName\":\"o/n\",\"fullName\":\"o/m\",\"private\":true}]")", false},
      {"repositories", R"("[{\"installationId\":-7,\"id\":42,\"fullName\":\"o/n\",\"private\":true}]")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint + " " + c.body);
    // For revoke with the body "{}" the script becomes {"revoke":{"body":"{}"}}. Giving the answer
    // as a string is what allows broken JSON and repeated keys to reach the client unchanged.
    ASSERT_TRUE(fake.script(R"({")" + c.endpoint + R"(":{"body":)" + c.body + "}}"));
    // An endpoint not named below leaves this false, so a row for a new endpoint needs its own
    // line here; otherwise a row expecting failure would pass without a request.
    bool read = false;
    if (c.endpoint == "revoke") read = broker::post_revoke(client, BrokerFake::kGrant).has_value();
    if (c.endpoint == "connect") read = broker::post_connect(client, BrokerFake::kProof, {"a", "c"}).has_value();
    if (c.endpoint == "login") read = broker::post_login(client).has_value();
    if (c.endpoint == "grant") read = broker::post_grant(client, session, {7, 42}).has_value();
    if (c.endpoint == "repositories") read = broker::post_repositories(client, session).has_value();
    EXPECT_EQ(read, c.reads);
  }
}

TEST(BrokerClientFake, ATokenOfAnotherFormIsNeverSent) {
  BrokerFake fake;
  ASSERT_FALSE(fake.origin().empty());
  const auto client = client_for(fake.base());
  const std::string grant(BrokerFake::kGrant);
  // Lengths 42 and 44, then two of the right length with a character outside the URL-safe set.
  for (const std::string& token : {grant.substr(1), grant + "g", "+" + grant.substr(1), "/" + grant.substr(1)}) {
    EXPECT_EQ(broker::post_summary(client, token).error(), BrokerErrorKind::SessionExpired) << token;
  }
  // The kind is the same as for a 401 answer; only the empty log proves that the client decided
  // this by itself.
  EXPECT_TRUE(fake.requests().empty());
}

TEST(BrokerClientFake, AnHttpBrokerIsNeverAsked) {
  BrokerFake fake;
  ASSERT_FALSE(fake.origin().empty());
  // Cuts the five characters of "https" and puts "http" in front, so host, port and path still
  // lead to the running fake.
  const std::string plain = "http" + fake.base().substr(5);
  // Making a client for an http address succeeds; the refusal comes with the first request, with
  // or without a bearer token.
  const auto client = client_for(plain);
  EXPECT_EQ(broker::post_login(client).error(), BrokerErrorKind::Unavailable);
  EXPECT_EQ(broker::post_summary(client, BrokerFake::kGrant).error(), BrokerErrorKind::Unavailable);
  EXPECT_TRUE(fake.requests().empty());
}

TEST(BrokerClientFake, ASlowBrokerRunsOutOfTime) {
  BrokerFake fake;
  ASSERT_FALSE(fake.origin().empty());
  auto client = client_for(fake.base());
  // Changes this client object alone, as the limit is stored in the client and not in the shared
  // transport. It must stay shorter than the scripted delay, or the answer would arrive in time.
  client.set_request_timeout(std::chrono::milliseconds(300));
  ASSERT_TRUE(fake.script(R"({"summary":{"delay":30}})"));
  EXPECT_EQ(broker::post_summary(client, BrokerFake::kGrant).error(), BrokerErrorKind::Unavailable);
}

}  // namespace
