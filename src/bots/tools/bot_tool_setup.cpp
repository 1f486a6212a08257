/*
 * Makes the executor and lets each tool group add its rows before any caller can send a call
 * through it.
 */
#include "bots/tools/bot_tool_setup.hpp"

#include "bots/tools/memory_tools.hpp"
#include "bots/tools/ui_catalog_row.hpp"

namespace tarn::bots::tools {

std::shared_ptr<BotToolService> make_bot_tool_service(std::filesystem::path bots_root, SelfSources sources) {
  auto service = std::make_shared<BotToolService>(std::move(bots_root));
  add_self_tools(*service, std::move(sources));
  add_memory_tools(*service);
  add_ui_catalog_tool(*service);
  return service;
}

}  // namespace tarn::bots::tools
