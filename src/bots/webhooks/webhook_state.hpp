#pragma once
// The one object of a profile through which its trigger work is reached: the
// trigger store, the connections store, the slot of the local webhook
// receiver and whether a desktop runner is present. Receivers and jobs hold
// it weakly or shared; nothing else keeps trigger state.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/app_handle.hpp"
#include "bots/connections/connection_store.hpp"
#include "bots/model/trigger_records.hpp"
#include "bots/triggers/trigger_store.hpp"

namespace tarn::bots::trigger_webhook_receiver {

struct RunningReceiver;

/// Whether a rule may run in this process: (bot, owner, rule configuration).
/// Shared by every delivery thread, so it must be callable from any of them.
using AdmissionPredicate =
    std::shared_ptr<const std::function<bool(std::string_view bot, std::string_view owner, const TriggerConfig&)>>;

struct WebhookState {
  std::shared_ptr<bot_triggers::TriggerState> triggers;
  std::shared_ptr<bot_connections::ConnectionStore> connections;
  std::mutex receiver_slot;
  std::shared_ptr<RunningReceiver> receiver;  // under receiver_slot
  std::atomic<bool> desktop_runner{false};
};

/// The desktop's state, made once after the trigger and connections stores
/// are set up; both the receiver's and the runner's setup ask for it.
std::shared_ptr<WebhookState> ensure_webhook_state(AppHandle& app);

/// Called once by the desktop's trigger runner when it holds the lease:
/// marks the runner present and starts the receiver when a connection needs it.
void on_runner_started(const std::shared_ptr<WebhookState>& state);

}  // namespace tarn::bots::trigger_webhook_receiver
