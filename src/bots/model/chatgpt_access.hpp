#pragma once
// What the ChatGPT engine and the model catalogue ask of the signed-in
// ChatGPT account before each request: a bearer token, or why there is none.
// The sign-in above the engines implements it.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/http_exchange.hpp"
#include "bots/model/model_catalog.hpp"

namespace tarn::bots {

/// Why no token came: the catalogue's state (disabled, signed out or
/// unavailable) and the sentence shown for it.
struct ChatGptAccessFailure {
  ModelCatalogState state = ModelCatalogState::Unavailable;
  std::string text;
};

/// The token of one request and the account's hold on that request, which
/// must run under `stop()`. While the token lives, a sign-out cuts the
/// request there and waits for the token to be dropped before it ends the
/// session, so nothing goes out with an account once it is signed out.
class ChatGptToken {
 public:
  /// `release` runs once, when the token is dropped.
  explicit ChatGptToken(std::string text, std::function<void()> release = {})
      : text_(std::move(text)), stop_(std::make_unique<http::TransferStop>()),
        release_(std::move(release)) {
    stop_->arm();
  }
  ChatGptToken(ChatGptToken&& other) noexcept
      : text_(std::move(other.text_)), stop_(std::move(other.stop_)),
        release_(std::exchange(other.release_, {})) {}
  ChatGptToken& operator=(ChatGptToken&&) = delete;
  ChatGptToken(const ChatGptToken&) = delete;
  ChatGptToken& operator=(const ChatGptToken&) = delete;
  ~ChatGptToken() {
    if (release_) release_();
  }

  const std::string& text() const { return text_; }
  /// The switch the token's request runs under; it stays valid when the token moves.
  http::TransferStop& stop() const { return *stop_; }

 private:
  std::string text_;
  std::unique_ptr<http::TransferStop> stop_;
  std::function<void()> release_;
};

class ChatGptAccess {
 public:
  virtual ~ChatGptAccess() = default;
  /// A valid access token for one request, refreshed when it is about to
  /// expire; or the failure, whose text is the turn's or the catalogue's answer.
  virtual std::expected<ChatGptToken, ChatGptAccessFailure> access_token() = 0;
  /// Whether bots may spend the ChatGPT plan now (the settings' switch).
  virtual bool plan_usage_on() const = 0;
};

}  // namespace tarn::bots
