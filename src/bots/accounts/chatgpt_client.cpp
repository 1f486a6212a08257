/*
 * Turns the login's token result into an answer for the engine and the catalogue: the plan switch
 * is asked first, so a disabled plan never reaches the login.
 */
#include "bots/accounts/chatgpt_client.hpp"

#include <utility>

namespace tarn::bots {

std::expected<ChatGptToken, ChatGptAccessFailure> ChatGptClient::access_token() {
  if (!plan_usage_on()) {
    return std::unexpected(ChatGptAccessFailure{ModelCatalogState::Disabled, std::string(kChatGptPlanOff)});
  }
  auto token = login_->held_token();
  if (token) return std::move(*token);
  using Kind = chatgpt_login::LoginError::Kind;
  const Kind kind = token.error().kind;
  // These three kinds mean there is no usable sign-in; others, such as Busy or a network error,
  // become Unavailable.
  const bool signed_out = kind == Kind::PlanNotEnabled || kind == Kind::NotSignedIn || kind == Kind::SessionGone;
  return std::unexpected(ChatGptAccessFailure{signed_out ? ModelCatalogState::SignedOut : ModelCatalogState::Unavailable,
                                              token.error().message()});
}

std::optional<std::string> chatgpt_unavailable_text(ChatGptAccess& access) {
  auto token = access.access_token();
  if (token) return std::nullopt;
  return token.error().text;
}

}  // namespace tarn::bots
