#pragma once
// The ChatGPT sign-in state of the desktop: one per process. It runs sign-in
// attempts (the browser, a loopback callback, the code exchange, the ID-token
// check), hands out access tokens with refresh, signs out with revocation,
// and announces every change of the status.
//
// Locks: the credentials lock before the status mutex, never the reverse, and
// neither is held across a network request. One token request at a time does
// the work; callers that arrive meanwhile wait for its result. A token handed
// out for a request is held until the request ends: a sign-out cuts the
// requests of the held tokens and waits for them before it revokes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/http_exchange.hpp"
#include "bots/accounts/callback_http.hpp"
#include "bots/accounts/chatgpt_records.hpp"
#include "bots/accounts/chatgpt_tokens.hpp"
#include "bots/accounts/login_error.hpp"
#include "bots/model/chatgpt_access.hpp"

namespace tarn::bots::chatgpt_login {

struct LoginOptions {
  /// "chatgpt.json" in the home folder.
  std::filesystem::path file;
  /// Told every new status; may be empty.
  std::function<void(const ChatGptStatus&)> announce;
  /// Opens the authorize address in a browser; runs on its own thread. Empty: the desktop's opener.
  std::function<void(const std::string& url)> open_browser;
  /// Unix seconds. Empty: the system clock.
  std::function<std::int64_t()> now;
  /// How long an attempt waits for the browser.
  std::chrono::milliseconds sign_in_wait{std::chrono::seconds(300)};
};

class ChatGptLogin {
 public:
  /// Reads the stored session, if any, for the starting status; writes nothing.
  explicit ChatGptLogin(LoginOptions options);
  /// Cancels a running attempt and waits for its thread.
  ~ChatGptLogin();
  ChatGptLogin(const ChatGptLogin&) = delete;
  ChatGptLogin& operator=(const ChatGptLogin&) = delete;

  ChatGptStatus status() const;
  /// Starts an attempt unless one runs or a sign-out does; answers at once.
  ChatGptStatus start_sign_in();
  /// A valid access token, refreshed when it is about to expire.
  std::expected<std::string, LoginError> access_token();
  /// access_token() for one request, held as ChatGptToken says; Busy once a
  /// sign-out began, or when a sign-in or sign-out came while it was fetched.
  std::expected<ChatGptToken, LoginError> held_token();
  /// Ends the requests of every held token and waits for them, then revokes
  /// the session at the service and forgets it here in any case.
  ChatGptStatus revoke_session();

 private:
  using Result = std::expected<std::string, LoginError>;

  std::int64_t now() const;
  bool current(std::uint64_t attempt) const;
  // No sign-in or sign-out began since `attempt` was noted.
  bool current_counter(std::uint64_t attempt) const;
  void publish_status();
  std::optional<Credentials> load();  // under the credentials lock
  std::expected<void, LoginError> store(const Credentials& state);  // under the credentials lock

  std::expected<ChatGptStatus, LoginError> run_sign_in(std::uint64_t attempt);
  std::expected<CallbackResult, LoginError> wait_for_callback(std::uint64_t attempt, const std::string& expected_state,
                                                              callback_http::Listener& listener);
  void finish_sign_in(std::uint64_t attempt, std::expected<ChatGptStatus, LoginError> outcome);

  Result token_once();
  Result use_session(std::uint64_t attempt, const Credentials& state);
  Result verify_pending(std::uint64_t attempt, const std::string& client, const Identity& account,
                        const PendingRefresh& pending);
  Result commit_session(std::uint64_t attempt, const std::string& expected_refresh, Session session);
  Result drop_session(std::uint64_t attempt);
  Result settle(std::uint64_t attempt, Result result);
  void drop_hold(std::uint64_t hold);

  LoginOptions options_;

  mutable std::mutex status_mutex_;
  std::condition_variable sign_out_done_;
  ChatGptStatus status_;
  std::uint64_t attempt_ = 0;
  bool busy_ = false;
  std::uint64_t sign_outs_started_ = 0;
  std::uint64_t sign_outs_done_ = 0;
  // The stop switches of the requests whose tokens are held, by hold number.
  std::map<std::uint64_t, http::TransferStop*> holds_;
  std::uint64_t holds_made_ = 0;
  std::condition_variable holds_dropped_;

  std::mutex credentials_lock_;
  // The state whose last write failed: what this process goes on with.
  std::optional<Credentials> unsaved_;

  std::mutex flight_mutex_;
  std::optional<std::shared_future<Result>> flight_;

  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace tarn::bots::chatgpt_login
