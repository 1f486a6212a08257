#pragma once
// The signature of a webhook delivery: HMAC-SHA256 keyed with the
// connection's secret text (its hexadecimal characters as they are, not
// decoded) over the signed text, in lowercase hexadecimal.

#include <string>
#include <string_view>

namespace tarn::bots::bot_connections {

/// 64 lowercase hexadecimal digits.
std::string delivery_signature(std::string_view secret, std::string_view signed_text);

}  // namespace tarn::bots::bot_connections
