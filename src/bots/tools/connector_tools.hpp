#pragma once
// The connector tools: a bot reads, in its direct chat, the accounts its owner
// connected and granted to it, and may propose a comment review that only the
// owner's approval publishes. The reads reach the network, so each runs on
// the blocking pool under a bounded wait.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/runtime.hpp"
#include "bots/accounts/catalog_state.hpp"
#include "bots/chat/bot_chat.hpp"
#include "bots/model/connector_read_records.hpp"
#include "bots/store/bot_access.hpp"
#include "bots/tools/bot_tool_service.hpp"
#include "bots/tools/connector_wait.hpp"
#include "bots/tools/tool_answer.hpp"
#include "core/json.hpp"

namespace tarn::bots::tools {

inline constexpr std::string_view kConnectorsInChat = "Connected accounts are available only in direct bot chats.";
inline constexpr std::string_view kCheckReadArguments = "Check the read operation and arguments.";
inline constexpr std::string_view kPullArguments = "Provide a PR number and an optional diff page.";
inline constexpr std::string_view kPrepareArguments =
    "Provide the PR number, verified head/base and a comment-only review draft.";
inline constexpr std::string_view kPublishReviewAsk = "Publish this comment-only review to GitHub?";

/// The connector operations the tools call; blocking, each run on the blocking pool.
struct ConnectorOperations {
  std::function<std::expected<std::string, std::string>(bot_catalog::CatalogState&, std::string_view bot,
                                                        const CatalogRead&)>
      read;
  std::function<std::expected<std::string, std::string>(bot_catalog::CatalogState&, std::string_view bot,
                                                        const Pull&)>
      read_pull_request;
  std::function<std::expected<PreparedGitHubReview, std::string>(bot_catalog::CatalogState&, std::string_view bot,
                                                                 const Prepare&)>
      prepare_review;
};

/// The catalogue's own reads of GitHub, Linear and Sentry.
ConnectorOperations catalog_connector_operations();

/// What the connector rows run with besides the service's catalogue.
struct ConnectorToolEnv {
  Runtime* runtime = nullptr;
  std::shared_ptr<BotChat> chat;  // where a prepared review's card goes
  ConnectorOperations operations;
  std::chrono::milliseconds wait = kConnectorWait;
};

/// The answer of one of the four connector tools for a direct-chat call, with
/// the catalogue `connectors` (none when the program has none).
ToolOutcome run_connector_tool(const ConnectorToolEnv& env, std::shared_ptr<bot_catalog::CatalogState> connectors,
                               const BotToolContext& context, std::string_view tool,
                               const tarn_core::json::Value& arguments);

/// Adds the four connector rows; a channel call is refused before anything else.
void add_connector_tools(BotToolService& service, ConnectorToolEnv env);

}  // namespace tarn::bots::tools
