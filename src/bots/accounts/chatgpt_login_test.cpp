// The ChatGPT sign-in against the HTTPS fake of the sign-in service: a real
// loopback listener, a browser stand-in that follows the authorize redirect,
// and the state file on disk.

#include "bots/accounts/chatgpt_login.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/http_exchange.hpp"
#include "bots/accounts/chatgpt_tokens.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "support/chatgpt_fake.hpp"
#include "support/loopback_ports.hpp"
#include "support/machine_needs.hpp"
#include "support/small_disk.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots::chatgpt_login {
namespace {

namespace fs = std::filesystem;
using test_support::ChatGptFake;

// An HTTP GET with no redirects followed: the status and the Location, if any.
std::pair<long, std::string> get(const std::string& url) {
  // Only the Location text is kept, so the caller decides whether to follow it. A relative
  // Location would come back as it was sent.
  http::Request request{.url = url};
  request.no_proxy = true;
  std::string location;
  auto head = http::exchange(request, [](const http::Head&) { return true; }, [](std::string_view) { return true; });
  // A failed exchange becomes status 0 with no location, so a caller testing for 302 needs no
  // separate error path.
  if (!head) return {0, ""};
  if (auto found = head->header("location")) location = std::string(*found);
  return {head->status, location};
}

// The browser: opens the authorize address and follows its redirect to the loopback callback.
void follow_redirect(const std::string& url) {
  auto [status, location] = get(url);
  // One hop only: a 302 with a Location is followed, and whatever the callback answers is dropped.
  // Tests learn the outcome from the login's status instead.
  if (status == 302 && !location.empty()) (void)get(location);
}

// One sign-in world: a fake service, a folder for the state file, a settable clock and a record of
// what the login did. The callbacks handed out by open() capture this fixture, so a login must be
// destroyed before it; the tests get that by declaring the fixture first.
struct Fixture {
  ChatGptFake fake;
  // The default is a fresh temporary folder. The tests about failing writes pass the root of a
  // small disk instead, so that the state file lands there.
  explicit Fixture(fs::path folder = test_support::make_temp_dir("chatgpt-login")) : dir(std::move(folder)) {}
  fs::path dir;
  // Zero means real time; any other value is returned as the login's present moment. It is atomic
  // because the login may read it from another thread while a test moves it.
  std::atomic<std::int64_t> clock{0};
  // Guards `announced` and `opened`, which the login's callbacks append to while the test thread
  // reads them.
  std::mutex lock;
  std::vector<ChatGptStatus> announced;
  std::vector<std::string> opened;
  // Called from the login's open_browser callback without the lock, so a test replaces it while no
  // sign-in is running. An empty function means that no browser answers.
  std::function<void(const std::string&)> browser = follow_redirect;

