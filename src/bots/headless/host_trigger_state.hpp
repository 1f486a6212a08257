#pragma once
// The trigger state of a host profile: the trigger database in `bots` and the
// connections file at the top of the profile, each checked to be private
// before anything reads it.

#include <memory>

#include "bots/headless/bot_host.hpp"
#include "bots/headless/host_error.hpp"
#include "bots/webhooks/webhook_state.hpp"

namespace tarn::bots::trigger_headless {

/// Creates `bots`/bot-triggers.sqlite (0600) when missing and requires it,
/// its -wal and -shm files and the profile's bot-connections.json (the last
/// three when present) to be private files; then builds the state over them.
HostResult<std::shared_ptr<trigger_webhook_receiver::WebhookState>> open_host_trigger_state(const BotHost& host);

}  // namespace tarn::bots::trigger_headless
