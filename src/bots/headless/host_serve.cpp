/*
 * Runs the host's service loop: it recovers earlier runs, starts the webhook receiver when
 * connections need it, then scans for work until the receiver is lost. A pass reads the
 * enrollment, picks the rules this host may run, claims at most one of their jobs, runs it and
 * stores its outcome. The pass lock covers all of that, which lets shutdown wait for the outcome
 * to be written. A job that fails is a finished pass; an error of the pass itself leads to a retry
 * with a growing delay.
 */
#include "bots/headless/host_serve.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bots/accounts/owner_key.hpp"
#include "bots/headless/host_admission.hpp"
#include "bots/headless/host_enrollment.hpp"
#include "bots/headless/host_job.hpp"
#include "bots/headless/host_trigger_state.hpp"
#include "bots/triggers/trigger_store.hpp"
#include "bots/triggers/turn_text.hpp"
#include "bots/webhooks/delivery_check.hpp"
#include "bots/webhooks/webhook_port.hpp"
#include "bots/webhooks/webhook_receiver.hpp"
#include "core/json.hpp"
#include "core/log.hpp"

namespace tarn::bots::trigger_headless {
namespace fs = std::filesystem;
using bot_triggers::ClaimedJob;

namespace {

// These sentences are stored with the job through finish_job, so they speak of the host in general
// and leave out the underlying error.
inline constexpr std::string_view kNotReportOnly = "This host accepts only enrolled report-only webhook triggers.";
inline constexpr std::string_view kBadJobId = "The stored job identifier is invalid.";
inline constexpr std::string_view kBotGone = "The assigned bot is no longer available.";
inline constexpr std::string_view kNoInstruction = "The saved trigger instruction could not be loaded.";
inline constexpr std::string_view kChangedBeforeStart = "The rule or connection changed before the host started.";
inline constexpr std::string_view kNotAllowed = "The host's enrollment or bot capabilities did not allow this run.";
inline constexpr std::string_view kRunFailed = "The host could not run this bot.";
inline constexpr std::string_view kNoLink = "The host could not record the conversation link.";
inline constexpr std::string_view kNoReport = "The provider could not produce a report.";

// The detail stays empty for success; the other outcomes carry a sentence.
struct Outcome {
  TriggerStatus status = TriggerStatus::Failed;
  std::optional<std::string> detail;
};

Outcome outcome(TriggerStatus status, std::string_view detail) { return {status, std::string(detail)}; }

// The event as the host gives it: a webhook delivery with its selected fields and no repository facts.
TriggerEvent host_event(const TriggerEvent& stored) {
  // Starts from an empty event and copies chosen fields, so other stored facts do not reach the
  // turn text.
  TriggerEvent event;
  event.id = stored.id;
  event.at = stored.at;
  event.event = TriggerEventKind::WebhookReceived;
  event.webhookContext = stored.webhookContext;
  return event;
}

// Turns each way a job can end into an Outcome and never reports an error of its own, so the
// caller has something to store. Skipped stands for a job the host may not run, Failed for one
// that could not be completed.
Outcome run_claimed(BotHost& host, trigger_webhook_receiver::WebhookState& state, const ClaimedJob& job) {
  const auto& triggers = *state.triggers;
  // Scan admission looked at the rule; this looks at the configuration and event carried by the
  // claimed job.
  if (job.event.event != TriggerEventKind::WebhookReceived || !is_report_only_rule(job.config) ||
      !bot_triggers::job_is_active(triggers, job)) {
    return outcome(TriggerStatus::Skipped, kNotReportOnly);
  }
  const auto job_id = parse_canonical_id(job.id);
  if (!job_id) return outcome(TriggerStatus::Failed, kBadJobId);
  const fs::path bot_dir = host.bots / job.bot;
  const auto marker = bot_catalog::read_owner_key(bot_dir);
  // Three tests in order: the marker could be read, it exists, and it is a canonical id.
  if (!marker || !*marker || !parse_canonical_id(**marker)) return outcome(TriggerStatus::Skipped, kBotGone);
  auto text = bot_triggers::trigger_turn_text(bot_dir, job.config, host_event(job.event));
  if (!text) return outcome(TriggerStatus::Failed, kNoInstruction);
  // Asked a second time because building the text takes time, during which the rule or connection
  // may change.
  if (!bot_triggers::job_is_active(triggers, job)) return outcome(TriggerStatus::Skipped, kChangedBeforeStart);

  // Has a value, since the same string was parsed successfully above.
  const auto owner = parse_canonical_id(**marker);
  auto ran = run_host_job(host, HostJobRun{.bot = job.bot,
                                           .text = std::move(*text),
                                           .instance = host.instance_id,
                                           .owner = **marker,
                                           .job = *job_id});
  if (!ran) {
    // Refusals by enrollment, capabilities or confidentiality count as skipped; other kinds, such
    // as an unreadable bot.json, count as failed.
    switch (ran.error().kind) {
      case HostErrorKind::NotAssigned:
      case HostErrorKind::UnsupportedBot:
      case HostErrorKind::ProtectedConversation:
        return outcome(TriggerStatus::Skipped, kNotAllowed);
      default:
        return outcome(TriggerStatus::Failed, kRunFailed);
    }
  }
  // For a bot "ops" this gives "bot:ops:auto-" followed by 32 hexadecimal digits.
  const std::string reference = "bot:" + job.bot + ":" + host_thread_id(host.instance_id, *owner, *job_id);
  // Recorded before the result is examined, so interrupted and reportless turns keep their link
  // too. If recording fails, the job is stored as failed even when a report was produced.
  if (!bot_triggers::record_conversation(triggers, job, reference)) return outcome(TriggerStatus::Failed, kNoLink);
  if (*ran == HostTurnResult::Interrupted) return outcome(TriggerStatus::Interrupted, bot_triggers::kTurnInterrupted);
  if (*ran == HostTurnResult::NoReport) return outcome(TriggerStatus::Failed, kNoReport);
  return {TriggerStatus::Succeeded, std::nullopt};
}

}  // namespace

// Capping before doubling limits the delay to 30 seconds: 10 gives 20, 20 gives 30, and 30 stays
// 30.
std::chrono::seconds next_backoff(std::chrono::seconds current) {
  return 2 * std::min(current, std::chrono::seconds(15));
}

HostResult<std::uint16_t> start_host_receiver(const BotHost& host,
                                              const std::shared_ptr<trigger_webhook_receiver::WebhookState>& state) {
  const auto port = trigger_webhook_receiver::webhook_port();
  if (!port) return host_error(HostErrorKind::ReceiverUnavailable);
  // The predicate gets copies of the host's paths and ids, so it does not depend on the BotHost
  // reference.
  auto admit = host_admits_rule(HostIdentity{host.bots, host.profile, host.instance, host.uid});
  auto started = trigger_webhook_receiver::ensure_receiver(state, *port, std::move(admit));
  if (!started) return host_error(HostErrorKind::ReceiverUnavailable);
  return *started;
}

bot_triggers::TriggerResult<std::optional<ClaimedJob>> claim_host_job(const bot_triggers::TriggerState& state,
                                                                      const std::vector<std::string>& rule_ids) {
  // With no admitted rule the store is not asked at all, and the result is "no job", not an error.
  if (rule_ids.empty()) return std::nullopt;
  tarn_core::json::Array ids;
  for (const auto& id : rule_ids) ids.push_back(tarn_core::json::Value(id));
  return bot_triggers::claim_job(state, tarn_core::json::write(tarn_core::json::Value(std::move(ids))));
}

// True means a job was run and its outcome stored, whatever that outcome was; false means there
// was nothing to run or the chat is ending. Takes the pass lock before run_host_job takes the run
// lock; other code needing both must keep that order.
HostResult<bool> host_scan_pass(BotHost& host, trigger_webhook_receiver::WebhookState& state) {
  std::lock_guard pass(host.pass_lock);
  // Tested under the lock, so a pass that begins after shutdown started claims nothing.
  if (host.chat->ending()) return false;
  auto enrollment = load_host_profile(host.profile, host.uid);
  if (!enrollment) return std::unexpected(std::move(enrollment.error()));
  if (enrollment->instance != host.instance) return host_error(HostErrorKind::NotAssigned);
  auto rules = bot_triggers::active_rules(*state.triggers);
  if (!rules) return host_error(HostErrorKind::Database);
  std::vector<std::string> admitted;
  for (const auto& rule : *rules) {
    // A rule that does not qualify is passed over without an error, so one unsuitable bot does not
    // stop the others.
    const auto enrolled = enrollment->bots.find(rule.bot);
    if (enrolled == enrollment->bots.end() || enrolled->second != rule.owner || !is_report_only_rule(rule.config) ||
        !check_headless_bot(host.bots, host.uid, rule.bot)) {
      continue;
    }
    admitted.push_back(rule.id);
  }
  auto claimed = claim_host_job(*state.triggers, admitted);
  if (!claimed) return host_error(HostErrorKind::Database);
  if (!*claimed) return false;
  const Outcome result = run_claimed(host, state, **claimed);
  // Still under the pass lock, so end_host_serve cannot get the lock between the turn and this
  // write.
  if (!bot_triggers::finish_job(*state.triggers, **claimed, result.status, result.detail)) {
    return host_error(HostErrorKind::Database);
  }
  return true;
}

void end_host_serve(BotHost& host, std::chrono::milliseconds limit) {
  // The deadline is fixed before the turns are ended, so both waits share one limit: if ending
  // takes 3 of 5 seconds, 2 remain for the lock.
  const auto until = std::chrono::steady_clock::now() + limit;
  host.chat->end_turns(limit);
  // Getting the lock means no pass is under way. After the deadline the function returns without
  // it, and the lock is released on return in either case.
  std::unique_lock written(host.pass_lock, until);
}

// Returns just on failure. Errors during startup end the service at once, while errors of a later
// pass are logged and retried.
HostError bot_host_serve(BotHost& host) {
  auto state = open_host_trigger_state(host);
  if (!state) return state.error();
  // Comes before the first claim, so recovery cannot touch a job started by this loop.
  if (!bot_triggers::recover_runs(*(*state)->triggers)) return HostError{HostErrorKind::Database, {}};
  // A killed service leaves its turn's Claude Code running in a group of its own.
  host.claude->end_left_runs();
  // Read once; the loop uses the same answer to decide whether a missing receiver ends the
  // service.
  auto needed = trigger_webhook_receiver::has_receiver_connections(*(*state)->connections);
  if (!needed) return HostError{HostErrorKind::Database, {}};
  if (*needed) {
    if (auto port = start_host_receiver(host, *state); !port) return port.error();
  }
  std::chrono::seconds backoff = kFirstBackoff;
  for (;;) {
    // A receiver that could not go on refuses every delivery: the service ends instead of seeming to serve.
    if (*needed && !trigger_webhook_receiver::receiver_port(**state)) {
      return HostError{HostErrorKind::ReceiverUnavailable, {}};
    }
    auto pass = host_scan_pass(host, **state);
    // A successful pass, with or without a job, resets the delay, so the next failure starts again
    // from the shortest one.
    if (pass) {
      backoff = kFirstBackoff;
      bot_triggers::wait_for_work(*(*state)->triggers, kFirstBackoff);
      continue;
    }
    tarn_core::log::error(kHostLogTarget, "headless trigger scan failed: {}; retrying after backoff",
                          bot_host_error_text(pass.error()));
    // Sleeps for the current delay first and enlarges it afterwards, so the first retry uses
    // kFirstBackoff.
    std::this_thread::sleep_for(backoff);
    backoff = next_backoff(backoff);
  }
}

}  // namespace tarn::bots::trigger_headless
