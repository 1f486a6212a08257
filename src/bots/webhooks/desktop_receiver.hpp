#pragma once
// The desktop's receiver: started once the trigger runner holds its lease,
// with every rule admitted, and the runtime the connections command asks.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "base/app_handle.hpp"
#include "bots/webhooks/webhook_state.hpp"

namespace tarn::bots::trigger_webhook_receiver {

/// Admits every rule.
AdmissionPredicate admit_all();

/// kNoDesktopRunner until the runner started; else the receiver on the configured port.
std::expected<std::uint16_t, std::string> start_desktop_receiver(const std::shared_ptr<WebhookState>& state);

/// Registers the connections command's webhook runtime; run after the connections are set up.
void setup_webhook_receiver(AppHandle& app);

}  // namespace tarn::bots::trigger_webhook_receiver
