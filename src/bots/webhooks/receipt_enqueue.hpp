#pragma once
// One delivery's receipt, its queued jobs and the pruning of old receipts,
// written in one "BEGIN IMMEDIATE" transaction: all of it stays or none.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "bots/model/trigger_event_records.hpp"
#include "bots/triggers/trigger_store.hpp"
#include "bots/webhooks/delivery.hpp"
#include "bots/webhooks/webhook_state.hpp"
#include "core/json.hpp"

namespace tarn::bots::bot_triggers {

inline constexpr std::string_view kQueueFull = "The bot trigger queue is full.";
inline constexpr std::int64_t kActiveJobLimit = 160;
inline constexpr std::int64_t kRuleJobLimit = 16;
inline constexpr std::size_t kReceiptsPerSource = 1000;
inline constexpr std::size_t kReceiptsOverall = 24000;
// A timestamp may be up to 300 s ahead of the clock and a resend of it is
// accepted until 300 s after it, so a receipt younger than this still
// guards against a replay and is never pruned.
inline constexpr std::uint32_t kReplayGuard = 600;

enum class ReceiptOutcome { Fresh, Duplicate };

/// A GitHub event; `run_id` only for failed workflow runs.
TriggerResult<ReceiptOutcome> record_receipt_and_enqueue(const TriggerState& state, std::string_view hook_id,
                                                         const std::vector<SourceTarget>& targets,
                                                         const ReceiptDigests& digests,
                                                         std::optional<std::uint64_t> run_id, const TriggerEvent& event,
                                                         const trigger_webhook_receiver::AdmissionPredicate& admit);

/// A signed custom webhook; each rule's payload filters and context fields are applied to `parsed`.
TriggerResult<ReceiptOutcome> record_receipt_and_enqueue_webhook(
    const TriggerState& state, std::string_view hook_id, const std::vector<SourceTarget>& targets,
    const ReceiptDigests& digests, const tarn_core::json::Value& parsed,
    const trigger_webhook_receiver::AdmissionPredicate& admit);

/// Whether the target's bot folder still carries the owner key it was connected under.
bool target_owner_current(const TriggerState& state, std::string_view bot, std::string_view owner);

}  // namespace tarn::bots::bot_triggers