  // Each call builds a new login over the same "chatgpt.json" and the same records. A second call
  // therefore acts as a restart or a later run: it knows what the file holds and nothing of the
  // first login's memory.
  std::unique_ptr<ChatGptLogin> open() {
    return std::make_unique<ChatGptLogin>(LoginOptions{
        .file = dir / "chatgpt.json",
        .announce =
            [this](const ChatGptStatus& status) {
              std::lock_guard guard(lock);
              announced.push_back(status);
            },
        .open_browser =
            [this](const std::string& url) {
              {
                // The inner scope releases the lock before the browser runs. The browser makes
                // whole HTTP round trips, and an announcement made meanwhile needs this same
                // mutex, which is not recursive.
                std::lock_guard guard(lock);
                opened.push_back(url);
              }
              // Calling an empty std::function would throw, so the check is what lets a test
              // switch the browser off with `{}`.
              if (browser) browser(url);
            },
        .now = [this] { return clock.load() != 0 ? clock.load() : now_seconds(); },
        .sign_in_wait = std::chrono::seconds(60)});
  }
  std::size_t announcements() {
    std::lock_guard guard(lock);
    return announced.size();
  }
  // The status changes before it is announced: waits for the announcement.
  bool last_announced(const std::function<bool(const ChatGptStatus&)>& holds) {
    // The lock is taken inside the predicate, once per evaluation. Held around the whole wait, it
    // would block the very announcement being waited for.
    return test_support::wait_for([&] {
      std::lock_guard guard(lock);
      return !announced.empty() && holds(announced.back());
    });
  }
  // Hands out a copy, so a caller can index it without the lock while the login still appends.
  std::vector<std::string> opened_pages() {
    std::lock_guard guard(lock);
    return opened;
  }
  // Waits for the phase to leave SigningIn rather than to reach SignedIn, so an attempt that fails
  // gives false at once instead of using up the whole wait.
  bool signed_in(ChatGptLogin& login) {
    return test_support::wait_for([&] { return login.status().phase != ChatGptPhase::SigningIn; }) &&
           login.status().phase == ChatGptPhase::SignedIn;
  }
  // Reads the disk, not the login's memory. A missing or malformed file comes back as default
  // Credentials, which hold no session, so dereferencing `session` is only valid after a sign-in
  // was stored.
  Credentials stored() { return read_state(dir / "chatgpt.json").value_or(Credentials{}); }
  // Counts recorded requests with exactly this path. A non-empty `grant` must also occur somewhere
  // in the body, so "grant_type=refresh_token" counts refreshes and "refresh_token=" plus a token
  // counts the uses of that one token.
  std::size_t requests_to(std::string_view path, std::string_view grant = {}) {
    std::size_t count = 0;
    for (const auto& entry : fake.requests()) {
      const auto& record = *entry.as_object();
      if (*record.find("path")->as_string() != path) continue;
      if (!grant.empty() && record.find("body")->as_string()->find(grant) == std::string::npos) continue;
      ++count;
    }
    return count;
  }
};

// Follows one installation from no state file through registration to a second sign-in, checking
// the address opened, the file written and the statuses announced on the way.
TEST(ChatGptLogin, SignsInThroughTheBrowserAndStoresThePrivateSession) {
  Fixture f;
  ASSERT_FALSE(f.fake.origin().empty());
  auto login = f.open();
  EXPECT_EQ(login->status().phase, ChatGptPhase::SignedOut);
  EXPECT_EQ(login->start_sign_in().phase, ChatGptPhase::SigningIn);
  EXPECT_EQ(login->start_sign_in().phase, ChatGptPhase::SigningIn);  // the second starts nothing
  ASSERT_TRUE(f.signed_in(*login)) << login->status().detail.value_or("");
  EXPECT_EQ(login->status().email, "person@example.com");
  EXPECT_EQ(login->status().signInUrl, std::nullopt) << "the page to open goes with the attempt";
  // Two starts but one page: the second call joined the running attempt.
  ASSERT_EQ(f.opened.size(), 1u);
  // Waiting here matters for the reads below, which take `announced` without the lock: the final
  // announcement has to be in before they run.
  ASSERT_TRUE(f.last_announced([](const ChatGptStatus& s) { return s.phase == ChatGptPhase::SignedIn; }));
  // A lower bound, since a status carrying the page to open can be announced between SigningIn and
  // SignedIn.
  ASSERT_GE(f.announcements(), 2u);
  EXPECT_EQ(f.announced.front().phase, ChatGptPhase::SigningIn);

  // The first sign-in registers the installation; the code's "+" reached the exchange.
  const std::string& url = f.opened.front();
  // authorize_url rewrites the spaces of the encoded form from "+" to "%20", and the scope list
  // checked next is where such spaces occur.
  EXPECT_EQ(url.find('+'), std::string::npos);
  EXPECT_NE(url.find("scope=openid%20profile%20email%20offline_access%20resource.invoke%20chatgpt.tokens.use.direct"),
            std::string::npos);
  // With no client stored, the request goes out under the shared client name together with an
  // agent name hint. The second sign-in below has a registered client and sends no hint.
  EXPECT_NE(url.find("?client_id=dynamic_agent_client&agent_name_hint=Tarn&ext_agent_host_id=urn%3Auuid%3A"),
            std::string::npos);

  const Credentials state = f.stored();
  EXPECT_EQ(state.clientId, "tarn-client-1");
  ASSERT_TRUE(state.session);
  EXPECT_EQ(state.session->subject, "user-1");
  EXPECT_FALSE(state.planConsentMissing);
  struct stat info {};
  ASSERT_EQ(::stat((f.dir / "chatgpt.json").c_str(), &info), 0);
  // The mask drops the file type bits. What remains must be read and write for the owner alone,
  // because the file holds the tokens.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto token = login->access_token();
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(*token, state.session->accessToken);
  // No token in anything the UI is told.
  for (const auto& status : f.announced) {
    // Checks the serialized form, so a token would be found in any field of the status, the detail
    // text included.
    const std::string text = tarn_core::json::to_json(status);
    EXPECT_EQ(text.find("fake-access"), std::string::npos);
    EXPECT_EQ(text.find("fake-refresh"), std::string::npos);
  }

  // A later sign-in carries the registered client and the account's e-mail.
  auto again = f.open();
  // With the browser off, the attempt stays in SigningIn, which is the only time signInUrl can be
  // observed.
  f.browser = {};
  again->start_sign_in();
  // The fixture's list already holds the first login's page at index 0, so the second login's page
  // is the one at index 1.
  ASSERT_TRUE(test_support::wait_for([&] { return f.opened_pages().size() == 2; }));
  const std::string page = f.opened_pages()[1];
  EXPECT_NE(page.find("?client_id=tarn-client-1&ext_agent_host_id="), std::string::npos);
  EXPECT_NE(page.find("&login_hint=person%40example.com"), std::string::npos);
  // authorize_url adds this pair only for a request with ask_consent set, which the state stored
  // by the first sign-in does not call for.
  EXPECT_EQ(page.find("prompt=consent"), std::string::npos);
  // No browser answered: the waiting status carries the page to open by hand.
  ASSERT_TRUE(test_support::wait_for([&] { return again->status().signInUrl.has_value(); }));
  EXPECT_EQ(again->status().signInUrl, page);
  EXPECT_TRUE(f.last_announced([&](const ChatGptStatus& s) { return s.signInUrl == page; })) << "and the page is told";
}

// Pins both sides of the refresh margin. For a session expiring at 1000, a call at 939 returns the
// stored token and a call at 940 refreshes.
TEST(ChatGptLogin, RefreshesSixtySecondsBeforeExpiryAndNotSooner) {
  Fixture f;
  auto login = f.open();
  login->start_sign_in();
  ASSERT_TRUE(f.signed_in(*login));
  // A copy, because the refresh below replaces the session in the file and both tokens are
  // compared with the old ones.
  const Session first = *f.stored().session;

  f.clock = first.expiresAt - 61;
  ASSERT_EQ(login->access_token().value_or(""), first.accessToken);
  EXPECT_EQ(f.requests_to("/api/accounts/oauth/token", "grant_type=refresh_token"), 0u);

  f.clock = first.expiresAt - 60;
  auto refreshed = login->access_token();
  ASSERT_TRUE(refreshed) << refreshed.error().message();
  EXPECT_NE(*refreshed, first.accessToken);
  EXPECT_EQ(f.requests_to("/api/accounts/oauth/token", "grant_type=refresh_token"), 1u);
  const Credentials state = f.stored();
  // A refresh that ran to its end leaves no half-finished copy in the file.
  EXPECT_FALSE(state.pendingRefresh);
  EXPECT_EQ(state.session->accessToken, *refreshed);
  // The service hands out a new refresh token with each refresh, so storing only the new access
  // token would leave a spent one behind.
  EXPECT_NE(state.session->refreshToken, first.refreshToken);
}

TEST(ChatGptLogin, ARefreshWhoseWriteFailsKeepsTheNewTokensForTheSession) {
  auto disk = test_support::SmallDisk::mount(256 * 1024);
  TARN_NEED(disk, "needs a small disk, but " << disk.error());
  // The state file lives on the small disk, so filling the disk makes the next save fail while the
  // network keeps working.
  Fixture f((*disk)->root());
  // Short sessions, so the refreshes' ID tokens stay valid on the test's clock.
  ASSERT_TRUE(f.fake.set(R"({"expires_in": 120})"));
  auto login = f.open();
  login->start_sign_in();
  ASSERT_TRUE(f.signed_in(*login));
  const Session first = *f.stored().session;
  // The raw bytes, to show later that the failed write neither truncated nor changed the old file.
  const std::string saved = test_support::read_file(f.dir / "chatgpt.json");

  (*disk)->fill();
  // At the expiry itself a refresh is certainly due, as the margin starts sixty seconds earlier.
  f.clock = first.expiresAt;
  auto refreshed = login->access_token();
  // The service did answer, but the call still reports the failed save. Only the next call hands
  // out the new token.
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().kind, LoginError::Kind::Local);
  EXPECT_NE(refreshed.error().message().find("No space left on device"), std::string::npos)
      << refreshed.error().message();
  EXPECT_EQ(refreshed.error().message().find("fake-"), std::string::npos);
  // A failed save is not a lost session: the phase stays and the reason moves into the detail.
  EXPECT_EQ(login->status().phase, ChatGptPhase::SignedIn);
  EXPECT_EQ(login->status().detail, refreshed.error().message());
  EXPECT_EQ(test_support::read_file(f.dir / "chatgpt.json"), saved);

