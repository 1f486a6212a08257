/*
 * Connects the webhook receiver to the desktop app. setup_webhook_receiver registers a runtime
 * through which the connections command asks for the port, starts the receiver and reads receipts.
 * Starting goes through start_desktop_receiver, which refuses until on_runner_started has marked
 * the runner as present. on_runner_started also starts the receiver itself if a stored connection
 * needs it.
 */
#include "bots/webhooks/desktop_receiver.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "bots/connections/webhook_runtime.hpp"
#include "bots/triggers/trigger_store.hpp"
#include "bots/webhooks/delivery_check.hpp"
#include "bots/webhooks/recent_receipts.hpp"
#include "bots/webhooks/webhook_port.hpp"
#include "bots/webhooks/webhook_receiver.hpp"
#include "core/log.hpp"
#include "error/ipc_error.hpp"

namespace tarn::bots::trigger_webhook_receiver {
namespace {


class DesktopWebhookRuntime final : public bot_connections::WebhookRuntime {
 public:
  explicit DesktopWebhookRuntime(std::weak_ptr<WebhookState> state) : state_(std::move(state)) {}

  bot_connections::ReceiverState receiver_port() override {
    auto state = state_.lock();
    // With the state gone this answers with a default ReceiverState; with the state there but no
    // port, it passes on why the receiver stopped.
    if (!state) return {};
    auto port = trigger_webhook_receiver::receiver_port(*state);
    if (!port) return bot_connections::ReceiverState{.stopped = receiver_stop_reason(*state)};
    return bot_connections::ReceiverState{.running = true, .port = *port};
  }

  std::expected<std::uint16_t, error::IpcError> ensure_receiver_running() override {
    // lock() may give null here; start_desktop_receiver turns that into the same refusal as a
    // missing runner.
    auto started = start_desktop_receiver(state_.lock());
    if (!started) return std::unexpected(error::IpcError{error::IpcErrorKind::ChangeRefused, started.error()});
    return *started;
  }

  std::expected<std::vector<bot_connections::ConnectionDelivery>, std::string> recent_receipts(
      std::string_view source) override {
    auto state = state_.lock();
    if (!state || !state->triggers) return std::unexpected(std::string(bot_triggers::kDatabaseUnavailable));
    auto receipts = bot_triggers::recent_receipts(*state->triggers, source);
    if (!receipts) return std::unexpected(std::move(receipts.error().message));
    return std::move(*receipts);
  }

 private:
  // Held weakly, so the registered runtime does not keep the receiver's state alive; each call
  // locks it again and handles null.
  std::weak_ptr<WebhookState> state_;
};

}  // namespace

AdmissionPredicate admit_all() {
  return std::make_shared<const std::function<bool(std::string_view, std::string_view, const TriggerConfig&)>>(
      [](std::string_view, std::string_view, const TriggerConfig&) { return true; });
}

std::expected<std::uint16_t, std::string> start_desktop_receiver(const std::shared_ptr<WebhookState>& state) {
  // Checked before the port is read, so without a runner the caller gets this message even if the
  // port setting is bad too.
  if (!state || !state->desktop_runner.load()) return std::unexpected(std::string(bot_connections::kNoDesktopRunner));
  auto port = webhook_port();
  if (!port) return std::unexpected(std::move(port.error()));
  return ensure_receiver(state, *port, admit_all());
}

void on_runner_started(const std::shared_ptr<WebhookState>& state) {
  if (!state) return;
  // Set before the start below, which would refuse otherwise, and left set if that start fails, so
  // a later request can try again.
  state->desktop_runner = true;
  if (!state->connections) return;
  auto needed = has_receiver_connections(*state->connections);
  // An unreadable connections file is treated like one without local connections: nothing is
  // started.
  if (!needed || !*needed) return;
  if (auto started = start_desktop_receiver(state); !started) {
    tarn_core::log::warn(bot_triggers::kTriggerLogTarget, "local webhook port unavailable");
  }
}

void setup_webhook_receiver(AppHandle& app) {
  auto state = ensure_webhook_state(app);
  std::shared_ptr<bot_connections::WebhookRuntime> runtime = std::make_shared<DesktopWebhookRuntime>(state);
  // Registered under the base type, because that is the type it is looked up by.
  app.state.manage(std::move(runtime));
}

}  // namespace tarn::bots::trigger_webhook_receiver
