/*
 * Performs one read against a hosted MCP server: it opens a session, lists the tools, finds the
 * one named by the operation, and calls it only if the server marks it read-only. Each step
 * returns early with an error text, so nothing is called unless all the checks before it passed.
 * The listing and the call have separate deadlines.
 */
#include "bots/mcp/hosted_read.hpp"

#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "base/service_origins.hpp"
#include "bots/mcp/mcp_messages.hpp"
#include "bots/mcp/mcp_redaction.hpp"
#include "bots/mcp/mcp_session.hpp"
#include "core/json_member.hpp"

namespace tarn::bots::mcp {
namespace {

namespace json = tarn_core::json;

using json::member;

// A missing annotation, a missing hint or a hint that is not a boolean all count as not read-only.
bool declared_read_only(const json::Value& tool) {
  const auto* annotations = member(tool, "annotations");
  const auto* hint = annotations != nullptr ? member(*annotations, "readOnlyHint") : nullptr;
  return hint != nullptr && hint->is_bool() && *hint->as_bool();
}

// Search tools name their query differently across server versions: follow the schema when it names only one.
void align_query(json::Value& arguments, const json::Value& tool) {
  auto* object = arguments.as_object();
  if (object == nullptr) return;
  const auto* schema = member(tool, "inputSchema");
  const auto* properties = schema != nullptr ? member(*schema, "properties") : nullptr;
  const bool query = properties != nullptr && member(*properties, "query") != nullptr;
  const bool natural = properties != nullptr && member(*properties, "naturalLanguageQuery") != nullptr;
  // With both names or neither in the schema there is no single one to follow, so the arguments go
  // out unchanged.
  if (query == natural) return;
  // If the schema has only "query", an argument {"naturalLanguageQuery": "x"} is sent as {"query":
  // "x"}.
  const std::string_view from = query ? "naturalLanguageQuery" : "query";
  const std::string_view to = query ? "query" : "naturalLanguageQuery";
  const auto* value = object->find(from);
  if (value == nullptr) return;
  // Copied before the erase, because `value` points into the object.
  json::Value moved = *value;
  object->erase(from);
  object->set(std::string(to), std::move(moved));
}

}  // namespace

std::string linear_mcp_address() { return service::linear_mcp_origin() + "/mcp"; }
std::string sentry_mcp_address() { return service::sentry_mcp_origin() + "/mcp"; }

std::expected<std::string, std::string> hosted_connector_read(const std::filesystem::path& bot_folder,
                                                              std::string_view address, std::string_view token,
                                                              std::string_view operation,
                                                              const json::Value& arguments) {
  // Must come before the entry is built, since that puts the token into a request header; the
  // address has to match one of the two exactly.
  if (address != linear_mcp_address() && address != sentry_mcp_address()) {
    return std::unexpected(std::string(kUnsupported));
  }
  // Stopping the bot's turn does not interrupt a read: its own deadlines end it.
  const std::atomic<bool> never_stopped{false};
  // This one deadline covers both opening the session and listing its tools; the call gets a fresh
  // one below, hence 5 + 25 seconds at most by these limits.
  const Limits listing{.stop = never_stopped, .deadline = Clock::now() + kHostedListTime};
  const json::Value entry(json::Object{{"type", "http"},
                                       {"url", std::string(address)},
                                       {"headers", json::Object{{"Authorization", "Bearer " + std::string(token)}}}});
  auto session = open_session(entry, bot_folder, listing);
  if (!session) return std::unexpected(std::move(session.error()));
  auto tools = list_tools(*session, listing);
  if (!tools) return std::unexpected(std::move(tools.error()));

  // Points into `tools`, which therefore has to live until the last use of the tool.
  const json::Value* tool = nullptr;
  for (const auto& listed : *tools) {
    const auto* name = member(listed, "name");
    if (name != nullptr && name->is_string() && *name->as_string() == operation) {
      tool = &listed;
      break;
    }
  }
  if (tool == nullptr) return std::unexpected(std::string(kHostedNotAvailable));
  if (!declared_read_only(*tool)) return std::unexpected(std::string(kHostedNotReadOnly));

  json::Value sent = arguments;
  if (operation == "search_issues") align_query(sent, *tool);
  json::Object params{{"name", std::string(operation)}, {"arguments", std::move(sent)}};
  const Limits calling{.stop = never_stopped, .deadline = Clock::now() + kHostedCallTime};
  auto result = send_request(*session, "tools/call", std::move(params), calling);
  // The call's own error is replaced by a fixed text, while errors from opening and listing are
  // passed on as they are.
  if (!result) return std::unexpected(std::string(kHostedCallFailed));

  // The entry holds the token, so its secret values go along to the conversion of the answer.
  auto answer = convert_tool_result(std::move(*result), secret_values(entry));
  if (!answer.ok) return std::unexpected(std::move(answer.text));
  return std::move(answer.text);
}

// Takes the input by value, so the references passed on stay valid for the whole blocking call.
std::expected<std::string, std::string> hosted_read_job(HostedReadInput input) {
  const std::string address = input.sentry ? sentry_mcp_address() : linear_mcp_address();
  return hosted_connector_read(input.bot_folder, address, input.token, input.operation, input.arguments);
}

}  // namespace tarn::bots::mcp