  // The spent refresh token's successor is used from memory, not refreshed again.
  auto token = login->access_token();
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_NE(*token, first.accessToken);
  EXPECT_EQ(login->access_token().value_or(""), *token);
  // Three token requests so far and one refresh. Sending the old refresh token again would present
  // one that is already spent.
  EXPECT_EQ(f.requests_to("/api/accounts/oauth/token", "grant_type=refresh_token"), 1u);

  // With room again, the next refresh sends the successor and is stored.
  (*disk)->free_space();
  // The second session arrived at first.expiresAt with 120 seconds to live. If the first expired
  // at 1000, the second expires at 1120, which is where the clock now stands.
  f.clock = first.expiresAt + 120;
  auto later = login->access_token();
  ASSERT_TRUE(later) << later.error().message();
  EXPECT_EQ(f.requests_to("/api/accounts/oauth/token", "grant_type=refresh_token"), 2u);
  // Two refreshes went out, yet only one carried the first refresh token, so the other used the
  // successor that had been kept in memory.
  EXPECT_EQ(f.requests_to("/api/accounts/oauth/token", "refresh_token=" + first.refreshToken), 1u);
  EXPECT_EQ(f.stored().session->accessToken, *later);
}

TEST(ChatGptLogin, ConcurrentTokenRequestsShareOneRefresh) {
  Fixture f;
  auto login = f.open();
  login->start_sign_in();
  ASSERT_TRUE(f.signed_in(*login));
  // Puts every caller past the margin at once, so each of them finds the token due for a refresh.
  f.clock = f.stored().session->expiresAt;
  std::vector<std::thread> callers;
  // Sized before the threads start. Each thread writes its own element and the vector never grows,
  // so no lock is needed.
  std::vector<std::string> tokens(4);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. "failed" matches no
    // stored token, so an error shows up in the comparison below.
    callers.emplace_back([&, i] { tokens[i] = login->access_token().value_or("failed"); });
  }
  for (auto& caller : callers) caller.join();
  // Each either shared the one refresh or came after it and found its token.
  for (const auto& token : tokens) EXPECT_EQ(token, f.stored().session->accessToken);
  EXPECT_EQ(f.requests_to("/api/accounts/oauth/token", "grant_type=refresh_token"), 1u);
}

