#pragma once
// MCP over Streamable HTTP: every message one POST to the configured
// address, answered by one JSON body or by an event stream that carries the
// response among other messages. The address and header checks and the one
// POST routine are shared with the legacy event-stream transport.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/http_exchange.hpp"
#include "base/url.hpp"
#include "bots/mcp/mcp_transport.hpp"
#include "core/json.hpp"

namespace tarn::bots::mcp {

inline constexpr std::string_view kUnauthorized =
    "The MCP server requires sign-in or rejected the configured credentials.";

/// The checked address of an entry, its extra headers, and what the server handed out.
struct McpHttpTarget {
  Url url;
  http::Headers headers;
  std::optional<std::string> session_id;
  std::optional<std::string> protocol_version;
};

/// The entry's "url" and "headers", checked; the sentence of the first fault.
std::expected<McpHttpTarget, std::string> check_mcp_url(const tarn_core::json::Object& entry);

/// localhost (any case), 127.0.0.0/8 or ::1, with or without brackets.
bool is_loopback_host(std::string_view host);

/// POSTs `body` to `address` with the target's headers, within the time
/// left before the deadline. A 2xx head goes to `on_head`, then its body to
/// `on_body`; either may end the reading. The 2xx head, or the sentence for
/// the failure.
std::expected<http::Head, std::string> post_mcp_message(const McpHttpTarget& target, const std::string& address,
                                                        const std::string& body, const Limits& limits,
                                                        const http::HeadHandler& on_head = {},
                                                        const http::BodyHandler& on_body = {});

/// The Streamable HTTP transport of `entry`.
std::expected<std::unique_ptr<McpTransport>, std::string> open_http_transport(const tarn_core::json::Object& entry);

}  // namespace tarn::bots::mcp
