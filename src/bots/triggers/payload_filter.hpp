#pragma once
// The payload filters of a trigger on a signed custom webhook: the form of a
// field path, the limits a saved configuration keeps, and whether one body
// passes a filter. Pure functions; deliveries never fail here, they only miss.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "bots/model/payload_filter_records.hpp"
#include "core/json.hpp"

namespace tarn::bots::trigger_webhook_payload {

inline constexpr std::string_view kPayloadLimits = "Check the webhook field paths, filter values and field limits.";

inline constexpr std::size_t kMaxFilters = 8;
inline constexpr std::size_t kMaxContextPaths = 12;
inline constexpr std::size_t kMaxPathBytes = 160;
inline constexpr std::size_t kMaxPathSegments = 10;
inline constexpr std::size_t kMaxStringBytes = 512;
inline constexpr double kMaxMagnitude = 9007199254740991.0;  // 2^53 - 1

/// A JSON Pointer that starts with "/", of at most 160 bytes and 10 segments,
/// without control characters, whose every "~" is "~0" or "~1".
bool is_valid_path(std::string_view path);

/// The value `path` points at inside `body`, or null when it points at
/// nothing. An array is indexed only by a decimal without sign or leading zero.
const tarn_core::json::Value* resolve_path(const tarn_core::json::Value& body, std::string_view path);

/// Null, a boolean, a finite number of magnitude at most 2^53 - 1, or a text
/// of at most 512 bytes.
bool is_scalar_within_limits(const tarn_core::json::Value& value);

/// The check of a configuration before it is saved; the one message never
/// says which item failed.
std::expected<void, std::string> validate_payload_config(const WebhookPayloadConfig& config);

/// Whether `body` passes one filter. A path that resolves to nothing passes no
/// operation; kinds are never converted, so the text "3" differs from 3.
bool filter_passes(const WebhookFilter& filter, const tarn_core::json::Value& body);

}  // namespace tarn::bots::trigger_webhook_payload
