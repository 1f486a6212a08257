/*
 * Finds the tool a bot session asks for and runs it. The session key decides who is calling and
 * whether from a direct chat or a channel; the name then picks an entry from the table, whose body
 * gets the service, that context and the arguments. One mutex guards both the table and the
 * connectors, and the handler at the end offers all this through the agents' tool interface.
 */
#include "bots/tools/bot_tool_service.hpp"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <utility>

#include "bots/model/bot_session_key.hpp"

namespace tarn::bots::tools {

namespace json = tarn_core::json;

std::optional<BotToolContext> bot_tool_context(std::string_view session_key) {
  auto ref = bot_bridge::parse_bot_session_key(session_key);
  if (!ref) return std::nullopt;
  return BotToolContext{ref->is_channel ? BotToolContext::Kind::Channel : BotToolContext::Kind::Thread,
                        std::move(ref->bot_id), std::move(ref->owner)};
}

BotToolService::BotToolService(std::filesystem::path bots_root) : bots_root_(std::move(bots_root)) {}

void BotToolService::add_tool(BotToolEntry entry) {
  std::unique_lock lock(tools_mutex_);
  // The name is copied out first because the entry is moved from in the same call that needs it as
  // key.
  std::string name = entry.name;
  // Adding a name again replaces its entry. A call already running holds its own pointer to the
  // old one, which stays valid until it ends.
  tools_.insert_or_assign(std::move(name), std::make_shared<const BotToolEntry>(std::move(entry)));
}

void BotToolService::set_connectors(std::shared_ptr<bot_catalog::CatalogState> connectors) {
  std::unique_lock lock(tools_mutex_);
  connectors_ = std::move(connectors);
}

std::shared_ptr<bot_catalog::CatalogState> BotToolService::connectors() const {
  std::shared_lock lock(tools_mutex_);
  return connectors_;
}

json::Value BotToolService::run_bot_tool(std::string_view session_key, std::string_view tool,
                                         const json::Value& arguments) const {
  const auto context = bot_tool_context(session_key);
  if (!context) return tool_text_result(kOnlyBots, true);
  std::shared_ptr<const BotToolEntry> entry;
  {
    // The lock covers the lookup only. A body may call connectors(), which locks the same mutex,
    // and a slow tool would otherwise hold up add_tool.
    std::shared_lock lock(tools_mutex_);
    if (auto found = tools_.find(tool); found != tools_.end()) entry = found->second;
  }
  if (!entry) return tool_text_result(fmt::format("A ferramenta {} não existe para bots.", tool), true);
  // Entries without a refusal text run in channels too.
  if (entry->channel_refusal && !context->direct_chat()) return tool_text_result(*entry->channel_refusal, true);
  return outcome_result(entry->body(*this, *context, arguments));
}

namespace {

class BotToolHandler final : public tarn_core::agents::ToolHandler {
 public:
  explicit BotToolHandler(std::shared_ptr<const BotToolService> service) : service_(std::move(service)) {}

  tarn_core::agents::ToolOutcome call(const std::string& session_id, const std::string&, const json::Value& arguments,
                                      const std::string& tool) override {
    // The session id serves as the bot session key; the unnamed second argument is not used.
    return service_->run_bot_tool(session_id, tool, arguments);
  }

 private:
  std::shared_ptr<const BotToolService> service_;
};

}  // namespace

std::shared_ptr<tarn_core::agents::ToolHandler> bot_tool_handler(std::shared_ptr<const BotToolService> service) {
  return std::make_shared<BotToolHandler>(std::move(service));
}

}  // namespace tarn::bots::tools
