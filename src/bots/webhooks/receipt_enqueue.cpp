/*
 * Records a delivery once per source and queues a job for each rule that takes it, all in one
 * database transaction. Both public entry points wrap their way of building a job's event in a
 * callback and pass it to the same routine, which refuses duplicates, stores the receipt, visits
 * the targets, prunes old receipts and commits last. An error or a duplicate returns before the
 * commit, so neither a receipt nor jobs from that call are kept.
 */
#include "bots/webhooks/receipt_enqueue.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "bots/accounts/owner_key.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/triggers/event_context.hpp"
#include "bots/webhooks/rule_match.hpp"
#include "core/json_record.hpp"
#include "core/log.hpp"
#include "core/sqlite.hpp"

namespace tarn::bots::bot_triggers {
namespace {

namespace sql = tarn_core::sqlite;
namespace json = tarn_core::json;


// The job's event for one rule, or none when the rule does not take the delivery.
using EventFor = std::function<std::optional<TriggerEvent>(const TriggerConfig&, std::int64_t receipt,
                                                           std::uint32_t now)>;

struct Row {
  std::string id;
  std::string revision;
  std::string config;
};

// Reads the rows into memory before any job is inserted, so the query is finished when writing
// starts. One unreadable column fails the whole call instead of dropping the rule.
TriggerResult<std::vector<Row>> enabled_rules(sql::Connection& db, const SourceTarget& target) {
  auto statement = db.prepare("SELECT id,revision,config FROM rules WHERE bot=?1 AND owner=?2 AND enabled=1");
  if (!statement || !statement->bind_all(target.bot, target.owner)) return database_unavailable();
  std::vector<Row> rows;
  for (;;) {
    auto more = statement->step();
    if (!more) return database_unavailable();
    if (!*more) return rows;
    auto id = statement->column<std::string>(0);
    auto revision = statement->column<std::string>(1);
    auto config = statement->column<std::string>(2);
    if (!id || !revision || !config) return database_unavailable();
    rows.push_back(Row{std::move(*id), std::move(*revision), std::move(*config)});
  }
}

// Queues the jobs of one target; an error ends the whole transaction.
TriggerResult<void> enqueue_target(sql::Connection& db, const TriggerState& state, const SourceTarget& target,
                                   std::int64_t receipt, std::uint32_t now, std::int64_t& active,
                                   const EventFor& event_for, const trigger_webhook_receiver::AdmissionPredicate& admit,
                                   std::optional<std::uint64_t> event_repository) {
  // A disabled target, one whose owner has changed and one tied to another repository are passed
  // over without an error, so the other targets still get their jobs.
  if (!target.enabled) return {};
  if (!target_owner_current(state, target.bot, target.owner)) return {};
  // A target without a repository id takes any delivery. One with an id needs an exact match, so
  // an event without a repository does not reach it.
  if (target.repository_id && event_repository != target.repository_id) return {};
  auto rows = enabled_rules(db, target);
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (const Row& row : *rows) {
    auto config = json::from_json<TriggerConfig>(row.config);
    // One unreadable rule is logged and skipped; failing here would keep the delivery from every
    // other rule.
    if (!config) {
      tarn_core::log::warn(kTriggerLogTarget, "skipping unreadable trigger rule while enqueuing a direct webhook");
      continue;
    }
    if (config->sourceId != target.source_id) continue;
    // A missing predicate admits nothing, so a caller that passes none still records the receipt
    // but queues no jobs.
    if (!admit || !*admit || !(*admit)(target.bot, target.owner, *config)) continue;
    auto event = event_for(*config, receipt, now);
    if (!event || !rule_matches_event(*config, *event)) continue;
    // Counted again for each rule, inside the transaction, to hold the limit per rule beside the
    // overall one.
    auto rule_active =
        db.query_one<std::int64_t>("SELECT count(*) FROM jobs WHERE rule=?1 AND status IN ('queued','running')", row.id);
    if (!rule_active || !*rule_active) return database_unavailable();
    // A full queue fails the whole delivery, undoing jobs already queued for earlier rules along
    // with the receipt. The same delivery can then be sent again without being taken for a
    // duplicate.
    if (active >= kActiveJobLimit || **rule_active >= kRuleJobLimit) {
      return std::unexpected(TriggerFailure{std::string(kQueueFull)});
    }
    auto text = trigger_event_json(*event);
    if (!text) return database_unavailable();
    // The sequence column holds the negated receipt id, so receipt 17 is stored as -17.
    if (!db.execute("INSERT OR IGNORE INTO jobs(id,rule,bot,owner,revision,sequence,event,at,status,detail)\n"
                    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
                    new_trigger_id(), row.id, target.bot, target.owner, row.revision, -receipt, *text, now,
                    std::string_view("queued"), sql::Null{})) {
      return database_unavailable();
    }
    // The caller's running total, carried on to the next rules and targets so the overall count is
    // not queried again.
    ++active;
  }
  return {};
}

// Keeps the newest receipts of the source and overall, and every receipt
// still inside the replay guard.
TriggerResult<void> prune_receipts(sql::Connection& db, std::string_view hook_id, std::uint32_t now) {
  const std::int64_t guard_start = static_cast<std::int64_t>(now) - kReplayGuard;
  // The subquery finds the 1001st newest receipt of the source. With ids 1 to 1005 that is 5, so
  // ids 1 to 5 go if they are also older than the guard. With 1000 or fewer it yields NULL, the
  // comparison is not true and nothing is deleted.
  if (!db.execute("DELETE FROM direct_receipts WHERE source=?1 AND at < ?2 AND id <= ("
                  "SELECT id FROM direct_receipts WHERE source=?1 ORDER BY id DESC LIMIT 1 OFFSET 1000"
                  ")",
                  hook_id, guard_start)) {
    return database_unavailable();
  }
  if (!db.execute("DELETE FROM direct_receipts WHERE at < ?1 AND id <= ("
                  "SELECT id FROM direct_receipts ORDER BY id DESC LIMIT 1 OFFSET 24000"
                  ")",
                  guard_start)) {
    return database_unavailable();
  }
  return {};
}

TriggerResult<ReceiptOutcome> record(const TriggerState& state, std::string_view hook_id,
                                     const std::vector<SourceTarget>& targets, const ReceiptDigests& digests,
                                     std::optional<std::uint64_t> run_id, std::optional<std::uint64_t> event_repository,
                                     const EventFor& event_for,
                                     const trigger_webhook_receiver::AdmissionPredicate& admit) {
  auto db = open_trigger_db(state);
  if (!db) return std::unexpected(std::move(db.error()));
  // Takes the write lock at the start, so no other writer can add a receipt or job between the
  // checks below and the inserts that rely on them.
  auto transaction = db->transaction(sql::Begin::Immediate);
  if (!transaction) return database_unavailable();
  const std::uint32_t now = trigger_clock_seconds();
  // Receipts store only the primary digest. The secondary, the body's own digest, therefore
  // matches a receipt whose primary was the bare body digest, as for a delivery without a
  // timestamp.
  if (digests.secondary) {
    auto seen = db->query_one<bool>("SELECT EXISTS(SELECT 1 FROM direct_receipts WHERE source=?1 AND digest=?2)",
                                    hook_id, *digests.secondary);
    if (!seen || !*seen) return database_unavailable();
    if (**seen) return ReceiptOutcome::Duplicate;
  }
  std::optional<std::int64_t> stored_run;
  if (run_id) stored_run = static_cast<std::int64_t>(*run_id);
  if (!db->execute("INSERT INTO direct_receipts(source,digest,at,run_id) VALUES(?1,?2,?3,?4)\n"
                   "ON CONFLICT(source,digest) DO NOTHING",
                   hook_id, digests.primary, now, stored_run)) {
    return database_unavailable();
  }
  // The insert does nothing when source and digest are already stored, so zero changed rows means
  // a repeat. This and the row id must be read before another statement writes.
  if (db->changes() == 0) return ReceiptOutcome::Duplicate;
  const std::int64_t receipt = db->last_insert_rowid();
  auto active = db->query_one<std::int64_t>("SELECT count(*) FROM jobs WHERE status IN ('queued','running')");
  if (!active || !*active) return database_unavailable();
  std::int64_t total = **active;
  for (const SourceTarget& target : targets) {
    auto queued = enqueue_target(*db, state, target, receipt, now, total, event_for, admit, event_repository);
    if (!queued) return std::unexpected(std::move(queued.error()));
  }
  if (auto pruned = prune_receipts(*db, hook_id, now); !pruned) return std::unexpected(std::move(pruned.error()));
  if (!transaction->commit()) return database_unavailable();
  return ReceiptOutcome::Fresh;
}

}  // namespace

// Compares the owner with the key kept in the bot's folder. A missing folder, a failed read and an
// absent key all count as not current.
bool target_owner_current(const TriggerState& state, std::string_view bot, std::string_view owner) {
  auto folder = existing_bot_dir(state.bots_folder, bot);
  if (!folder) return false;
  auto marker = bot_catalog::read_owner_key(*folder);
  return marker && *marker && **marker == owner;
}

TriggerResult<ReceiptOutcome> record_receipt_and_enqueue(const TriggerState& state, std::string_view hook_id,
                                                         const std::vector<SourceTarget>& targets,
                                                         const ReceiptDigests& digests,
                                                         std::optional<std::uint64_t> run_id, const TriggerEvent& event,
                                                         const trigger_webhook_receiver::AdmissionPredicate& admit) {
  // Each rule gets its own copy of the event, with the receipt's id and the time of recording in
  // place of the mapped values.
  EventFor event_for = [&event](const TriggerConfig&, std::int64_t receipt, std::uint32_t now) {
    TriggerEvent job = event;
    job.id = receipt;
    job.at = now;
    return std::optional<TriggerEvent>(std::move(job));
  };
  return record(state, hook_id, targets, digests, run_id, event.repositoryId, event_for, admit);
}

TriggerResult<ReceiptOutcome> record_receipt_and_enqueue_webhook(
    const TriggerState& state, std::string_view hook_id, const std::vector<SourceTarget>& targets,
    const ReceiptDigests& digests, const json::Value& parsed,
    const trigger_webhook_receiver::AdmissionPredicate& admit) {
  EventFor event_for = [&parsed](const TriggerConfig& config, std::int64_t receipt,
                                 std::uint32_t now) -> std::optional<TriggerEvent> {
    TriggerEvent job;
    job.id = receipt;
    job.at = now;
    job.event = TriggerEventKind::WebhookReceived;
    // A rule without payload settings still gets a job, just without a context. With settings, a
    // payload that yields no context means the rule does not take the delivery.
    if (config.webhookPayload) {
      auto context = trigger_webhook_payload::evaluate_payload(*config.webhookPayload, parsed);
      if (!context) return std::nullopt;
      job.webhookContext = std::move(*context);
    }
    return job;
  };
  // A custom webhook has no run id and no repository, so targets tied to a repository are passed
  // over.
  return record(state, hook_id, targets, digests, std::nullopt, std::nullopt, event_for, admit);
}

}  // namespace tarn::bots::bot_triggers