TEST(ChatGptLogin, ARefreshTokenReusedEndsTheSessionWithOneEvent) {
  Fixture f;
  auto login = f.open();
  login->start_sign_in();
  ASSERT_TRUE(f.signed_in(*login));
  // This status and code together are among those is_dead_refresh treats as final, so the session
  // is given up rather than kept for another try.
  ASSERT_TRUE(f.fake.set(R"({"refresh_error": {"status": 401, "error": "refresh_token_reused"}})"));
  f.clock = f.stored().session->expiresAt;
  const std::size_t before = f.announcements();
  auto token = login->access_token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().kind, LoginError::Kind::SessionGone);
  EXPECT_EQ(f.announcements(), before + 1);
  const ChatGptStatus status = login->status();
  EXPECT_EQ(status.phase, ChatGptPhase::SignedOut);
  // The e-mail leaves the status although the file still remembers the account.
  EXPECT_EQ(status.email, std::nullopt);
  EXPECT_EQ(status.detail, "the ChatGPT session expired or was disconnected. Sign in again in Settings.");
  EXPECT_FALSE(f.stored().session);
  EXPECT_TRUE(f.stored().account);  // the binding outlives the session

  // A 503 without a code is passed on and the session stays.
  Fixture g;
  auto other = g.open();
  other->start_sign_in();
  ASSERT_TRUE(g.signed_in(*other));
  ASSERT_TRUE(g.fake.set(R"({"refresh_error": {"status": 503, "error": "not a code!"}})"));
  g.clock = g.stored().session->expiresAt;
  auto kept = other->access_token();
  ASSERT_FALSE(kept);
  // The text "not a code!" is not repeated to the user; the message says that there was no code.
  EXPECT_EQ(kept.error().message(), "OpenAI answered 503: no error code");
  EXPECT_TRUE(g.stored().session);
  // A 503 says nothing about the refresh token, and is_dead_refresh accepts only 400 and 401, so
  // the session is kept.
  EXPECT_EQ(other->status().phase, ChatGptPhase::SignedIn);
}

