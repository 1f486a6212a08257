#pragma once
// The signature check of a delivery, against the connections store's signing
// cache: one entry per connection that the local receiver serves itself.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bots/connections/connection_store.hpp"

namespace tarn::bots::trigger_webhook_receiver {

inline constexpr std::string_view kLockFailed = "Could not lock bot connections.";
inline constexpr std::int64_t kTimestampWindow = 300;  // seconds, either side of the clock

using Signature = std::array<std::uint8_t, 32>;

enum class DeliveryCheck { Unknown, BadSignature, Verified };

/// Rebuilds the signing cache from the stored connections.
std::expected<void, std::string> refresh_receiver_table(bot_connections::ConnectionStore& store);

/// Whether any stored connection is served by the local receiver.
std::expected<bool, std::string> has_receiver_connections(const bot_connections::ConnectionStore& store);

/// Whether a version 2 timestamp lies within the window of `now`, in seconds
/// since the epoch: exactly 300 s apart passes, a clock before the epoch fails.
bool timestamp_in_window(std::uint64_t sent, std::int64_t now);

/// Version 2 signs "<timestamp>.<body>" within 300 s of now; version 1 and
/// none sign the body alone; any other version never verifies.
bool verify_signature(std::string_view secret, std::optional<std::uint8_t> version,
                      std::optional<std::string_view> timestamp, std::string_view body, const Signature& signature);

DeliveryCheck verify_delivery(const bot_connections::ConnectionStore& store, std::string_view id,
                              const Signature& signature, std::optional<std::string_view> timestamp,
                              std::string_view body);

}  // namespace tarn::bots::trigger_webhook_receiver
