/*
 * Lets one job of a bot claim the right to publish on a given head commit, using a database row as
 * the claim. The insert and the delete both identify the row by owner, repository, pull request
 * and head, and the delete also demands the job that wrote it.
 */
#include "bots/triggers/publications.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "core/sqlite.hpp"

namespace tarn::bots::bot_triggers {

TriggerResult<bool> record_publication(const TriggerState& state, const ClaimedJob& job, std::uint64_t repository,
                                       std::uint64_t pull_request, std::string_view head) {
  if (!job_is_active(state, job)) return trigger_refusal(kNoLongerAvailable);
  auto db = open_trigger_db(state);
  if (!db) return std::unexpected(std::move(db.error()));
  // Selecting from `rules` repeats the check within the statement itself, so a rule paused or
  // revised after job_is_active answered inserts no row.
  if (!db->execute("INSERT OR IGNORE INTO publications(owner,repo,pr,head,run,at)\n"
                   "             SELECT ?1,?2,?3,?4,?5,?6 FROM rules WHERE id=?7 AND revision=?8 AND enabled=1",
                   job.owner, std::to_string(repository), std::to_string(pull_request), head, job.id, trigger_clock_seconds(),
                   job.rule, job.revision)) {
    return database_unavailable();
  }
  // An ignored duplicate and an unmatched rule both change zero rows, so both answer false.
  return db->changes() == 1;
}

TriggerResult<void> delete_publication(const TriggerState& state, const ClaimedJob& job, std::uint64_t repository,
                                       std::uint64_t pull_request, std::string_view head) {
  auto db = open_trigger_db(state);
  if (!db) return std::unexpected(std::move(db.error()));
  // `run` holds the id of the inserting job. For any other job the statement matches nothing and
  // still succeeds.
  if (!db->execute("DELETE FROM publications WHERE owner=?1 AND repo=?2 AND pr=?3 AND head=?4 AND run=?5", job.owner,
                   std::to_string(repository), std::to_string(pull_request), head, job.id)) {
    return database_unavailable();
  }
  return {};
}

}  // namespace tarn::bots::bot_triggers
