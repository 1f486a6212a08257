#pragma once
// `bot_request`: the bot asks the person for a project or for command
// patterns. The builders turn the ask into a request (or a final answer when
// nothing needs approving); the submitter stores the card once in the
// conversation and tells the bot it waits.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bots/chat/bot_chat.hpp"
#include "bots/model/access_records.hpp"
#include "bots/model/registered_repos.hpp"
#include "bots/tools/bot_tool_service.hpp"

namespace tarn::bots::tools {

/// A request ready for the person, with the label the answers name it by.
struct PreparedRequest {
  AccessRequest request;
  std::string label;
};

/// What a builder ends in: a prepared request, or a final text that needs no approval.
struct BuiltRequest {
  std::optional<PreparedRequest> prepared;
  std::string final_text;
};

/// The project whose id is the trimmed item, else the one project of that exact name.
std::optional<RegisteredProject> resolve_project(const std::vector<RegisteredProject>& projects, std::string_view item);

/// The project request of the one item, or the refusal or "already granted" text.
std::expected<BuiltRequest, std::string> find_project(RegisteredRepos& repos, const std::filesystem::path& root,
                                                      const std::string& bot_id, const std::vector<std::string>& items);

/// The request of the checked patterns not yet granted, or the refusal or "already granted" text.
std::expected<BuiltRequest, std::string> prepare_commands_request(const std::filesystem::path& root,
                                                                  const std::string& bot_id,
                                                                  const std::vector<std::string>& items);

/// Stores the card once in the caller's conversation and answers the bot.
ToolOutcome submit_access_request(BotChat& chat, const BotToolContext& context, PreparedRequest prepared,
                                  std::string reason);

/// Adds the `bot_request` row over the turn machine and the registered projects.
void register_request_tool(BotToolService& service, std::shared_ptr<BotChat> chat,
                           std::shared_ptr<RegisteredRepos> repos);

}  // namespace tarn::bots::tools
