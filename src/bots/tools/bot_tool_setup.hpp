#pragma once
// The executor with the rows of the tools built here; the other tools add
// their rows to the same service once it is made.

#include <filesystem>
#include <memory>

#include "bots/tools/bot_tool_service.hpp"
#include "bots/tools/self_tools.hpp"

namespace tarn::bots::tools {

/// The service over `bots_root` with the self, memory and UI catalogue tool rows.
std::shared_ptr<BotToolService> make_bot_tool_service(std::filesystem::path bots_root, SelfSources sources = {});

}  // namespace tarn::bots::tools
