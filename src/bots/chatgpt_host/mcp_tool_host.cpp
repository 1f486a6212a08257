/*
 * Connects to a bot's MCP servers, lists their tools and offers them under names of its own, then
 * carries each call back to the right server. collect fills the maps that listed and call read, so
 * it has to run first. A server that fails to open or list is passed over without ending the turn.
 * Secrets found in a server's entry are removed from definitions and handed to the conversion of
 * its answers.
 */
#include "bots/chatgpt_host/mcp_tool_host.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "bots/approvals/mcp_gate.hpp"
#include "bots/mcp/mcp_messages.hpp"
#include "core/agents/hook_files.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots::chatgpt_host {

namespace json = tarn_core::json;

namespace {

bool ascii_alphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Gives null when the value is not an object, the key is missing or the member is not a string.
// The pointer leads into the value and lasts only as long as that member does.
const std::string* string_member(const json::Value& value, std::string_view key) {
  const json::Object* fields = value.as_object();
  const json::Value* member = fields ? fields->find(key) : nullptr;
  return member ? member->as_string() : nullptr;
}

}  // namespace

// At most 8 + 20 + 1 + 20 = 49 characters. The kept letters are only for reading; the hash tells
// apart tools whose kept letters are the same.
std::string offered_tool_name(std::string_view server, std::string_view tool) {
  std::string kept;
  for (char c : tool) {
    if (kept.size() == 20) break;
    if (ascii_alphanumeric(c)) kept += c;
  }
  std::string hashed(server);
  // The zero byte marks where the server ends; without it "ab" with "c" and "a" with "bc" would
  // hash alike.
  hashed += '\0';
  hashed += tool;
  const std::string digest = tarn_core::agents::hook_files::sha256_hex(hashed);
  return fmt::format("bot_mcp_{}_{}", kept, digest.substr(0, 20));
}

void McpToolHost::collect(const std::filesystem::path& bot_dir,
                          const std::vector<std::pair<std::string, json::Value>>& servers,
                          const std::atomic<bool>& stop) {
  const auto pass_end = mcp::Clock::now() + kPassTime;
  std::size_t budget = kOfferedBytesBudget;
  std::size_t tried = 0;
  for (const auto& [server, entry] : servers) {
    if (tried == kMaxTriedServers) break;
    // Tools and bytes are limited across all servers together, so earlier servers in the list are
    // served first. Servers that fail count as tried too.
    if (!mcp::check_turn_deadline(mcp::Limits{stop, pass_end}) || tools_.size() >= kMaxOfferedTools) break;
    ++tried;
    // No server may run past the end of the whole pass, even when its own time would allow it.
    const mcp::Limits limits{stop, std::min(pass_end, mcp::Clock::now() + kServerTime)};
    auto session = mcp::open_session(entry, bot_dir, limits);
    if (!session) continue;
    auto listing = mcp::list_tools(*session, limits);
    if (!listing) continue;
    const mcp::SecretValues secrets = mcp::secret_values(entry);
    const std::string digest = approvals::connection_digest(server, entry);
    // Made before the loop, so a server that lists no tools still has an entry, an empty set,
    // unlike one that failed.
    auto& names = listed_[server];
    for (json::Value& tool : *listing) {
      const std::string* name = string_member(tool, "name");
      if (!name) continue;
      // Every named tool is recorded, even one that is not offered below. That is why a full offer
      // skips on and does not leave the loop.
      names.insert(*name);
      if (tools_.size() >= kMaxOfferedTools) continue;
      // A name that holds a secret is never offered.
      if (mcp::redact_text(*name, secrets) != *name) continue;
      // Copied before the redaction below, which may rewrite the tool that name points into; the
      // call must use the server's own name.
      const std::string tool_name = *name;
      std::string offered = offered_tool_name(server, tool_name);
      if (tools_.contains(offered)) continue;
      mcp::redact_value(tool, secrets);
      const std::string* description = string_member(tool, "description");
      const json::Object* fields = tool.as_object();
      const json::Value* schema = fields ? fields->find("inputSchema") : nullptr;
      json::Value definition = json::Object{
          {"name", offered},
          {"description", fmt::format("{} / {}: {}", server, tool_name,
                                      description ? tarn_core::text::first_chars(*description, kMaxDescriptionChars)
                                                  : std::string_view())},
          {"inputSchema", schema ? *schema : json::Value(json::Object{})}};
      const std::size_t size = json::write(definition).size();
      // A definition that is too large is skipped, but later ones may still fit: with 100 bytes
      // left, sizes 60, 50 and 30 admit the first and the third.
      if (size > budget) continue;
      budget -= size;
      definitions_.push_back(std::move(definition));
      tools_.emplace(std::move(offered), OfferedMcpTool{server, tool_name, digest, secrets});
    }
    connections_.insert_or_assign(server, std::move(*session));
  }
}

std::optional<std::set<std::string>> McpToolHost::listed(const std::string& server) const {
  auto found = listed_.find(server);
  if (found == listed_.end()) return std::nullopt;
  return found->second;
}

chatgpt_engine::ToolCallResult McpToolHost::call(const std::string& offered, const json::Value& arguments,
                                                 const std::atomic<bool>& stop) {
  auto tool = tools_.find(offered);
  // An unknown name must not be dereferenced, so its connection is set to the end as well and the
  // test below answers for both cases.
  auto connection = tool == tools_.end() ? connections_.end() : connections_.find(tool->second.server);
  if (tool == tools_.end() || connection == connections_.end()) {
    return std::unexpected(std::string(mcp::kUnsupported));
  }
  const json::Object* fields = arguments.as_object();
  // Arguments that are not an object are sent as an empty one.
  auto result = mcp::call_tool(connection->second, tool->second.tool, fields ? *fields : json::Object{},
                               mcp::Limits{stop, mcp::Clock::now() + mcp::kCallTime});
  if (!result) return std::unexpected(std::move(result.error()));
  mcp::ToolAnswer answer = mcp::convert_tool_result(std::move(*result), tool->second.secrets);
  // A tool that reports failure in its answer becomes an error here, just like a failed call, but
  // with the converted text.
  if (!answer.ok) return std::unexpected(std::move(answer.text));
  return std::move(answer.text);
}

}  // namespace tarn::bots::chatgpt_host
