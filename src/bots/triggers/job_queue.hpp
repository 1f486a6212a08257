#pragma once
// The queue side of trigger jobs that the runners share: claiming the oldest
// queued job, finishing it, marking a dead runner's jobs interrupted, waking
// the runner, and whether a claimed job may still act.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bots/model/trigger_event_records.hpp"
#include "bots/model/trigger_records.hpp"
#include "bots/triggers/trigger_store.hpp"

namespace tarn::bots::bot_triggers {

/// The file whose lock makes one process a profile's only runner of jobs.
inline constexpr std::string_view kRunnerLockFile = "bot-trigger-runner.lock";
/// What a claimed job's work answers once its rule, bot or source changed.
inline constexpr std::string_view kNoLongerEnabled = "This trigger or its connection is no longer enabled.";

inline constexpr std::string_view kRunnerRestarted = "The Tarn runner restarted before this execution finished.";
/// A run whose engine was cut off part-way: it is not run again.
inline constexpr std::string_view kTurnInterrupted = "This turn was interrupted; it was not replayed automatically.";
inline constexpr std::string_view kUnreadableRule = "The stored trigger of this execution could not be read.";
inline constexpr std::string_view kUnreadableEvent = "The stored event of this execution could not be read.";
inline constexpr std::uint32_t kFinishedRunsKept = 200;

/// A job taken from the queue, owned by one turn.
struct ClaimedJob {
  TriggerEvent event;
  std::string id;
  std::string bot;
  std::string source_id;  // the rule's `sourceId` at claim time
  TriggerConfig config;
  std::string rule;
  std::string revision;
  std::string owner;
};

/// Marks every job a previous runner left running as interrupted.
TriggerResult<void> recover_runs(const TriggerState& state);

/// The oldest queued job of an enabled rule at its revision, marked running;
/// `rule_filter` is a JSON array of rule ids, none for every rule. A job whose
/// stored rule or event no longer reads is failed on the way, not claimed.
TriggerResult<std::optional<ClaimedJob>> claim_job(const TriggerState& state,
                                                   const std::optional<std::string>& rule_filter);

/// Writes a running job's outcome and prunes the bot's finished history.
TriggerResult<void> finish_job(const TriggerState& state, const ClaimedJob& job, TriggerStatus status,
                               const std::optional<std::string>& detail);

/// Waits until the wake signal is set or `limit` passed (none: without end), then clears it.
void wait_for_work(const TriggerState& state, std::optional<std::chrono::milliseconds> limit);

/// Sets the wake signal.
void wake_runner(const TriggerState& state);

/// The bot, its owner key, the rule at the job's revision and the job's source are all still there and on.
bool job_is_active(const TriggerState& state, const ClaimedJob& job);

/// Stores the job's conversation while it runs.
TriggerResult<void> record_conversation(const TriggerState& state, const ClaimedJob& job, std::string_view reference);

}  // namespace tarn::bots::bot_triggers
