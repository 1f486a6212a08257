#pragma once
// The loopback port the webhook receiver listens on: TARN_BOT_WEBHOOK_PORT
// when set, else 47180. Read again at every start.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::bots::trigger_webhook_receiver {

inline constexpr std::uint16_t kDefaultWebhookPort = 47180;
inline constexpr std::string_view kPortVariable = "TARN_BOT_WEBHOOK_PORT";
inline constexpr std::string_view kStartFailed = "Could not start the webhook receiver. Check its local port.";

/// A decimal from 1 to 65535 with an optional leading "+"; none gives the default port.
std::expected<std::uint16_t, std::string> parse_webhook_port(std::optional<std::string_view> text);

/// The port from the environment, or kStartFailed.
std::expected<std::uint16_t, std::string> webhook_port();

}  // namespace tarn::bots::trigger_webhook_receiver
