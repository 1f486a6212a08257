#pragma once
// What the ChatGPT engine and the model catalogue hold to ask for a token:
// the sign-in state and the settings' plan-usage switch.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "bots/accounts/chatgpt_login.hpp"
#include "bots/model/chatgpt_access.hpp"

namespace tarn::bots {

inline constexpr std::string_view kChatGptPlanOff = "Turn on ChatGPT plan usage in Settings → Bots & accounts.";

class ChatGptClient final : public ChatGptAccess {
 public:
  ChatGptClient(std::shared_ptr<chatgpt_login::ChatGptLogin> login, std::function<bool()> plan_usage_on)
      : login_(std::move(login)), plan_usage_on_(std::move(plan_usage_on)) {}

  std::expected<ChatGptToken, ChatGptAccessFailure> access_token() override;
  bool plan_usage_on() const override { return plan_usage_on_ && plan_usage_on_(); }

 private:
  std::shared_ptr<chatgpt_login::ChatGptLogin> login_;
  std::function<bool()> plan_usage_on_;
};

/// The failure's text, or none when a token came (the token is dropped).
std::optional<std::string> chatgpt_unavailable_text(ChatGptAccess& access);

}  // namespace tarn::bots
