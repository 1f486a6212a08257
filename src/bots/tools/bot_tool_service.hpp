#pragma once
// The one executor of a bot's own tools. Every `bot_` call of either engine
// reaches run_bot_tool through the hub's tool route with the bot session key:
// the key names the calling bot and conversation, the tool's row applies its
// conversation rule, and the row's body answers. The rows are a table that
// each tool's own file fills, so a tool lands by adding its row.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "bots/tools/tool_answer.hpp"
#include "core/agents/hook_hub.hpp"
#include "core/json.hpp"

namespace tarn::bots::bot_catalog {
struct CatalogState;
}

namespace tarn::bots::tools {

inline constexpr std::string_view kOnlyBots = "Só um bot pode usar esta ferramenta.";

/// Who calls: parsed from the session key.
struct BotToolContext {
  enum class Kind { Thread, Channel };
  Kind kind = Kind::Thread;
  std::string bot_id;
  std::string owner_id;  // the thread id, or the channel id without "ch-"

  bool direct_chat() const { return kind == Kind::Thread; }
};

/// The context of a bot session key; none for any other text.
std::optional<BotToolContext> bot_tool_context(std::string_view session_key);

class BotToolService;

/// One tool's body: the calling context and the arguments as sent.
using BotToolBody =
    std::function<ToolOutcome(const BotToolService&, const BotToolContext&, const tarn_core::json::Value&)>;

/// One row of the executor's table.
struct BotToolEntry {
  std::string name;
  // Direct chat only: the refusal a channel call answers, before any argument is read.
  std::optional<std::string> channel_refusal;
  BotToolBody body;
};

class BotToolService {
 public:
  explicit BotToolService(std::filesystem::path bots_root);

  /// Adds the row, replacing a row of the same name.
  void add_tool(BotToolEntry entry);

  /// Runs one call and answers the tool result; refusals are answers too.
  tarn_core::json::Value run_bot_tool(std::string_view session_key, std::string_view tool,
                                      const tarn_core::json::Value& arguments) const;

  /// The folder that holds every bot folder.
  const std::filesystem::path& bots_root() const { return bots_root_; }

  /// The connector catalogue the connector tools read; without one they answer that accounts are unavailable.
  void set_connectors(std::shared_ptr<bot_catalog::CatalogState> connectors);
  std::shared_ptr<bot_catalog::CatalogState> connectors() const;

 private:
  std::filesystem::path bots_root_;
  std::shared_ptr<bot_catalog::CatalogState> connectors_;
  mutable std::shared_mutex tools_mutex_;
  std::map<std::string, std::shared_ptr<const BotToolEntry>, std::less<>> tools_;
};

/// The hub's handler of the `bot_` tools over the service.
std::shared_ptr<tarn_core::agents::ToolHandler> bot_tool_handler(std::shared_ptr<const BotToolService> service);

}  // namespace tarn::bots::tools
