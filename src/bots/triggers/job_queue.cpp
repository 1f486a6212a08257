/*
 * Takes jobs through the trigger database: a queued job is claimed as running and later finished,
 * or marked interrupted after a restart. These operations each open their own connection, so they
 * share only what the database holds. Waiting and waking use a separate flag in the state, which
 * says that there may be work, not how much. job_is_active reads owner, rule and source anew,
 * because the claimed copy can be outdated by the time a job acts.
 */
#include "bots/triggers/job_queue.hpp"

#include <mutex>
#include <utility>

#include "bots/accounts/owner_key.hpp"
#include "bots/store/bot_folder.hpp"
#include "core/json_record.hpp"
#include "core/sqlite.hpp"

namespace tarn::bots::bot_triggers {
namespace {

namespace sql = tarn_core::sqlite;

std::string_view status_text(TriggerStatus status) {
  for (const auto& entry : tarn_core::json::Mapping<TriggerStatus>::names) {
    if (entry.value == status) return entry.name;
  }
  return "failed";
}

struct QueuedRow {
  std::string id, bot, owner, event, rule, revision, config;
};

// The oldest claimable row; none when the queue holds nothing claimable.
TriggerResult<std::optional<QueuedRow>> oldest_queued(sql::Connection& db, const std::optional<std::string>& filter) {
  // The join demands an enabled rule at the job's own revision, so jobs of a disabled or since
  // changed rule stay queued and are passed over. The filter is a JSON array of rule ids: NULL
  // admits every rule, an empty array none. Equal times fall back to insertion order.
  auto statement = db.prepare(
      "SELECT j.id,j.bot,j.owner,j.event,j.rule,j.revision,r.config FROM jobs j\n"
      "             JOIN rules r ON j.rule=r.id AND j.revision=r.revision AND r.enabled=1\n"
      "             WHERE j.status='queued' AND (?1 IS NULL OR j.rule IN (SELECT value FROM json_each(?1)))\n"
      "             ORDER BY j.at,j.rowid LIMIT 1");
  if (!statement || !statement->bind_all(filter)) return database_unavailable();
  auto row = statement->step();
  if (!row) return database_unavailable();
  if (!*row) return std::optional<QueuedRow>();
  QueuedRow out;
  // Must follow the order of the SELECT list, since values are assigned by position.
  std::string* columns[] = {&out.id, &out.bot, &out.owner, &out.event, &out.rule, &out.revision, &out.config};
  for (int i = 0; i < 7; ++i) {
    auto value = statement->column<std::string>(i);
    if (!value) return database_unavailable();
    *columns[i] = std::move(*value);
  }
  return std::optional<QueuedRow>(std::move(out));
}

}  // namespace

// Has to run before this runner claims anything, because it cannot tell a leftover job from one
// that is running now.
TriggerResult<void> recover_runs(const TriggerState& state) {
  auto db = open_trigger_db(state);
  if (!db) return std::unexpected(std::move(db.error()));
  if (!db->execute("UPDATE jobs SET status='interrupted',detail=?1 WHERE status='running'", kRunnerRestarted)) {
    return database_unavailable();
  }
  return {};
}

TriggerResult<std::optional<ClaimedJob>> claim_job(const TriggerState& state,
                                                   const std::optional<std::string>& rule_filter) {
  auto db = open_trigger_db(state);
  if (!db) return std::unexpected(std::move(db.error()));
  // Takes the write lock before the row is read, so two claimers cannot pick the same job.
  auto transaction = db->transaction(sql::Begin::Immediate);
  if (!transaction) return database_unavailable();
  while (true) {
    auto row = oldest_queued(*db, rule_filter);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) {
      // Commits the poison jobs failed on the way, if any.
      if (!transaction->commit()) return database_unavailable();
      return std::optional<ClaimedJob>();
    }
    auto config = tarn_core::json::from_json<TriggerConfig>((*row)->config);
    auto event = tarn_core::json::from_json<TriggerEvent>((*row)->event);
    if (!config || !event) {
      // A job that can never be read would hold up every job behind it.
      const std::string_view reason = !config ? kUnreadableRule : kUnreadableEvent;
      if (!db->execute("UPDATE jobs SET status='failed',detail=?1 WHERE id=?2", reason, (*row)->id)) {
        return database_unavailable();
      }
      // The failed row is no longer queued, so the next query finds another one and the loop comes
      // to an end.
      continue;
    }
    if (!db->execute("UPDATE jobs SET status='running' WHERE id=?1", (*row)->id)) return database_unavailable();
    if (!transaction->commit()) return database_unavailable();
    QueuedRow& queued = **row;
    // Braced initializers run from left to right, so sourceId is copied before the configuration
    // it belongs to is moved away.
    ClaimedJob job{std::move(*event),       std::move(queued.id),   std::move(queued.bot),
                   config->sourceId,        std::move(*config),     std::move(queued.rule),
                   std::move(queued.revision), std::move(queued.owner)};
    return std::optional<ClaimedJob>(std::move(job));
  }
}

