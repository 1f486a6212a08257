#pragma once
// `bot_configure`: the bot proposes a change of its own setup (instructions,
// a skill, an MCP server, a new bot). The change is checked and filed as a
// configuration request; the person's approval applies it.

#include <memory>

#include "bots/approvals/configuration_proposal.hpp"
#include "bots/chat/bot_chat.hpp"
#include "bots/store/bot_configuration.hpp"
#include "bots/tools/bot_tool_service.hpp"

namespace tarn::bots::tools {

inline constexpr std::string_view kConfigureInChat = "Propostas de configuração precisam ser feitas no chat direto.";

/// The readers of the skill and MCP stores a proposal is checked with.
ConfigurationReaders store_configuration_readers();

/// Checks the proposal of bot `bot_id` in thread `thread` and files its card; the answer to the bot.
ToolOutcome propose_configuration(BotChat& chat, const ConfigurationReaders& readers,
                                  const std::filesystem::path& bots_root, const BotToolContext& context,
                                  const tarn_core::json::Value& arguments);

/// Adds the `bot_configure` row, and answers the dispatch an approved held proposal runs through.
approvals::ProposalDispatch register_configure_tool(BotToolService& service, std::shared_ptr<BotChat> chat,
                                                    ConfigurationReaders readers);

}  // namespace tarn::bots::tools
