#pragma once
// One review per pull-request revision and bot: the row a trigger job writes
// before it sends a review, and removes again only after a definite refusal.

#include <cstdint>
#include <string_view>

#include "bots/triggers/job_queue.hpp"
#include "bots/triggers/trigger_store.hpp"

namespace tarn::bots::bot_triggers {

/// True when this job now holds the revision's one publication, false when
/// one exists already or the job's rule is no longer enabled at its revision.
TriggerResult<bool> record_publication(const TriggerState& state, const ClaimedJob& job, std::uint64_t repository,
                                       std::uint64_t pull_request, std::string_view head);

/// Removes the revision's publication only while this job wrote it.
TriggerResult<void> delete_publication(const TriggerState& state, const ClaimedJob& job, std::uint64_t repository,
                                       std::uint64_t pull_request, std::string_view head);

}  // namespace tarn::bots::bot_triggers
