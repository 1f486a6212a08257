#pragma once
// What the ChatGPT engine and the model catalogue ask of the signed-in
// ChatGPT account before each request: a bearer token, or why there is none.
// The sign-in above the engines implements it.

#include <expected>
#include <string>

#include "bots/model/model_catalog.hpp"

namespace tarn::bots {

/// Why no token came: the catalogue's state (disabled, signed out or
/// unavailable) and the sentence shown for it.
struct ChatGptAccessFailure {
  ModelCatalogState state = ModelCatalogState::Unavailable;
  std::string text;
};

class ChatGptAccess {
 public:
  virtual ~ChatGptAccess() = default;
  /// A valid access token for one request, refreshed when it is about to
  /// expire; or the failure, whose text is the turn's or the catalogue's answer.
  virtual std::expected<std::string, ChatGptAccessFailure> access_token() = 0;
  /// Whether bots may spend the ChatGPT plan now (the settings' switch).
  virtual bool plan_usage_on() const = 0;
};

}  // namespace tarn::bots
