#pragma once
// The host's trigger service: recovers what a previous service left running,
// starts the receiver when a connection needs it, then scans the queue for
// the enrolled report-only rules until a signal ends it or its receiver stops for good.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bots/headless/bot_host.hpp"
#include "bots/headless/host_error.hpp"
#include "bots/triggers/job_queue.hpp"
#include "bots/webhooks/webhook_state.hpp"

namespace tarn::bots::trigger_headless {

inline constexpr std::string_view kHostLogTarget = "tarn_ide_lib::bots::trigger_headless";
inline constexpr std::chrono::seconds kFirstBackoff{3};

/// The wait after a failed pass that waited `current`: 3, 6, 12, 24, then 30 seconds.
std::chrono::seconds next_backoff(std::chrono::seconds current);

/// Starts (or reuses) the receiver of `state` on the configured port with the
/// host's admission; answers the port or ReceiverUnavailable.
HostResult<std::uint16_t> start_host_receiver(const BotHost& host,
                                              const std::shared_ptr<trigger_webhook_receiver::WebhookState>& state);

/// The oldest queued job of `rule_ids`; none at once without rules.
bot_triggers::TriggerResult<std::optional<bot_triggers::ClaimedJob>> claim_host_job(
    const bot_triggers::TriggerState& state, const std::vector<std::string>& rule_ids);

/// One pass: re-reads the enrollment, claims one job of an admitted rule and
/// runs and finishes it. True when it handled a job.
HostResult<bool> host_scan_pass(BotHost& host, trigger_webhook_receiver::WebhookState& state);

/// The service; answers only a start-up error, or ReceiverUnavailable once its receiver has stopped for good.
HostError bot_host_serve(BotHost& host);

/// For a signal that ends the service: the running turn ends interrupted and
/// no job is claimed after. Returns once the running job's outcome is
/// written, or after `limit`.
void end_host_serve(BotHost& host, std::chrono::milliseconds limit);

}  // namespace tarn::bots::trigger_headless
