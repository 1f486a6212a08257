#pragma once
// The engine's HTTP client: one GET per call with a fresh libcurl handle,
// 20 seconds to connect, a stalled body given up after 60 seconds, redirects
// followed (http and https only), and a status of 400 or above a failure.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::browser {

/// Receives the body in order. `announced` is the length the server gave, if
/// any; answering false stops the transfer.
using BodySink = std::function<bool(std::string_view bytes, std::optional<std::uint64_t> announced)>;

/// The client's error text on failure.
std::expected<void, std::string> http_get(const std::string& address, const BodySink& sink);

/// The whole body as UTF-8 text of at most 10 MiB.
std::expected<std::string, std::string> http_get_text(const std::string& address);

}  // namespace tarn::browser
