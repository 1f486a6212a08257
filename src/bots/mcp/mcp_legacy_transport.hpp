#pragma once
// MCP over the older event-stream form: one GET stream kept open by a
// thread of its own ("tarn-mcp-sse", at most 8 at once), whose first event
// names the endpoint every message is POSTed to; every server message,
// responses included, arrives on the stream.

#include <expected>
#include <memory>
#include <string>

#include "bots/mcp/mcp_transport.hpp"
#include "core/json.hpp"

namespace tarn::bots::mcp {

inline constexpr int kMaxLegacyStreams = 8;

/// Opens the entry's stream and waits for its endpoint, which must share the stream's origin.
std::expected<std::unique_ptr<McpTransport>, std::string> legacy_sse_stream(const tarn_core::json::Object& entry,
                                                                            const Limits& limits);

/// How many legacy streams have a running thread now.
int open_legacy_streams();

}  // namespace tarn::bots::mcp
