#include "app/cli_mode.hpp"

#include "app/bot_tool_lists.hpp"
#include "core/agents/tool_transport.hpp"

namespace tarn {

std::optional<int> cli_mode(const Args& args) {
  return tarn_core::agents::tool_transport::cli_tool_transport(args, {.session_tools = bot_session_tools});
}

}  // namespace tarn
