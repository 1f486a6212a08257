#pragma once
// Builds the Jev decider at start-up and registers it for the commands and
// for channel chat, which holds it as its router.

#include <filesystem>
#include <memory>

#include "base/app_handle.hpp"
#include "bots/engines/jev/jev_decider.hpp"

namespace tarn::bots {

/// Registers the JevDecider on `home`/jev.key, switched by the settings'
/// bots.decider.enabled as it reads at each decision, and answers it.
std::shared_ptr<jev::JevDecider> setup_jev_decider(AppHandle& app, const std::filesystem::path& home);

}  // namespace tarn::bots
