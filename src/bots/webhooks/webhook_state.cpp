#include "bots/webhooks/webhook_state.hpp"

namespace tarn::bots::trigger_webhook_receiver {

void on_runner_started(const std::shared_ptr<WebhookState>& state) {
  if (state) state->desktop_runner = true;
}

}  // namespace tarn::bots::trigger_webhook_receiver