TEST(ChatGptLogin, SignOutRevokesAndTheNextTokenAsksToSignIn) {
  Fixture f;
  auto login = f.open();
  login->start_sign_in();
  ASSERT_TRUE(f.signed_in(*login));
  // Taken before the sign-out, which removes the session from the file.
  const std::string refresh = f.stored().session->refreshToken;
  const ChatGptStatus out = login->revoke_session();
  // Compares the whole status. The signInUrl left out of the initializer is empty as well, so no
  // page may linger after a sign-out.
  EXPECT_EQ(out, (ChatGptStatus{ChatGptPhase::SignedOut, std::nullopt, std::nullopt}));
  bool revoked = false;
  for (const auto& entry : f.fake.requests()) {
    const auto& record = *entry.as_object();
    if (*record.find("path")->as_string() == "/api/accounts/oauth/revoke") {
      // The body is compared as a whole, so the order of the pairs counts too. The token revoked
      // is the refresh token, under the registered client.
      revoked = *record.find("body")->as_string() ==
                "token=" + refresh + "&token_type_hint=refresh_token&client_id=tarn-client-1";
    }
  }
  EXPECT_TRUE(revoked);
  auto token = login->access_token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(), "sign in with ChatGPT in Settings → Bots & accounts to continue");
  EXPECT_EQ(token.error().message().find("fake-"), std::string::npos);
  const Credentials state = f.stored();
  EXPECT_FALSE(state.session);
  // Signing out ends the session but not the registration or the account binding, so a later
  // sign-in can reuse both.
  EXPECT_EQ(state.clientId, "tarn-client-1");
  ASSERT_TRUE(state.account);

  // Nothing stored: signed out without a call.
  const std::size_t calls = f.fake.requests().size();
  EXPECT_EQ(login->revoke_session().phase, ChatGptPhase::SignedOut);
  EXPECT_EQ(f.fake.requests().size(), calls);
}

TEST(ChatGptLogin, ASignOutThatCannotSaveLeavesNoSessionForTheNextStart) {
  auto disk = test_support::SmallDisk::mount(256 * 1024);
  TARN_NEED(disk, "needs a small disk, but " << disk.error());
  Fixture f((*disk)->root());
  auto login = f.open();
  login->start_sign_in();
  ASSERT_TRUE(f.signed_in(*login));

  (*disk)->fill();
  const ChatGptStatus out = login->revoke_session();
  EXPECT_EQ(out.phase, ChatGptPhase::SignedOut);
  EXPECT_NE(out.detail.value_or("").find("No space left on device"), std::string::npos) << out.detail.value_or("");
  // The revocation is sent even though its result cannot be saved.
  EXPECT_EQ(f.requests_to("/api/accounts/oauth/revoke"), 1u);
  // Rewriting the file needs room that the disk lacks, while removing it does not. Left in place,
  // the old file would bring the revoked session back.
  EXPECT_FALSE(fs::exists(f.dir / "chatgpt.json"));
  EXPECT_EQ(login->status().phase, ChatGptPhase::SignedOut);

  // The revoked session does not come back with the next start.
  (*disk)->free_space();
  // The first login goes away before the second opens, so the new one has only the disk to learn
  // from.
  login.reset();
  auto restarted = f.open();
  EXPECT_EQ(restarted->status().phase, ChatGptPhase::SignedOut);
  EXPECT_FALSE(restarted->access_token());
}

