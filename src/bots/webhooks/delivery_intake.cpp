/*
 * Decides the HTTP status of a delivery and, for a fresh one, stores its receipt and queues the
 * jobs. Under the connections lock, decide finds the source record, checks the signature, gathers
 * every connection listening on the hook, and then follows either the custom webhook path or the
 * GitHub mapping to the receipt store. The bots to tell travel back in Decided, so that
 * intake_delivery can notify them and wake the runner once the lock is gone.
 */
#include "bots/webhooks/delivery_intake.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bots/model/connection_records.hpp"
#include "bots/triggers/job_queue.hpp"
#include "bots/webhooks/event_id.hpp"
#include "bots/webhooks/github_payload.hpp"
#include "bots/webhooks/receipt_enqueue.hpp"
#include "core/json.hpp"

namespace tarn::bots::bot_triggers {
namespace {

namespace json = tarn_core::json;
using bot_connections::Connection;

SourceTarget target_of(const bot_connections::ConnectionStore& store, const std::vector<Connection>& all,
                       const Connection& record) {
  // Identity and state come from the resolved record, but the repository id comes from the grant
  // on the record itself.
  const Connection now = bot_connections::resolve_connection(store, all, record);
  SourceTarget target;
  if (record.github_grant) target.repository_id = record.github_grant->repository;
  target.source_id = now.view.id;
  target.bot = now.bot;
  target.owner = now.incarnation;
  target.repository = now.view.repo;
  // Both flags are needed: a source that is enabled but was never tested counts as paused and gets
  // 204.
  target.enabled = now.view.enabled && now.view.tested;
  target.kind = now.view.kind;
  return target;
}

// The default status is 503, so a bare return {} means unavailable. The notify list is filled only
// along with a 202.
struct Decided {
  int status = 503;
  std::vector<std::string> notify;
};

int status_of(const TriggerResult<ReceiptOutcome>& outcome, const std::vector<SourceTarget>& targets,
              std::vector<std::string>& notify) {
  if (!outcome) return 503;
  if (*outcome == ReceiptOutcome::Duplicate) return 200;
  for (const SourceTarget& target : targets) {
    // Targets of bots ana, bea, ana give the list ana, bea: a bot with several targets is told
    // once.
    if (std::find(notify.begin(), notify.end(), target.bot) == notify.end()) notify.push_back(target.bot);
  }
  return 202;
}

Decided decide(const TriggerState& triggers, const bot_connections::ConnectionStore& connections,
               const Delivery& delivery, const trigger_webhook_receiver::AdmissionPredicate& admit) {
  std::lock_guard held(connections.file_lock());
  auto all = bot_connections::read_connections_file(connections);
  if (!all) return {};
  const Connection* source = nullptr;
  for (const Connection& record : *all) {
    if (!record.shared_id && record.view.id == delivery.hook_id && record.view.localUrl) {
      source = &record;
      break;
    }
  }
  if (!source) return {404};
  // Uses the token and version just read under the lock, not the signing cache, so a secret
  // changed since the cache was built already counts.
  if (!trigger_webhook_receiver::verify_signature(source->token, source->view.signingVersion, delivery.timestamp,
                                                  delivery.body, delivery.signature)) {
    return {401};
  }
  std::vector<SourceTarget> targets;
  for (const Connection& record : *all) {
    const bool own = !record.shared_id && record.view.id == delivery.hook_id;
    if (own || record.shared_id == delivery.hook_id) targets.push_back(target_of(connections, *all, record));
  }
  auto primary = std::find_if(targets.begin(), targets.end(),
                              [&](const SourceTarget& target) { return target.source_id == delivery.hook_id; });
  if (primary == targets.end()) return {404};
  // The owner is the bot's incarnation, so a bot deleted and made again under the same name does
  // not inherit the hook.
  if (!target_owner_current(triggers, primary->bot, primary->owner)) return {404};
  // Parsed only after the signature matched. With a repeated key the last one wins:
  // {"event_id":"a","event_id":"b"} reads as b.
  auto parsed = json::parse(delivery.body, json::Duplicates::KeepLast);
  if (!parsed || !parsed->is_object()) return {400};
  // Stands after the parse, so a test delivery with the body [1] still gets 400, and before
  // anything is written.
  if (delivery.test || !primary->enabled) return {204};
  Decided decided;
  if (primary->kind == ConnectionKind::Generic) {
    const bool timestamped = source->view.signingVersion == 2;
    // The timestamp counts towards the digests only where the signature covers it, in version 2.
    auto digests = event_id(timestamped ? delivery.timestamp : std::nullopt, delivery.body, *parsed);
    if (!digests) return {400};
    auto outcome = record_receipt_and_enqueue_webhook(triggers, delivery.hook_id, targets, *digests, *parsed, admit);
    decided.status = status_of(outcome, targets, decided.notify);
    return decided;
  }
  GithubMapping mapped =
      map_github_payload(primary->kind, primary->repository, delivery.github_event, delivery.body, *parsed);
  if (mapped.outcome == MappingOutcome::Ignored) return {200};
  if (mapped.outcome == MappingOutcome::Invalid) return {400};
  auto outcome = record_receipt_and_enqueue(triggers, delivery.hook_id, targets, ReceiptDigests{mapped.digest},
                                            mapped.run_id, mapped.event, admit);
  decided.status = status_of(outcome, targets, decided.notify);
  return decided;
}

}  // namespace

int intake_delivery(const TriggerState& triggers, const bot_connections::ConnectionStore& connections,
                    const Delivery& delivery, const trigger_webhook_receiver::AdmissionPredicate& admit) {
  Decided decided = decide(triggers, connections, delivery, admit);
  // The guard in decide has been released by now, so a listener may take the connections lock
  // itself.
  for (const std::string& bot : decided.notify) connections.notify(bot);
  // A fresh receipt may have queued jobs: the runner takes them now, not at a poll.
  if (!decided.notify.empty()) wake_runner(triggers);
  return decided.status;
}

}  // namespace tarn::bots::bot_triggers
