/*
 * Runs the tool command line by offering the arguments to two handlers in turn, both given the
 * same bot tool lookup.
 */
#include "app/cli_mode.hpp"

#include "app/bot_tool_lists.hpp"
#include "core/agents/tool_transport.hpp"

namespace tarn {

std::optional<int> cli_mode(const Args& args) {
  namespace tool_transport = tarn_core::agents::tool_transport;
  const tool_transport::CliIo io{.session_tools = bot_session_tools};
  // The order matters: the transport sees the arguments only when the tool pass returns nothing,
  // and its own answer, empty or not, is then final.
  if (auto passed = tool_transport::cli_tool_pass(args, io)) return passed;
  return tool_transport::cli_tool_transport(args, io);
}

}  // namespace tarn
