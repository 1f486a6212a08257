/*
 * Connects the self tools to the skill store and the MCP store by filling the three callbacks of
 * SelfSources. Each callback takes the bot's folder, calls its store and reduces the result to
 * what the tools need.
 */
#include "bots/tools/self_sources.hpp"

#include "bots/mcp/mcp_config.hpp"
#include "bots/mcp/mcp_records.hpp"
#include "bots/store/bot_skills.hpp"

namespace tarn::bots::tools {

namespace json = tarn_core::json;

namespace {

// This has no error branch of its own; the return type is what the skills callback requires.
std::expected<json::Array, std::string> skill_summaries(const std::filesystem::path& bot_dir) {
  json::Array skills;
  for (const BotSkill& skill : active_skills(bot_dir)) {
    skills.push_back(json::Object{{"name", skill.name}, {"description", skill.description}});
  }
  return skills;
}

// Name and transport only: a server's address, command line or headers never reach the bot.
std::expected<json::Array, std::string> server_summaries(const std::filesystem::path& bot_dir) {
  auto servers = load_mcp_servers(bot_dir);
  // A failed load is passed on rather than shown as an empty list, which would read as a bot
  // without servers.
  if (!servers) return std::unexpected(std::move(servers.error()));
  json::Array summaries;
  for (const BotMcpServer& server : *servers) {
    // Any kind other than Url is reported as "command", so a new McpKind needs its own case here.
    summaries.push_back(json::Object{{"name", server.name}, {"transport", server.kind == McpKind::Url ? "url" : "command"}});
  }
  return summaries;
}

}  // namespace

SelfSources bot_self_sources() {
  return {.skills = skill_summaries,
          .mcp_servers = server_summaries,
          .remove_mcp_server = [](const std::filesystem::path& bot_dir,
                                  std::string_view name) -> std::expected<void, std::string> {
            auto removed = remove_mcp_server(bot_dir, name);
            // The callback promises no value, so just the error is handed on.
            if (!removed) return std::unexpected(std::move(removed.error()));
            return {};
          }};
}

}  // namespace tarn::bots::tools
