/*
 * Turns the port setting into a number. webhook_port reads the environment and leaves every
 * decision to parse_webhook_port, where an unset variable gives the default but an empty one is an
 * error.
 */
#include "bots/webhooks/webhook_port.hpp"

#include <cstdlib>

namespace tarn::bots::trigger_webhook_receiver {

std::expected<std::uint16_t, std::string> parse_webhook_port(std::optional<std::string_view> text) {
  if (!text) return kDefaultWebhookPort;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(std::string(kStartFailed));
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(std::string(kStartFailed));
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the value never exceeds 65535 * 10 + 9 = 655359 and long input
    // cannot overflow.
    if (value > 65535) return std::unexpected(std::string(kStartFailed));
  }
  if (value == 0) return std::unexpected(std::string(kStartFailed));
  return static_cast<std::uint16_t>(value);
}

std::expected<std::uint16_t, std::string> webhook_port() {
  const char* set = std::getenv(std::string(kPortVariable).c_str());
  if (!set) return parse_webhook_port(std::nullopt);
  return parse_webhook_port(std::string_view(set));
}

}  // namespace tarn::bots::trigger_webhook_receiver
