/*
 * Reads the bot's "mcp.json" down to its "mcpServers" object and copies the entries into a map
 * sorted by name. A missing file or missing key means no servers, while a wrong type at either
 * level is an error.
 */
#include "bots/approvals/bot_mcp_servers.hpp"

#include "bots/store/bot_file_io.hpp"

namespace tarn::bots::approvals {

std::expected<std::map<std::string, tarn_core::json::Value>, std::string> configured_mcp_servers(
    const std::filesystem::path& bot_dir) {
  auto text = read_text_file_if_any(bot_dir / "mcp.json");
  if (!text) return std::unexpected(std::move(text.error()));
  std::map<std::string, tarn_core::json::Value> servers;
  if (!*text) return servers;
  auto parsed = tarn_core::json::parse(**text);
  if (!parsed) return std::unexpected(std::move(parsed.error().message));
  const tarn_core::json::Object* file = parsed->as_object();
  if (!file) return std::unexpected(std::string("mcp.json is not an object"));
  const tarn_core::json::Value* listed = file->find("mcpServers");
  if (!listed) return servers;
  const tarn_core::json::Object* by_name = listed->as_object();
  if (!by_name) return std::unexpected(std::string("mcpServers is not an object"));
  // The entries are copied because the parsed document they belong to ends with this function.
  for (const auto& [name, entry] : *by_name) servers.emplace(name, entry);
  return servers;
}

}  // namespace tarn::bots::approvals