TriggerResult<void> finish_job(const TriggerState& state, const ClaimedJob& job, TriggerStatus status,
                               const std::optional<std::string>& detail) {
  auto db = open_trigger_db(state);
  if (!db) return std::unexpected(std::move(db.error()));
  auto transaction = db->transaction(sql::Begin::Immediate);
  if (!transaction) return database_unavailable();
  // A job already marked interrupted keeps that status; updating no row is not an error.
  if (!db->execute("UPDATE jobs SET status=?1,detail=?2 WHERE id=?3 AND status='running'", status_text(status),
                   detail, job.id)) {
    return database_unavailable();
  }
  // Skips the newest finished runs of this bot and owner and deletes the rest; LIMIT -1 means no
  // upper bound. If 3 were kept and 5 had finished, the 2 oldest would go.
  if (!db->execute("DELETE FROM jobs WHERE id IN (\n"
                   "                SELECT id FROM jobs WHERE bot=?1 AND owner=?2 AND status NOT IN ('queued','running')\n"
                   "                ORDER BY at DESC,rowid DESC LIMIT -1 OFFSET ?3)",
                   job.bot, job.owner, static_cast<std::int64_t>(kFinishedRunsKept))) {
    return database_unavailable();
  }
  if (!transaction->commit()) return database_unavailable();
  return {};
}

// A wake sent before the wait begins is not lost, because the flag is already set and the call
// returns at once. Several wakes collapse into one, so the caller should claim until nothing is
// left.
void wait_for_work(const TriggerState& state, std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock lock(state.wake_mutex);
  if (limit) {
    state.wake_signal.wait_for(lock, *limit, [&] { return state.wake; });
  } else {
    state.wake_signal.wait(lock, [&] { return state.wake; });
  }
  state.wake = false;
}

void wake_runner(const TriggerState& state) {
  {
    // Setting the flag under the mutex keeps a waiter from missing the signal between testing the
    // flag and going to sleep.
    std::lock_guard lock(state.wake_mutex);
    state.wake = true;
  }
  state.wake_signal.notify_all();
}

// Any failed lookup counts as inactive, so a job stops when its state cannot be confirmed.
bool job_is_active(const TriggerState& state, const ClaimedJob& job) {
  auto bot_dir = existing_bot_dir(state.bots_folder, job.bot);
  if (!bot_dir) return false;
  auto owner = bot_catalog::read_owner_key(*bot_dir);
  if (!owner || !*owner || **owner != job.owner) return false;
  auto rule = rule_state(state, job.bot, job.owner, job.rule);
  // An edited rule has a new revision, which ends jobs claimed under the old one even if it is
  // still enabled.
  if (!rule || !rule->enabled || rule->revision != job.revision) return false;
  if (!state.sources) return false;
  auto sources = state.sources(job.bot, job.owner);
  if (!sources) return false;
  for (const TriggerSource& source : *sources) {
    if (source.id == job.source_id) return source.active;
  }
  return false;
}

TriggerResult<void> record_conversation(const TriggerState& state, const ClaimedJob& job, std::string_view reference) {
  auto db = open_trigger_db(state);
  if (!db) return std::unexpected(std::move(db.error()));
  if (!db->execute("UPDATE jobs SET conversation=?1 WHERE id=?2 AND status='running'", reference, job.id)) {
    return database_unavailable();
  }
  return {};
}

}  // namespace tarn::bots::bot_triggers
