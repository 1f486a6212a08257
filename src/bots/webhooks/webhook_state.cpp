/*
 * Looks for a registered state first and otherwise builds one from the two stores as they stand at
 * that moment, registering it for later callers.
 */
#include "bots/webhooks/webhook_state.hpp"

namespace tarn::bots::trigger_webhook_receiver {

std::shared_ptr<WebhookState> ensure_webhook_state(AppHandle& app) {
  if (auto existing = app.state.try_get<WebhookState>()) return existing;
  auto state = std::make_shared<WebhookState>();
  state->triggers = app.state.try_get<bot_triggers::TriggerState>();
  state->connections = app.state.try_get<bot_connections::ConnectionStore>();
  app.state.manage(state);
  return state;
}

}  // namespace tarn::bots::trigger_webhook_receiver
