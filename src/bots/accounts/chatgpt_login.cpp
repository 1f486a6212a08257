/*
 * Takes one ChatGPT session through sign-in, token refresh and sign-out, tied together by the
 * attempt counter. Sign-in and token work note the counter, do their network calls without a lock,
 * then retake the credentials lock and check the counter before they store anything. A sign-in
 * runs on its own thread and ends in finish_sign_in; a token request goes from access_token
 * through token_once and use_session to settle. A sign-out moves the counter on first, so older
 * work still under way ends as Cancelled or Busy instead of bringing the session back.
 */
#include "bots/accounts/chatgpt_login.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/service_origins.hpp"
#include "bots/accounts/callback_http.hpp"
#include "bots/accounts/chatgpt_tokens.hpp"
#include "bots/accounts/id_token_check.hpp"
#include "bots/accounts/login_log.hpp"
#include "bots/accounts/oauth_requests.hpp"
#include "core/log.hpp"
#include "core/private_file.hpp"
#include "core/thread_name.hpp"
#include "program/links.hpp"
#include "remote_wire/uuid.hpp"

namespace tarn::bots::chatgpt_login {
namespace {

using Kind = LoginError::Kind;

std::unexpected<LoginError> fail(Kind kind) { return std::unexpected(LoginError::of(kind)); }
std::unexpected<LoginError> fail_local(std::string text) {
  return std::unexpected(LoginError::with_text(Kind::Local, std::move(text)));
}

// The length and the closed connection tell the browser that the answer is complete. The
// no-referrer policy matters because the address of the callback page carries the one-time code.
std::string text_answer(std::string_view status, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\nReferrer-Policy: "
         "no-referrer\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

std::string new_uuid_text() { return remote_wire::uuid_text(remote_wire::random_uuid()); }

}  // namespace

ChatGptLogin::ChatGptLogin(LoginOptions options) : options_(std::move(options)) {
  tarn_core::private_file::remove_stale_temp_files(options_.file);
  // Needs no lock, since no other thread knows the object yet. Without a readable session the
  // default status stands.
  if (auto state = read_state(options_.file); state && state->session) status_ = signed_in_status(*state->session);
}

ChatGptLogin::~ChatGptLogin() {
  {
    std::lock_guard lock(status_mutex_);
    ++attempt_;  // a running attempt notices at its next look and ends
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threads_mutex_);
    threads.swap(threads_);
  }
  // Joined without threads_mutex_, because a sign-in thread takes that mutex itself to start the
  // browser opener and would otherwise block the join.
  for (auto& thread : threads) thread.join();
}

std::int64_t ChatGptLogin::now() const { return options_.now ? options_.now() : now_seconds(); }

ChatGptStatus ChatGptLogin::status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

// Stricter than current_counter: the attempt must be the newest one and also still be in the
// signing-in phase.
bool ChatGptLogin::current(std::uint64_t attempt) const {
  std::lock_guard lock(status_mutex_);
  return attempt_ == attempt && status_.phase == ChatGptPhase::SigningIn;
}

void ChatGptLogin::publish_status() {
  // The callback gets a copy and runs with no lock of this class held, so it can call status()
  // itself.
  if (options_.announce) options_.announce(status());
}

std::optional<Credentials> ChatGptLogin::load() {
  // After a failed save the file is older than what this process knows, so the copy in memory goes
  // first until a later store succeeds and clears it.
  if (unsaved_) return unsaved_;
  return read_state(options_.file);
}

std::expected<void, LoginError> ChatGptLogin::store(const Credentials& state) {
  if (auto saved = save_state(options_.file, state); !saved) {
    // The change holds for this process; the failure is told to the caller.
    unsaved_ = state;
    return fail_local(saved.error());
  }
  unsaved_.reset();
  return {};
}

// ---- signing in ----------------------------------------------------------------

ChatGptStatus ChatGptLogin::start_sign_in() {
  std::uint64_t attempt = 0;
  {
    std::lock_guard lock(status_mutex_);
    if (busy_ || status_.phase == ChatGptPhase::SigningIn) return status_;
    // Moving the counter on also ends token requests that began earlier: one that noted 4 finds 5
    // in settle and answers Busy.
    attempt = ++attempt_;
    status_.phase = ChatGptPhase::SigningIn;
    status_.detail.reset();
  }
  publish_status();
  try {
    std::lock_guard lock(threads_mutex_);
    threads_.emplace_back([this, attempt] {
      tarn_core::name_this_thread("chatgpt-sign-in");
      finish_sign_in(attempt, run_sign_in(attempt));
    });
  } catch (const std::system_error& error) {
    // Without a thread nobody else would end the signing-in phase, so the attempt is finished here
    // as a local failure.
    finish_sign_in(attempt, fail_local(error.what()));
  }
  return status();
}

// Works in three stretches under the credentials lock, with the browser and network waits between
// them: prepare the stored state, record the issued client id, install the session. Each stretch
// checks the attempt again, since a sign-out or the destructor may have ended it meanwhile. The
// status returned here is shown only once finish_sign_in accepts it.
std::expected<ChatGptStatus, LoginError> ChatGptLogin::run_sign_in(std::uint64_t attempt) {
  Credentials state;
  {
    std::lock_guard lock(credentials_lock_);
    if (!current(attempt)) return fail(Kind::Cancelled);
    if (auto stored = load()) {
      state = *stored;
    } else {
      std::error_code error;
      // symlink_status doesn't follow links, so a link whose target is gone also counts as there
      // and is moved aside. If the move fails, the attempt ends before store could replace the
      // file.
      const bool there = std::filesystem::exists(std::filesystem::symlink_status(options_.file, error));
      if (there) {
        // Kept for a look later rather than written over.
        auto aside = options_.file;
        aside += ".unreadable";
        std::filesystem::rename(options_.file, aside, error);
        if (error) return fail_local(options_.file.string() + ": " + error.message());
      }
      // The host id is made once and stored before the browser opens, so a later attempt sends the
      // same one even if this one fails.
      state = Credentials{.clientId = "", .hostId = "urn:uuid:" + new_uuid_text()};
      if (auto saved = store(state); !saved) return std::unexpected(saved.error());
    }
  }

  // Two 16-byte UUIDs fill the 32 bytes that the PKCE pair is made from. The browser gets only the
  // challenge; the verifier stays here until the code exchange.
  std::array<std::uint8_t, 32> secret{};
  const auto first = remote_wire::random_uuid(), second = remote_wire::random_uuid();
  std::memcpy(secret.data(), first.bytes.data(), 16);
  std::memcpy(secret.data() + 16, second.bytes.data(), 16);
  const PkcePair pkce = pkce_pair(secret);
  // The state value must come back in the callback and ties it to this attempt; the nonce goes
  // into the ID-token check after the exchange.
  const std::string expected_state = new_uuid_text();
  const std::string nonce = new_uuid_text();
  const auto registered = registered_client_id(state);
  tarn_core::log::info(kLogTarget, "ChatGPT sign-in started: {}",
                       registered ? "with the client already registered" : "registering Tarn with OpenAI");

  // Opened before the address is built, because the port is part of the redirect address. The
  // exchange later sends the same redirect string, as OAuth requires the two to match.
  auto listener = callback_http::Listener::open();
  if (!listener) return fail_local(listener.error());
  const std::string redirect = "http://127.0.0.1:" + std::to_string(listener->port()) + std::string(kRedirectPath);
  const auto account = last_account(state);
  // Without a registration the request carries the placeholder client id and a name hint, and the
  // callback must bring the real id. Consent is asked for only when a client is registered and the
  // last session lacked the plan scope.
  AuthorizeRequest request{.client_id = registered.value_or(std::string(kPlaceholderClientId)),
                           .ext_agent_host_id = state.hostId,
                           .redirect_uri = redirect,
                           .state = expected_state,
                           .nonce = nonce,
                           .code_challenge = pkce.challenge,
                           .agent_name_hint = registered ? std::nullopt : std::optional<std::string>(kAgentNameHint),
                           .login_hint = account ? account->email : std::nullopt,
                           .ask_consent = registered.has_value() && state.planConsentMissing};
  const std::string url = authorize_url(request);
  // The page is also shown, so a person whose browser never opened can open it by hand.
  bool shown = false;
  {
    std::lock_guard lock(status_mutex_);
    // Checked under the same lock as the write, so an attempt that was cancelled can't put its
    // address on a newer status.
    if (attempt_ == attempt && status_.phase == ChatGptPhase::SigningIn) {
      status_.signInUrl = url;
      shown = true;
    }
  }
  if (shown) publish_status();
  {
    auto opener = options_.open_browser;
    std::lock_guard lock(threads_mutex_);
    try {
      // Opening may block, so it has its own thread with its own copies of the opener and the
      // address. A failure here is only logged: the attempt goes on waiting, as the address can
      // still be opened by hand.
      threads_.emplace_back([opener, url] {
        if (opener) {
          opener(url);
        } else if (!links::open_link_blocking(url)) {
          tarn_core::log::error(kLogTarget, "could not open the browser for the ChatGPT sign-in");
        }
      });
    } catch (const std::system_error&) {
      tarn_core::log::error(kLogTarget, "could not open the browser for the ChatGPT sign-in");
    }
  }

  auto callback = wait_for_callback(attempt, expected_state, *listener);
  listener->close();
  if (!callback) return std::unexpected(callback.error());
  if (callback->kind == CallbackResult::Kind::Refused) return fail(Kind::Refused);

  std::string client;
  {
    std::lock_guard lock(credentials_lock_);
    if (!current(attempt)) return fail(Kind::Cancelled);
    if (auto stored = load()) state = *stored;
    if (auto issued = registered_client_id(state)) {
      // With a stored registration the callback may leave the client id out or repeat it, but not
      // name another. Without one, a valid id is required.
      if (callback->client_id && *callback->client_id != *issued) return fail(Kind::OtherAccount);
      client = *issued;
    } else {
      if (!callback->client_id || !valid_issued_client_id(*callback->client_id)) return fail(Kind::NoClientId);
      client = *callback->client_id;
      state.clientId = client;
      // The registration outlives an exchange that fails.
      if (auto saved = store(state); !saved) return std::unexpected(saved.error());
    }
  }
  tarn_core::log::info(kLogTarget, "ChatGPT sent the authorization callback; exchanging its one-time code");
  auto tokens = request_tokens({{"grant_type", "authorization_code"},
                                {"client_id", client},
                                {"code", callback->code},
                                {"code_verifier", pkce.verifier},
                                {"redirect_uri", redirect},
                                {"resource", service::openai_api_base()}});
  if (!tokens) {
    const auto& error = tokens.error();
    // For the code grant, 400 with invalid_grant means that the service refused the one-time code,
    // so it gets a kind of its own; other errors pass through as they are.
    if (error.kind == Kind::OAuth && error.status == 400 && error.code == "invalid_grant") {
      return fail(Kind::CodeRejected);
    }
    return std::unexpected(error);
  }
  // The ID token is checked before any token of this answer is stored, and outside the credentials
  // lock because the keys come over the network.
  auto keys = fetch_key_set();
  if (!keys) return std::unexpected(keys.error());
  auto identity = check_id_token(tokens->id_token, *keys, client, nonce, now());
  if (!identity) return std::unexpected(LoginError::with_text(Kind::IdToken, identity.error()));

  std::lock_guard lock(credentials_lock_);
  if (!current(attempt)) return fail(Kind::Cancelled);
  if (auto stored = load()) state = *stored;
  // A known account can only be signed in again under the same subject; another one is refused
  // while the stored session is still untouched.
  if (auto known = last_account(state); known && known->subject != identity->subject) return fail(Kind::OtherAccount);
  // A missing plan scope doesn't fail the sign-in. The session is stored without the token check,
  // planConsentMissing makes the next attempt ask for consent, and until then use_session answers
  // PlanNotEnabled.
  const bool plan = has_direct_scope(tokens->scope);
  if (plan && !usable_token_answer(tokens->access_token, tokens->refresh_token, tokens->token_type,
                                   tokens->expires_in)) {
    return fail(Kind::NoCredentials);
  }
  const std::int64_t at = now();
  // Expiry is counted from the local clock: an answer at 1000 with expires_in 3600 expires at
  // 4600.
  Session session{.subject = identity->subject,
                  .email = identity->email,
                  .idToken = tokens->id_token,
                  .accessToken = tokens->access_token,
                  .refreshToken = tokens->refresh_token,
                  .expiresAt = saturating_add(at, tokens->expires_in),
                  .scope = tokens->scope,
                  .earliestRefreshAt = tokens->earliest_refresh_at
                                           ? refresh_time_seconds(*tokens->earliest_refresh_at)
                                           : std::nullopt};
  state.account = Identity{session.subject, session.email};
  state.session = session;
  // A pending refresh left from an earlier session would be taken up by use_session ahead of the
  // new session.
  state.pendingRefresh.reset();
  state.planConsentMissing = !plan;
  if (auto saved = store(state); !saved) return std::unexpected(saved.error());
  return signed_in_status(session);
}

std::expected<CallbackResult, LoginError> ChatGptLogin::wait_for_callback(std::uint64_t attempt,
                                                                          const std::string& expected_state,
                                                                          callback_http::Listener& listener) {
  // The deadline runs on the listener's clock, so a replaced options_.now doesn't move it.
  const auto deadline = callback_http::Clock::now() + options_.sign_in_wait;
  const std::string authority = listener.authority();
  callback_http::HeadReader heads(listener, std::chrono::seconds(2));
  for (;;) {
    if (!current(attempt)) return fail(Kind::Cancelled);
    if (callback_http::Clock::now() >= deadline) return fail(Kind::TimedOut);
    // Waits in slices of 100 ms, so a cancelled attempt or a passed deadline is noticed soon even
    // when no connection arrives.
    auto arrived = heads.next(std::chrono::milliseconds(100));
    if (!arrived) return fail_local(arrived.error());
    if (!*arrived) continue;
    const int fd = (*arrived)->connection.get();
    const std::optional<std::string>& head = (*arrived)->head;
    const auto result =
        head && callback_http::Clock::now() < deadline ? accepted_callback(*head, authority, expected_state)
                                                       : std::nullopt;
    // Looked at again so that the browser isn't told of success after a cancellation. Requests
    // that aren't the expected callback get the 404 below, and the wait goes on.
    if (result && current(attempt)) {
      callback_http::send_all(fd, text_answer("200 OK", "Tarn received the answer. You can close this tab."));
      return *result;
    }
    callback_http::send_all(fd, text_answer("404 Not Found", "Nothing to see here."));
  }
}

void ChatGptLogin::finish_sign_in(std::uint64_t attempt, std::expected<ChatGptStatus, LoginError> outcome) {
  // A session that was stored before a failed attempt stays in use.
  std::optional<Session> kept;
  if (!outcome) {
    std::lock_guard lock(credentials_lock_);
    if (auto state = load()) kept = state->session;
  }
  {
    std::lock_guard lock(status_mutex_);
    // An attempt that was overtaken leaves the status alone and announces nothing, since whoever
    // moved the counter on now owns the status.
    if (attempt_ != attempt || status_.phase != ChatGptPhase::SigningIn) return;
    if (outcome) {
      tarn_core::log::info(kLogTarget, "ChatGPT sign-in finished");
      status_ = *outcome;
    } else {
      const std::string text = outcome.error().message();
      tarn_core::log::error(kLogTarget, "ChatGPT sign-in did not finish: {}", text);
      // With a kept session the phase returns to signed in and the failure shows only as the
      // detail; without one the phase becomes Failed.
      if (kept) {
        status_ = signed_in_status(*kept);
      } else {
        status_.phase = ChatGptPhase::Failed;
      }
      status_.detail = text;
    }
    status_.signInUrl.reset();
  }
  publish_status();
}

// ---- handing out tokens ----------------------------------------------------------

ChatGptLogin::Result ChatGptLogin::access_token() {
  // The first caller gets the promise and does the work; a caller that finds flight_ set waits on
  // the shared future.
  std::shared_ptr<std::promise<Result>> promise;
  std::optional<std::shared_future<Result>> running;
  {
    std::lock_guard lock(flight_mutex_);
    if (flight_) {
      running = *flight_;
    } else {
      promise = std::make_shared<std::promise<Result>>();
      flight_ = promise->get_future().share();
    }
  }
  // The request under way answers this caller too, instead of a second one.
  if (running) return running->get();
  Result result = token_once();
  {
    std::lock_guard lock(flight_mutex_);
    // Cleared before the promise is fulfilled, so a caller that arrives from now on starts its own
    // request instead of getting this result. Those already waiting hold their own copy of the
    // future.
    flight_.reset();
  }
  promise->set_value(result);
  return result;
}

std::expected<ChatGptToken, LoginError> ChatGptLogin::held_token() {
  std::uint64_t attempt = 0;
  {
    std::lock_guard lock(status_mutex_);
    attempt = attempt_;
  }
  auto token = access_token();
  if (!token) return std::unexpected(std::move(token.error()));
  // The check and the entry in holds_ happen under one lock. A sign-out therefore either finds
  // this hold and waits for it, or has already moved the counter on and the token is refused here.
  std::lock_guard lock(status_mutex_);
  // A sign-in or sign-out since it was asked for: the token may be of the session that ended.
  if (busy_ || attempt_ != attempt) return fail(Kind::Busy);
  const std::uint64_t hold = ++holds_made_;
  // A sign-in or sign-out moves the attempt counter on: it numbers the sessions.
  ChatGptToken held(std::move(*token), attempt, [this, hold] { drop_hold(hold); });
  holds_.emplace(hold, &held.stop());
  return held;
}

// Called when a held token is let go. The entry must be gone before the notification, because
// revoke_session waits for holds_ to be empty.
void ChatGptLogin::drop_hold(std::uint64_t hold) {
  {
    std::lock_guard lock(status_mutex_);
    holds_.erase(hold);
  }
  holds_dropped_.notify_all();
}

ChatGptLogin::Result ChatGptLogin::token_once() {
  std::uint64_t attempt = 0;
  std::optional<Credentials> state;
  {
    // Holding the credentials lock over both reads keeps a store from falling between them, so the
    // noted attempt and the loaded state belong together.
    std::lock_guard credentials(credentials_lock_);
    {
      std::lock_guard lock(status_mutex_);
      if (busy_ || status_.phase == ChatGptPhase::SigningIn) return fail(Kind::Busy);
      if (status_.phase != ChatGptPhase::SignedIn) return fail(Kind::NotSignedIn);
      attempt = attempt_;
    }
    state = load();
  }
  if (!state) return fail(Kind::NotSignedIn);
  return settle(attempt, use_session(attempt, *state));
}

// Picks one of four ways: finish a pending refresh, hand out the present token, refresh it, or
// drop the session. Incomplete state answers NotSignedIn and is left as it is, while a session
// whose subject differs from the account's is dropped.
ChatGptLogin::Result ChatGptLogin::use_session(std::uint64_t attempt, const Credentials& state) {
  const auto client = registered_client_id(state);
  const auto account = last_account(state);
  if (!client || !state.session || !account) return fail(Kind::NotSignedIn);
  const Session& session = *state.session;
  if (session.subject.empty() || session.subject != account->subject) return drop_session(attempt);
  // Goes before the expiry check, because the stored session's refresh token was already used up
  // to get this pending one.
  if (state.pendingRefresh) return verify_pending(attempt, *client, *account, *state.pendingRefresh);
  if (!has_direct_scope(session.scope)) return fail(Kind::PlanNotEnabled);

  const std::int64_t at = now();
  // The present token is used with more than 60 seconds left: at 1000, an expiry of 1061 is kept
  // and 1060 is refreshed. An earliestRefreshAt still ahead rules out a refresh however near the
  // expiry is.
  if ((session.earliestRefreshAt && at < *session.earliestRefreshAt) ||
      session.expiresAt > saturating_add(at, 60)) {
    return current_access_token(session, at);
  }
  if (!visible_token(session.refreshToken)) return drop_session(attempt);
  auto answer = refresh_request(session.refreshToken, *client);
  if (!answer) {
    // Only a refused refresh token or an answer without credentials ends the session. Other
    // errors, such as a network failure, leave it stored for the next try.
    if (is_dead_refresh(answer.error()) || answer.error().kind == Kind::NoCredentials) return drop_session(attempt);
    return std::unexpected(answer.error());
  }
  // The answer must bring a new refresh token; getting the old one back, or an ID token that is
  // present but empty, ends the session.
  if (!usable_token_answer(answer->access_token, answer->refresh_token, answer->token_type, answer->expires_in) ||
      answer->refresh_token == session.refreshToken || (answer->id_token && answer->id_token->empty())) {
    return drop_session(attempt);
  }
  const std::int64_t received = now();
  Session refreshed = session;
  refreshed.accessToken = answer->access_token;
  refreshed.refreshToken = answer->refresh_token;
  if (answer->scope) refreshed.scope = *answer->scope;
  if (answer->id_token) refreshed.idToken = *answer->id_token;
  refreshed.expiresAt = saturating_add(received, answer->expires_in);
  refreshed.earliestRefreshAt =
      answer->earliest_refresh_at ? refresh_time_seconds(*answer->earliest_refresh_at) : std::nullopt;
  // Without an ID token there is no identity to check again, so the session is stored at once,
  // provided the old refresh token is still the stored one.
  if (!answer->id_token) return commit_session(attempt, session.refreshToken, refreshed);

  // With an ID token the answer is stored before it is verified. If fetching the keys fails or the
  // process ends, the next request resumes from here with the new refresh token instead of losing
  // it.
  PendingRefresh pending{.session = refreshed, .receivedAt = received};
  {
    std::lock_guard lock(credentials_lock_);
    if (!current_counter(attempt)) return fail(Kind::Busy);
    auto latest = load();
    if (!latest || !latest->session || latest->session->refreshToken != session.refreshToken) return fail(Kind::Busy);
    latest->pendingRefresh = pending;
    // A failed write keeps the spent refresh token's successor in memory; the
    // session is still installed from there, and that write tells the failure.
    (void)store(*latest);
  }
  return verify_pending(attempt, *client, *account, pending);
}

ChatGptLogin::Result ChatGptLogin::verify_pending(std::uint64_t attempt, const std::string& client,
                                                  const Identity& account, const PendingRefresh& pending) {
  auto keys = fetch_key_set();
  if (!keys) return std::unexpected(keys.error());
  auto identity = check_refreshed_id_token(pending.session.idToken, *keys, client, now());
  if (!identity) {
    // A key that isn't published yet counts as temporary: the pending refresh stays and the next
    // request tries again. The case is told by the error's exact text, so changing that text in
    // the check would make this drop the session.
    if (identity.error() == "no published key matches") {
      return std::unexpected(
          LoginError::with_text(Kind::Network, "ChatGPT identity verification is temporarily unavailable"));
    }
    return drop_session(attempt);
  }
  if (identity->subject != account.subject) return drop_session(attempt);
  Session session = pending.session;
  session.subject = identity->subject;
  if (identity->email) session.email = identity->email;
  // The empty text turns off commit_session's refresh-token comparison, as the stored session
  // still carries the old token; the counter check remains.
  return commit_session(attempt, std::string(), session);
}

ChatGptLogin::Result ChatGptLogin::commit_session(std::uint64_t attempt, const std::string& expected_refresh,
                                                  Session session) {
  std::lock_guard lock(credentials_lock_);
  if (!current_counter(attempt)) return fail(Kind::Busy);
  auto state = load();
  if (!state || !state->session) return fail(Kind::Busy);
  // Someone else changed the session meanwhile: theirs stands.
  if (!expected_refresh.empty() && state->session->refreshToken != expected_refresh) return fail(Kind::Busy);
  // Taken before the session is moved into the state. If the save then fails, the caller gets that
  // error, but the new session is in memory and serves the next request.
  Result answer = current_access_token(session, now());
  state->account = Identity{session.subject, session.email};
  state->planConsentMissing = !has_direct_scope(session.scope);
  state->session = std::move(session);
  state->pendingRefresh.reset();
  if (auto saved = store(*state); !saved) return std::unexpected(saved.error());
  return answer;
}

// Never yields a token: the answer is SessionGone once the session is forgotten, or Busy when a
// newer sign-in or sign-out owns the state and must not lose it.
ChatGptLogin::Result ChatGptLogin::drop_session(std::uint64_t attempt) {
  std::lock_guard lock(credentials_lock_);
  if (!current_counter(attempt)) return fail(Kind::Busy);
  auto state = load();
  if (!state) return fail(Kind::SessionGone);
  forget_session(*state);
  if (auto saved = store(*state); !saved) return std::unexpected(saved.error());
  return fail(Kind::SessionGone);
}

bool ChatGptLogin::current_counter(std::uint64_t attempt) const {
  std::lock_guard lock(status_mutex_);
  return attempt_ == attempt && !busy_;
}

ChatGptLogin::Result ChatGptLogin::settle(std::uint64_t attempt, Result result) {
  bool changed = false;
  {
    std::lock_guard lock(status_mutex_);
    // Even a good token is turned into Busy if the counter moved while it was fetched.
    if (attempt_ != attempt) return fail(Kind::Busy);
    if (!result) {
      const auto& error = result.error();
      if (error.kind == Kind::SessionGone) {
        status_ = ChatGptStatus{.phase = ChatGptPhase::SignedOut, .email = std::nullopt, .detail = error.message()};
        changed = true;
      } else if ((error.kind == Kind::PlanNotEnabled || error.kind == Kind::Local) && !status_.detail) {
        status_.detail = error.message();
        changed = true;
      }
    }
  }
  if (changed) publish_status();
  return result;
}

// ---- signing out -----------------------------------------------------------------

ChatGptStatus ChatGptLogin::revoke_session() {
  std::uint64_t generation = 0;
  {
    std::unique_lock lock(status_mutex_);
    if (busy_) {
      // One sign-out runs; this one answers what it leaves.
      const std::uint64_t running = sign_outs_started_;
      // Compares with >= because a later sign-out may also have finished before this thread wakes:
      // waiting for 2, it may find 3.
      sign_out_done_.wait(lock, [&] { return sign_outs_done_ >= running; });
      return status_;
    }
    ++attempt_;
    busy_ = true;
    generation = ++sign_outs_started_;
    // Work under way with the session, such as a background memory capture,
    // ends before the session does; no token is handed out from here on.
    for (const auto& [hold, stop] : holds_) stop->stop();
    // The wait releases status_mutex_, which drop_hold needs to remove its entry. A thread that
    // holds a token itself must let it go before it calls this, or it waits for itself.
    holds_dropped_.wait(lock, [&] { return holds_.empty(); });
  }
  std::optional<Credentials> state;
  {
    std::lock_guard lock(credentials_lock_);
    state = load();
  }
  ChatGptStatus outcome{.phase = ChatGptPhase::SignedOut, .email = std::nullopt, .detail = std::nullopt};
  const Session* ending = nullptr;
  // The pending session goes first, since its refresh token is the live one and the stored
  // session's is used up.
  if (state) ending = state->pendingRefresh ? &state->pendingRefresh->session : state->session ? &*state->session : nullptr;
  if (ending) {
    if (!ending->refreshToken.empty()) {
      if (auto revoked = revoke_refresh_token(ending->refreshToken, state->clientId); !revoked) {
        const std::string text = revoked.error().message();
        tarn_core::log::error(kLogTarget, "could not revoke the ChatGPT session: {}", text);
        outcome.detail = "OpenAI did not confirm the sign-out (" + text + "). Tarn removed the session anyway.";
      }
    }
    std::lock_guard lock(credentials_lock_);
    if (auto latest = load()) {
      forget_session(*latest);
      if (auto saved = store(*latest); !saved) {
        // The file still holds the session: left there, it would be signed in again at the next start.
        const std::string why = "could not forget the session: " + saved.error().text;
        // A file that is already gone counts as deleted. The state without its session stays in
        // unsaved_, so load doesn't fall back to the file in this process.
        if (::unlink(options_.file.c_str()) == 0 || errno == ENOENT) {
          const std::string removed = why + "; Tarn deleted " + options_.file.filename().string() + " instead.";
          outcome.detail = outcome.detail ? *outcome.detail + " " + removed : removed;
        } else {
          outcome.phase = ChatGptPhase::Failed;
          outcome.detail = why;
        }
      }
    }
  }
  {
    // Status, busy_ and the finished number change together, so a waiting sign-out wakes to the
    // final status. Until here busy_ has kept new sign-ins and tokens out.
    std::lock_guard lock(status_mutex_);
    status_ = outcome;
    busy_ = false;
    sign_outs_done_ = generation;
  }
  sign_out_done_.notify_all();
  publish_status();
  return outcome;
}

}  // namespace tarn::bots::chatgpt_login
