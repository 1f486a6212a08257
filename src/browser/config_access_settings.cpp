/*
 * Adapts the configuration store to the AgentAccessSettings interface that the page tools query.
 * Nothing is cached: each call goes to the store, so a changed setting counts from the next check.
 */
#include "browser/config_access_settings.hpp"

#include <memory>
#include <string>
#include <vector>

#include "config/config_store.hpp"

namespace tarn::browser {
namespace {

// Maps by enumerator, not by number, so the two enums may be ordered differently.
AgentBrowserAccess from_config(config::AgentBrowserAccess level) {
  switch (level) {
    case config::AgentBrowserAccess::Off:
      return AgentBrowserAccess::Off;
    case config::AgentBrowserAccess::ReadOnly:
      return AgentBrowserAccess::ReadOnly;
    case config::AgentBrowserAccess::Full:
      return AgentBrowserAccess::Full;
  }
  return AgentBrowserAccess::Full;
}

class ConfigAccessSettings final : public AgentAccessSettings {
 public:
  // A null store is accepted; both getters test for it and fall back to full access and an empty
  // site list.
  explicit ConfigAccessSettings(std::shared_ptr<const config::ConfigStore> store) : store_(std::move(store)) {}

  AgentBrowserAccess access_level() const override {
    return store_ ? from_config(store_->browser_agent_access()) : AgentBrowserAccess::Full;
  }
  std::vector<std::string> allowed_sites() const override {
    return store_ ? store_->browser_allowed_sites() : std::vector<std::string>{};
  }

 private:
  std::shared_ptr<const config::ConfigStore> store_;
};

}  // namespace

std::shared_ptr<const AgentAccessSettings> config_access_settings(std::shared_ptr<const config::ConfigStore> store) {
  return std::make_shared<ConfigAccessSettings>(std::move(store));
}

}  // namespace tarn::browser
