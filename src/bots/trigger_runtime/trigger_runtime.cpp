/*
 * Runs queued trigger jobs one at a time. The runner thread takes the lease, recovers earlier
 * runs, then loops: a pass claims a job, enters it in `running` and starts a turn thread, and the
 * runner sleeps until woken. The turn thread runs the bot's turn, stores the outcome, removes its
 * entry and wakes the runner. While `running` holds an entry no other job is claimed, and an
 * outcome kept in `unsettled` must be stored before the next claim. `running`, `checks_attempted`
 * and `unsettled` each have their own lock.
 */
#include "bots/trigger_runtime/trigger_runtime.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "bots/store/bot_folder.hpp"
#include "bots/triggers/automatic_thread.hpp"
#include "bots/triggers/turn_text.hpp"
#include "core/log.hpp"
#include "core/private_file.hpp"
#include "core/thread_name.hpp"

namespace tarn::bots::bot_trigger_runtime {
namespace {

namespace fs = std::filesystem;
using bot_triggers::TriggerState;

// How soon a pass that could not read or write the store is tried again.
constexpr auto kRetryAfter = std::chrono::seconds(3);

// The bot's trigger views show runs: they read them again when a run starts or ends.
void tell_runs_changed(const TriggerRuntime& runtime, const std::string& bot) {
  if (runtime.webhooks && runtime.webhooks->connections) runtime.webhooks->connections->notify(bot);
}


TurnResult result(TriggerStatus status, std::string_view detail) {
  return TurnResult{status, std::string(detail)};
}

// Writes the outcome; one that cannot be written is kept for the next pass.
void settle(TriggerRuntime& runtime, const std::shared_ptr<const ClaimedJob>& job, const TurnResult& outcome) {
  if (bot_triggers::finish_job(triggers_of(runtime), *job, outcome.status, outcome.detail)) return;
  std::lock_guard lock(runtime.unsettled_lock);
  // One slot is enough: a single turn runs at a time, and the runner empties the slot before it
  // claims another job.
  runtime.unsettled = UnsettledRun{job, outcome.status, outcome.detail};
}

// False while an earlier outcome still cannot be written.
bool settle_unsettled(TriggerRuntime& runtime) {
  std::lock_guard lock(runtime.unsettled_lock);
  if (!runtime.unsettled) return true;
  const UnsettledRun& run = *runtime.unsettled;
  // After a failed write the run stays in its slot, and the caller tries again later.
  if (!bot_triggers::finish_job(triggers_of(runtime), *run.job, run.status, run.detail)) return false;
  runtime.unsettled.reset();
  return true;
}

void turn_thread_body(TriggerRuntime& runtime, const std::shared_ptr<const ClaimedJob>& job, const TurnOwner& owner,
                      const std::string& key) {
  TurnResult outcome;
  // An exception becomes a Failed outcome so that the steps below still run; otherwise the entry
  // would stay in `running` and block every later claim.
  try {
    outcome = run_trigger_turn(runtime, *job, owner);
  } catch (...) {
    outcome = result(TriggerStatus::Failed, kStoppedUnexpectedly);
  }
  {
    std::lock_guard lock(runtime.checks_lock);
    runtime.checks_attempted.erase(job->id);
  }
  // The order of these last steps matters. The outcome is stored or kept before the entry goes, or
  // the runner could claim a job without seeing the unsettled one. The wake comes after the
  // removal, because a runner that still finds the entry goes back to sleep without a timer.
  settle(runtime, job, outcome);
  {
    std::lock_guard lock(runtime.running_lock);
    runtime.running.erase(key);
  }
  tell_runs_changed(runtime, job->bot);
  bot_triggers::wake_runner(triggers_of(runtime));
}

// The runner's next wait ends at once, and it sees the end.
void stop_runner(TriggerRuntime& runtime) {
  // Set before the wake, or the runner could wake, see no end and sleep again. The pointers are
  // checked because `triggers_of` dereferences them and the destructor also comes through here.
  runtime.ending = true;
  if (runtime.webhooks && runtime.webhooks->triggers) bot_triggers::wake_runner(triggers_of(runtime));
}

}  // namespace

std::string turn_key(const ClaimedJob& job) {
  return conversation_key(job.bot, bot_triggers::automatic_thread_id(job.id));
}

std::optional<tarn_core::UniqueFd> take_runner_lease(const fs::path& bots_folder) {
  // A profile without bots yet has no folder; the runner still serves it.
  if (!tarn_core::private_file::create_private_folders(bots_folder)) return std::nullopt;
  const fs::path path = bots_folder / bot_triggers::kRunnerLockFile;
  // O_CLOEXEC keeps a program started by this process from inheriting the descriptor and holding
  // the lock on. O_NOFOLLOW refuses a symbolic link under the lock's name.
  tarn_core::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return std::nullopt;
  // LOCK_NB fails at once instead of waiting for the other holder. The lock lasts as long as the
  // descriptor, so the file left on disk does not mean that a runner is alive.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return fd;
}

std::optional<tarn_core::UniqueFd> take_lease_and_recover(TriggerRuntime& runtime) {
  auto lease = take_runner_lease(triggers_of(runtime).bots_folder);
  if (!lease) {
    tarn_core::log::info(kLogTarget, "another runner owns this bot trigger profile, or the lease could not be opened");
    return std::nullopt;
  }
  // Only the lease holder may do this: without it, a run marked as running could belong to another
  // live runner. Returning without the lease closes it.
  if (!bot_triggers::recover_runs(triggers_of(runtime))) {
    tarn_core::log::warn(kLogTarget, "bot trigger runs could not be recovered");
    return std::nullopt;
  }
  return lease;
}

// This only signals the end; the wait follows when `threads`, the last member, is destroyed first.
TriggerRuntime::~TriggerRuntime() { stop_runner(*this); }

void start_trigger_runtime(TriggerRuntime& runtime) {
  const bool started = runtime.threads.start([&runtime] {
    tarn_core::name_this_thread("tarn-bot-triggers");
    start_runner(runtime);
  });
  if (!started) tarn_core::log::warn(kLogTarget, "could not start the bot trigger runtime");
}

void end_trigger_runtime(TriggerRuntime& runtime, std::chrono::milliseconds limit) {
  stop_runner(runtime);
  // A turn that outlasts the limit is logged here, not cancelled.
  if (!runtime.threads.wait_for(limit)) {
    tarn_core::log::warn(kLogTarget, "a bot trigger turn was still running at the end");
  }
}

void start_runner(TriggerRuntime& runtime) {
  // This local holds the lease for the whole loop and releases it when the function returns.
  auto lease = take_lease_and_recover(runtime);
  if (!lease) return;
  trigger_webhook_receiver::on_runner_started(runtime.webhooks);
  // Asleep until a job is queued, a turn ends or the runtime ends; only
  // a store that failed is looked at again on a timer.
  while (!runtime.ending) {
    const bool retry = runner_step(runtime);
    // A failed pass waits at most three seconds; any other pass waits with no time limit, so
    // whatever queues work must wake the runner.
    bot_triggers::wait_for_work(triggers_of(runtime),
                                retry ? std::optional<std::chrono::milliseconds>(kRetryAfter) : std::nullopt);
  }
}

bool runner_step(TriggerRuntime& runtime) {
  {
    std::lock_guard lock(runtime.running_lock);
    // No retry is needed here, since the turn's end wakes the runner.
    if (!runtime.running.empty()) return false;
  }
  // Tarn is ending: a job claimed now could only be cut off.
  if (runtime.ending || (runtime.chat && runtime.chat->ending())) return false;
  if (!settle_unsettled(runtime)) return true;
  auto claimed = bot_triggers::claim_job(triggers_of(runtime), std::nullopt);
  // An error means the store failed and is worth a retry; an empty result means that no job was
  // there to claim, so the runner can sleep.
  if (!claimed) return true;
  if (!*claimed) return false;
  auto job = std::make_shared<const ClaimedJob>(std::move(**claimed));
  const std::string key = turn_key(*job);
  TurnOwner owner{job->bot, bot_triggers::automatic_thread_id(job->id)};
  {
    std::lock_guard lock(runtime.running_lock);
    // Entered before the thread starts, so that the turn's tools can find the job and a very quick
    // turn cannot remove its entry before it exists.
    runtime.running[key] = job;
  }
  // The job, owner and key are captured by value because this function returns while the turn is
  // still running.
  const bool started = runtime.threads.start([&runtime, job, owner, key] {
    tarn_core::name_this_thread("tarn-trigger-turn");
    turn_thread_body(runtime, job, owner, key);
  });
  // With no turn thread to clean up, the entry is removed and the job marked Failed here; true
  // brings the next pass after the retry delay.
  if (!started) {
    {
      std::lock_guard lock(runtime.running_lock);
      runtime.running.erase(key);
    }
    (void)bot_triggers::finish_job(triggers_of(runtime), *job, TriggerStatus::Failed, std::string(kNoTurnThread));
    tell_runs_changed(runtime, job->bot);
    return true;
  }
  return false;
}

std::expected<std::shared_ptr<const ClaimedJob>, std::string> active_job(TriggerRuntime& runtime,
                                                                         std::string_view key) {
  std::shared_ptr<const ClaimedJob> job;
  {
    std::lock_guard lock(runtime.running_lock);
    auto found = runtime.running.find(std::string(key));
    // The shared pointer is copied under the lock, so the job stays valid even if its turn ends
    // meanwhile, and the store is asked without holding the lock.
    if (found != runtime.running.end()) job = found->second;
  }
  if (!job) return std::unexpected(std::string(kExecutionNotActive));
  if (!bot_triggers::job_is_active(triggers_of(runtime), *job)) return std::unexpected(std::string(kNoLongerEnabled));
  return job;
}

// Each step that fails returns its own status and sentence: Skipped when the trigger, bot or
// thread is no longer as claimed, Failed when something the turn needs cannot be had.
TurnResult run_trigger_turn(TriggerRuntime& runtime, const ClaimedJob& job, const TurnOwner& owner) {
  TriggerState& state = triggers_of(runtime);
  if (!bot_triggers::job_is_active(state, job)) return result(TriggerStatus::Skipped, kNotActive);
  auto bot_dir = existing_bot_dir(state.bots_folder, job.bot);
  if (!bot_dir) return result(TriggerStatus::Skipped, kBotUnavailable);
  auto thread = bot_triggers::create_automatic_thread(*bot_dir, job.id,
                                                      bot_triggers::automatic_thread_title(job.config.name));
  if (!thread) return result(TriggerStatus::Failed, kNoConversation);
  // The tools find the job by a key built from the expected thread id, so a turn in another thread
  // could not be matched to it.
  if (thread->id != owner.thread) return result(TriggerStatus::Skipped, kChangedBeforeStart);
  if (!bot_triggers::record_conversation(state, job, turn_key(job))) {
    return result(TriggerStatus::Skipped, kChangedBeforeStart);
  }
  tell_runs_changed(runtime, job.bot);
  // Asked again because the trigger may have been changed while the conversation was created and
  // recorded.
  if (!bot_triggers::job_is_active(state, job)) return result(TriggerStatus::Skipped, kChangedBeforeStart);
  auto text = bot_triggers::trigger_turn_text(*bot_dir, job.config, job.event);
  if (!text) return result(TriggerStatus::Failed, kTurnTextUnavailable);
  if (!runtime.chat) return result(TriggerStatus::Failed, kTurnNotFinished);
  auto sink = runtime.chat->wake_sink(owner.bot, owner.thread);
  auto finished = runtime.chat->trigger_turn(owner.bot, owner.thread, *text, *sink);
  // An interruption keeps its own status; an error or any other unfinished end counts as Failed.
  if (finished && *finished == TriggerTurnEnd::Interrupted) {
    return result(TriggerStatus::Interrupted, bot_triggers::kTurnInterrupted);
  }
  if (!finished || *finished != TriggerTurnEnd::Finished) return result(TriggerStatus::Failed, kTurnNotFinished);
  return TurnResult{TriggerStatus::Succeeded, std::nullopt};
}

}  // namespace tarn::bots::bot_trigger_runtime
