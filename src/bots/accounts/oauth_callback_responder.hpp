#pragma once
// The task that waits for the browser's callback on a connector sign-in's
// port: it answers every request with a small page, has a valid code
// exchanged, and hands the outcome to the catalogue once.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/runtime.hpp"
#include "bots/accounts/callback_port.hpp"
#include "core/json.hpp"

namespace tarn::bots::bot_catalog {

/// What the code exchange is given.
struct AuthorizationCode {
  std::string code;
  std::string verifier;
  std::string redirect_address;
};

/// The grant to store, in its JSON form, or the exchange's English sentence.
using CodeExchange =
    std::move_only_function<std::expected<tarn_core::json::Value, std::string>(const AuthorizationCode&)>;

struct ConnectedAccount {
  std::string label;  // "GitHub", "Linear account" or "Sentry account"
  tarn_core::json::Value grant;
};
using SignInOutcome = std::expected<ConnectedAccount, std::string>;

struct PendingSignIn {
  catalog_mcp_oauth::Provider provider = catalog_mcp_oauth::Provider::Linear;
  catalog_mcp_oauth::CallbackPort port;
  CodeExchange exchange;
  /// Told the outcome exactly once, on the task's thread; never after a cancel.
  std::move_only_function<void(SignInOutcome)> deliver;
};

/// The running wait; dropping it cancels the sign-in.
class CallbackWait {
 public:
  explicit CallbackWait(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
  ~CallbackWait() { cancel(); }
  CallbackWait(CallbackWait&&) = default;
  CallbackWait& operator=(CallbackWait&& other) noexcept {
    if (this != &other) {
      cancel();  // the wait this one held ends here
      cancelled_ = std::move(other.cancelled_);
    }
    return *this;
  }
  void cancel() {
    if (cancelled_) cancelled_->store(true);
  }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

inline constexpr std::string_view kNotAuthorized = "You did not authorize this connection.";
inline constexpr std::string_view kNoResponse = "The sign-in service did not respond. Try again.";
inline constexpr std::string_view kTimedOut = "Sign-in timed out. Start a new connection.";
inline constexpr std::string_view kAcceptFailed = "Tarn could not accept the sign-in callback.";

/// Starts the wait on the blocking pool of `runtime`.
CallbackWait oauth_callback_responder(Runtime& runtime, PendingSignIn pending);

}  // namespace tarn::bots::bot_catalog