// Where a sign-in's redirect points, once the test, as the browser, opened the authorize address.
struct Redirect {
  // Zero marks a sign-in that gave no usable redirect; the tests assert on it before they connect.
  std::uint16_t port = 0;
  std::string target;  // the path and query of the callback
};

// Starts a sign-in and fetches the authorize address without following its redirect, which leaves
// the callback to the caller. The fixture's browser must be switched off first, or it would finish
// the sign-in itself.
Redirect sign_in_by_hand(Fixture& f, ChatGptLogin& login) {
  login.start_sign_in();
  if (!test_support::wait_for([&] { return !f.opened.empty(); })) return {};
  const auto [status, location] = get(f.opened.front());
  const std::string prefix = "http://127.0.0.1:";
  // rfind with position 0 matches at the very start only, so this is a prefix test. A redirect to
  // any other host gives the empty result.
  if (status != 302 || location.rfind(prefix, 0) != 0) return {};
  return Redirect{static_cast<std::uint16_t>(std::stoi(location.substr(prefix.size()))),
                  location.substr(location.find("/auth/callback"))};
}

TEST(ChatGptLogin, TheCallbackPortRefusesWhatIsNotTheBrowsersRedirect) {
  Fixture f;
  f.browser = {};  // the test is the browser
  auto login = f.open();
  const auto [port, target] = sign_in_by_hand(f, *login);
  ASSERT_NE(port, 0) << "the authorize address redirects to the loopback callback";
  // The Host value the listener expects, port included.
  const std::string host = "127.0.0.1:" + std::to_string(port);
  std::string wrong_state = target;
  wrong_state.replace(wrong_state.find("state=") + 6, 1, "X");
  std::string no_state = target;
  const std::size_t state_at = no_state.find("state=");
  const std::size_t state_end = no_state.find('&', state_at);
  // Removes the pair with its trailing "&": "code=c&state=s&x=1" becomes "code=c&x=1". As the last
  // pair it is cut to the end, and the "&" left over makes an empty pair, which parse_callback
  // skips.
  no_state.erase(state_at, state_end == std::string::npos ? std::string::npos : state_end - state_at + 1);

  const std::string refused_page = "404 Not Found";
  // Each entry is a label for failure messages and the exact bytes to send. In the last one 26 is
  // the length of the fixed text around target and host, so a 120-byte target and a 15-byte host
  // get 16,224 letters and the total is 16,385. It has no closing blank line, so it is refused
  // before the head is complete.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"wrong state", "GET " + wrong_state + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n"},
      {"no state", "GET " + no_state + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n"},
      {"POST", "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 0\r\n\r\n"},
      {"transfer-encoding", "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"wrong Host", "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n"},
      {"two Hosts", "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nHost: " + host + "\r\n\r\n"},
      {"other path", "GET /favicon.ico HTTP/1.1\r\nHost: " + host + "\r\n\r\n"},
      {"16,385-byte head", "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nX: " +
                               std::string(16385 - target.size() - host.size() - 26, 'a')},
  };
  for (const auto& [name, request] : refused) {
    const std::string answer = test_support::exchange_raw(port, request);
    EXPECT_NE(answer.find(refused_page), std::string::npos) << name << ": " << answer;
    EXPECT_NE(answer.find("\r\n\r\nNothing to see here."), std::string::npos) << name;
    // A refused request must not use up the attempt. The genuine redirect after the loop depends
    // on the listener still waiting.
    EXPECT_EQ(login->status().phase, ChatGptPhase::SigningIn) << name;
  }
  const std::string answer = test_support::exchange_raw(port, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  // Compares every byte, headers and their order included. The body is 49 characters long, so a
  // change to its text also changes Content-Length.
  EXPECT_EQ(answer,
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n"
            "Referrer-Policy: no-referrer\r\nContent-Length: 49\r\nConnection: close\r\n\r\n"
            "Tarn received the answer. You can close this tab.");
  ASSERT_TRUE(f.signed_in(*login));
  // The listener goes away with the finished attempt, so nothing accepts a connection on the port
  // any more.
  EXPECT_EQ(test_support::exchange_raw(port, "GET / HTTP/1.1\r\n\r\n"), "refused");
}

TEST(ChatGptLogin, SilentConnectionsDoNotDelayTheBrowsersRedirect) {
  Fixture f;
  f.browser = {};  // the test is the browser
  auto login = f.open();
  const auto [port, target] = sign_in_by_hand(f, *login);
  ASSERT_NE(port, 0) << "the authorize address redirects to the loopback callback";
  std::vector<int> silent;
  // Eight connections that send nothing are open before the real one. A listener reading them one
  // after another would first spend up to two seconds on each, far beyond the one second allowed
  // below.
  for (int i = 0; i < 8; ++i) silent.push_back(test_support::connect_local(port));
  // Answered within the two seconds each silent head has.
  const std::string answer = test_support::exchange_raw(
      port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n",
      std::chrono::seconds(1));
  EXPECT_NE(answer.find("Tarn received the answer."), std::string::npos) << answer;
  EXPECT_TRUE(f.signed_in(*login)) << login->status().detail.value_or("");
  // Closed only now, since closing them earlier would have ended the silence under test.
  for (const int fd : silent) ::close(fd);
}

TEST(ChatGptLogin, AFailedSecondSignInLeavesTheStoredSessionInUse) {
  Fixture f;
  auto login = f.open();
  login->start_sign_in();
  ASSERT_TRUE(f.signed_in(*login));
  ASSERT_TRUE(f.fake.set(R"({"authorize_error": "access_denied"})"));
  login->start_sign_in();
  ASSERT_TRUE(test_support::wait_for([&] { return login->status().phase != ChatGptPhase::SigningIn; }));
  // The phase falls back to SignedIn, not Failed, because a usable session is still stored. The
  // detail alone tells what went wrong.
  EXPECT_EQ(login->status().phase, ChatGptPhase::SignedIn);
  EXPECT_EQ(login->status().detail, "the sign-in was refused in the browser");
  EXPECT_TRUE(login->access_token());

  // Another account than the bound one is refused and the session stays.
  ASSERT_TRUE(f.fake.set(R"({"authorize_error": null, "subject": "user-2"})"));
  // The null above lifts the earlier refusal, so this attempt gets as far as the account check.
  // The copy taken here is compared field by field afterwards.
  const Session before = *f.stored().session;
  login->start_sign_in();
  ASSERT_TRUE(test_support::wait_for([&] { return login->status().phase != ChatGptPhase::SigningIn; }));
  EXPECT_EQ(login->status().detail, "OpenAI answered for another account than the one signed in");
  EXPECT_EQ(*f.stored().session, before);
}

TEST(ChatGptLogin, AnUnreadableStateFileIsMovedAsideBeforeAFreshOne) {
  Fixture f;
  // Text that does not parse gives no credentials, just as a missing file does, so the login
  // starts signed out.
  test_support::write_file(f.dir / "chatgpt.json", "{not json");
  auto login = f.open();
  EXPECT_EQ(login->status().phase, ChatGptPhase::SignedOut);
  login->start_sign_in();
  ASSERT_TRUE(f.signed_in(*login));
  // The old bytes survive under another name, so saving the new session destroys nothing that
  // might still be recovered by hand.
  EXPECT_EQ(test_support::read_file(f.dir / "chatgpt.json.unreadable"), "{not json");
}

}  // namespace
}  // namespace tarn::bots::chatgpt_login
