/*
 * Turns a JSON server entry into a live MCP session and runs JSON-RPC requests over it.
 * open_session picks a transport, performs the initialize exchange and returns the session by
 * value; list_tools and call_tool then work through send_request, which draws ids from the counter
 * in the session. probe_server chains opening and listing under one deadline and drops the session
 * on return. A failure at any stage ends the operation and comes back as a string in
 * std::expected.
 */
#include "bots/mcp/mcp_session.hpp"

#include <algorithm>

#include "bots/mcp/mcp_command_transport.hpp"
#include "bots/mcp/mcp_http_transport.hpp"
#include "bots/mcp/mcp_legacy_transport.hpp"
#include "bots/mcp/mcp_redaction.hpp"
#include "terminal/terminal_manager.hpp"

namespace tarn::bots::mcp {
namespace {

namespace json = tarn_core::json;

constexpr std::string_view kNoTransport = "Choose an MCP command or a Streamable HTTP address.";

std::expected<std::unique_ptr<McpTransport>, std::string> start_transport(const json::Value& value,
                                                                          const std::filesystem::path& folder,
                                                                          const Limits& limits) {
  const auto* entry = value.as_object();
  if (entry == nullptr) return std::unexpected(std::string(kNoTransport));
  const auto* type = entry->find("type");
  const auto* kind = type != nullptr ? type->as_string() : nullptr;
  const bool command = entry->find("command") != nullptr;
  // A missing type means a command server if "command" is present: {"command":"x"} starts one,
  // while {"url":"..."} alone falls through to kNoTransport. A "type" that is not a string leaves
  // kind null and so counts as missing.
  if ((kind == nullptr && command) || (kind != nullptr && *kind == "stdio" && command)) {
    return start_command_transport(*entry, folder);
  }
  if (kind != nullptr && *kind == "http") return open_http_transport(*entry);
  if (kind != nullptr && *kind == "sse") return legacy_sse_stream(*entry, limits);
  return std::unexpected(std::string(kNoTransport));
}

// Takes the transport because 2024-11-05 is not accepted on all of them. Returning true also
// proves that the result is an object with a string protocolVersion, which open_session relies on.
bool accepted_version(const json::Value& result, const McpTransport& transport) {
  const auto* object = result.as_object();
  const auto* version = object != nullptr ? object->find("protocolVersion") : nullptr;
  const auto* text = version != nullptr ? version->as_string() : nullptr;
  if (text == nullptr) return false;
  if (*text == "2024-11-05") return transport.accepts_oldest_version();
  return *text == "2025-03-26" || *text == "2025-06-18" || *text == "2025-11-25";
}

// A kept tool is certain to be an object with a string "name"; list_tools and probe_server
// dereference that path without checking again.
bool keeps_tool(const json::Value& tool) {
  const auto* object = tool.as_object();
  if (object == nullptr) return false;
  const auto* name = object->find("name");
  if (name == nullptr || name->as_string() == nullptr || !terminal::is_safe_name(*name->as_string())) return false;
  const auto* schema = object->find("inputSchema");
  const auto* schema_object = schema != nullptr ? schema->as_object() : nullptr;
  if (schema_object == nullptr) return false;
  const auto* type = schema_object->find("type");
  if (type == nullptr || type->as_string() == nullptr || *type->as_string() != "object") return false;
  // Measures the schema as json::write serialises it, not the bytes the server sent. Exactly 16384
  // still passes.
  return json::write(*schema).size() <= 16384;
}

}  // namespace

std::expected<McpSession, std::string> open_session(const json::Value& entry, const std::filesystem::path& folder,
                                                    const Limits& limits) {
  // Comes first so that an error here returns before any command is started or address opened.
  if (auto checked = check_turn_deadline(limits); !checked) return std::unexpected(std::move(checked.error()));
  auto transport = start_transport(entry, folder, limits);
  if (!transport) return std::unexpected(std::move(transport.error()));
  // The session owns the transport from here on, so each early return below also releases it. The
  // handshake takes id 1 and the first request after it id 2.
  McpSession session{.transport = std::move(*transport), .next_id = 1, .initialized = {}};
  json::Object params{{"protocolVersion", std::string(kProtocolVersion)},
                      {"capabilities", json::Object{}},
                      {"clientInfo", json::Object{{"name", "Tarn"}, {"version", std::string(kClientVersion)}}}};
  auto result = send_request(session, "initialize", std::move(params), limits);
  if (!result) return std::unexpected(std::move(result.error()));
  if (!accepted_version(*result, *session.transport)) return std::unexpected(std::string(kUnsupported));
  // Passes on the version the server chose, which may be older than the one offered. It has to be
  // read before the next line moves the result away.
  session.transport->set_protocol_version(*result->as_object()->find("protocolVersion")->as_string());
  session.initialized = std::move(*result);
  json::Value initialized(json::Object{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  // A notification has no id and gets no response, hence nullopt; only a failure to send matters.
  if (auto sent = session.transport->send_message(initialized, std::nullopt, limits); !sent) {
    return std::unexpected(std::move(sent.error()));
  }
  return session;
}

std::expected<json::Value, std::string> send_request(McpSession& session, std::string_view method,
                                                     json::Object params, const Limits& limits) {
  // The id is used up even if sending fails or times out, so a late response does not share its id
  // with the next request.
  const auto id = session.next_id++;
  json::Value request(
      json::Object{{"jsonrpc", "2.0"}, {"id", id}, {"method", std::string(method)}, {"params", std::move(params)}});
  auto response = session.transport->send_message(request, id, limits);
  if (!response) return std::unexpected(std::move(response.error()));
  auto& object = *(*response)->as_object();
  // Tested before "result", so a response holding both counts as refused. The message names the
  // method but leaves out the server's own error text.
  if (object.find("error") != nullptr) {
    return std::unexpected("The MCP server refused " + std::string(method) + ". Check its setup and permissions.");
  }
  auto* result = object.find("result");
  if (result == nullptr) return std::unexpected(std::string(kUnsupported));
  return std::move(*result);
}

std::expected<std::vector<json::Value>, std::string> list_tools(McpSession& session, const Limits& limits) {
  std::vector<json::Value> kept;
  std::optional<std::string> cursor;
  for (std::size_t page = 1;; ++page) {
    json::Object params;
    // The first page is requested with empty params; later ones carry the cursor from the page
    // before.
    if (cursor) params.append("cursor", *cursor);
    auto result = send_request(session, "tools/list", std::move(params), limits);
    if (!result) return std::unexpected(std::move(result.error()));
    auto* object = result->as_object();
    auto* tools = object != nullptr ? object->find("tools") : nullptr;
    if (tools == nullptr || !tools->is_array()) return std::unexpected(std::string(kUnsupported));
    for (auto& tool : *tools->as_array()) {
      if (!keeps_tool(tool)) continue;
      const auto& name = *tool.as_object()->find("name")->as_string();
      // The first tool of a name wins, across pages too. name refers into tool, so it must not be
      // used after the move below.
      const bool seen = std::ranges::any_of(
          kept, [&](const json::Value& k) { return *k.as_object()->find("name")->as_string() == name; });
      if (seen) continue;
      kept.push_back(std::move(tool));
      // Reaching the limit is a success, even in the middle of a page or with a cursor still to
      // follow.
      if (kept.size() == kMaxListedTools) return kept;
    }
    const auto* next = object->find("nextCursor");
    if (next == nullptr || next->as_string() == nullptr || next->as_string()->empty()) return kept;
    // Checked after the page is taken in and only if the server offers another. Eight pages
    // succeed when the eighth has no cursor; with one, everything gathered is dropped and the call
    // fails.
    if (page == kMaxToolPages) return std::unexpected(std::string(kLocalLimit));
    cursor = *next->as_string();
  }
}

// The name is not compared with the listing. A tool that reports its own trouble inside "result"
// counts as a success here, since send_request looks at the top-level "error" alone.
std::expected<json::Value, std::string> call_tool(McpSession& session, std::string_view name, json::Object arguments,
                                                  const Limits& limits) {
  return send_request(session, "tools/call",
                      json::Object{{"name", std::string(name)}, {"arguments", std::move(arguments)}}, limits);
}

std::expected<std::vector<std::string>, std::string> probe_server(const std::filesystem::path& folder,
                                                                  const json::Value& entry) {
  // A probe belongs to no turn that could stop it, so its limits get a flag that stays false.
  static const std::atomic<bool> never_stopped{false};
  // One deadline covers the handshake and all pages: if opening takes 4 seconds, the listing has 1
  // left.
  const Limits limits{.stop = never_stopped, .deadline = Clock::now() + kInitializeTime};
  auto session = open_session(entry, folder, limits);
  if (!session) return std::unexpected(std::move(session.error()));
  const auto secrets = secret_values(entry);
  auto tools = list_tools(*session, limits);
  if (!tools) return std::unexpected(std::move(tools.error()));
  std::vector<std::string> names;
  for (const auto& tool : *tools) {
    const auto& name = *tool.as_object()->find("name")->as_string();
    // A name that redaction would change is dropped whole rather than shown in its redacted form.
    if (mcp::redact_text(name, secrets) == name) names.push_back(name);
  }
  return names;
}

}  // namespace tarn::bots::mcp
