#pragma once
// Registers the applier of approved configuration changes over the bot
// store, with the skill and MCP stores it hands skills and servers to.

#include "base/app_handle.hpp"

namespace tarn::bots {

/// Registers a ConfigurationApplier for the registered BotsRoot; nothing without one.
void setup_configuration_applier(AppHandle& app);

}  // namespace tarn::bots
