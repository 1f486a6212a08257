#include "bots/tools/tool_list.hpp"

#include "bots/store/bot_configuration.hpp"
#include "bots/tools/tool_catalog.hpp"

namespace tarn::bots::tools {

tarn_core::json::Array bot_tool_list() {
  tarn_core::json::Array list = bot_base_tools();
  list.push_back(bot_configure_tool());
  return list;
}

}  // namespace tarn::bots::tools
