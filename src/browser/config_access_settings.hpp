#pragma once
// The agents' access level and allowed sites, read from the live settings
// at every check.

#include <memory>

#include "browser/agent_permissions.hpp"

namespace tarn::config {
class ConfigStore;
}

namespace tarn::browser {

/// Reads `store` afresh at each call; without a store, full access to any site.
std::shared_ptr<const AgentAccessSettings> config_access_settings(std::shared_ptr<const config::ConfigStore> store);

}  // namespace tarn::browser
