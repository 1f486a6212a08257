#pragma once
// What the ChatGPT engine and the model catalogue ask of the signed-in
// ChatGPT account before each request: a bearer token, or why there is none;
// and the account's models as last read, so a turn need not read them again.
// The sign-in above the engines implements it.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  /// `session` tells the sign-in sessions apart; `release` runs once, when the token is dropped.
  explicit ChatGptToken(std::string text, std::uint64_t session = 0, std::function<void()> release = {})
      : text_(std::move(text)), session_(session), stop_(std::make_unique<http::TransferStop>()),
        release_(std::move(release)) {
    stop_->arm();
  }
  ChatGptToken(ChatGptToken&& other) noexcept
      : text_(std::move(other.text_)), session_(other.session_), stop_(std::move(other.stop_)),
        release_(std::exchange(other.release_, {})) {}
  ChatGptToken& operator=(ChatGptToken&&) = delete;
  ChatGptToken(const ChatGptToken&) = delete;
  ChatGptToken& operator=(const ChatGptToken&) = delete;
  ~ChatGptToken() {
    if (release_) release_();
  }

  const std::string& text() const { return text_; }
  std::uint64_t session() const { return session_; }
  /// The switch the token's request runs under; it stays valid when the token moves.
  http::TransferStop& stop() const { return *stop_; }

 private:
  std::string text_;
  std::uint64_t session_;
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

  /// The account's models as the last catalogue read in the session of
  /// `token` listed them; none when none was read in it.
  std::optional<std::vector<ModelOption>> kept_models(const ChatGptToken& token) {
    std::lock_guard lock(kept_lock_);
    if (!kept_ || kept_->first != token.session()) return std::nullopt;
    return kept_->second;
  }
  /// Keeps the models a catalogue read with `token` listed, in place of any kept before.
  void keep_models(const ChatGptToken& token, std::vector<ModelOption> models) {
    std::lock_guard lock(kept_lock_);
    kept_.emplace(token.session(), std::move(models));
  }

 private:
  std::mutex kept_lock_;
  std::optional<std::pair<std::uint64_t, std::vector<ModelOption>>> kept_;
};

}  // namespace tarn::bots
