#pragma once
// The desktop's trigger runner: it holds the profile's lease, takes queued
// trigger jobs one at a time and runs each as one turn of its bot in a new
// thread "auto-<job id>", through which the trigger tools find the job again.
// The runtime keeps the runner's thread and each turn's, and ends them before
// it goes.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/runtime.hpp"
#include "bots/accounts/catalog_state.hpp"
#include "bots/chat/bot_chat.hpp"
#include "bots/model/check_records.hpp"
#include "bots/model/registered_repos.hpp"
#include "bots/tools/connector_tools.hpp"
#include "bots/triggers/job_queue.hpp"
#include "bots/webhooks/webhook_state.hpp"
#include "core/joined_threads.hpp"
#include "core/json.hpp"
#include "core/unique_fd.hpp"

namespace tarn::bots::bot_trigger_runtime {

using bot_triggers::ClaimedJob;

inline constexpr std::string_view kLogTarget = "tarn_ide_lib::bots::bot_trigger_runtime";

inline constexpr std::string_view kNoTurnThread = "The bot runner could not start a turn.";
inline constexpr std::string_view kStoppedUnexpectedly = "The bot runner stopped unexpectedly.";
inline constexpr std::string_view kNotActive = "The trigger, bot or source is no longer active.";
inline constexpr std::string_view kBotUnavailable = "The bot is no longer available.";
inline constexpr std::string_view kNoConversation = "The execution conversation could not be created.";
inline constexpr std::string_view kChangedBeforeStart = "The trigger was changed before the bot could start.";
inline constexpr std::string_view kTurnTextUnavailable = "The configured trigger skill or instruction is unavailable.";
inline constexpr std::string_view kTurnNotFinished =
    "The bot did not finish successfully. Open the execution conversation for details.";
inline constexpr std::string_view kExecutionNotActive = "This trigger execution is not active.";
using bot_triggers::kNoLongerEnabled;

/// Runs an admitted check profile on a commit; the sentence for the bot when it cannot.
/// Unset, the check runs in a disposable checkout of the registered repositories.
using CheckRunner = std::function<std::expected<CheckRun, std::string>(const CheckProfile& profile, std::string_view sha)>;

/// The connector calls the trigger tools make; each blocks, run as a task
/// under a bounded wait. Setup fills them with the catalogue's own.
struct TriggerConnectors {
  std::function<std::expected<std::string, std::string>(bot_catalog::CatalogState&, std::string_view bot,
                                                        const CatalogRead&)>
      read;
  std::function<std::expected<std::string, std::string>(bot_catalog::CatalogState&, std::string_view bot,
                                                        std::uint64_t repository, std::uint64_t number,
                                                        std::string_view head, std::optional<std::uint32_t> page)>
      read_pull_request;
};

/// A finished turn whose outcome could not be written yet.
struct UnsettledRun {
  std::shared_ptr<const ClaimedJob> job;
  TriggerStatus status = TriggerStatus::Failed;
  std::optional<std::string> detail;
};

/// The runtime context shared by the runner thread, each turn thread and the trigger tools.
struct TriggerRuntime {
  /// Ends the runner and waits for it and the turn it runs.
  ~TriggerRuntime();

  std::shared_ptr<trigger_webhook_receiver::WebhookState> webhooks;
  std::shared_ptr<BotChat> chat;
  std::shared_ptr<bot_catalog::CatalogState> catalog;
  std::shared_ptr<RegisteredRepos> repos;
  std::mutex running_lock;
  std::map<std::string, std::shared_ptr<const ClaimedJob>> running;  // by turn key
  std::mutex checks_lock;
  std::set<std::string> checks_attempted;  // job ids

  Runtime* tasks = nullptr;  // where connector calls run
  CheckRunner run_check;
  TriggerConnectors connectors;
  std::chrono::milliseconds connector_wait = std::chrono::seconds(50);
  std::mutex unsettled_lock;
  std::optional<UnsettledRun> unsettled;
  std::atomic<bool> ending{false};  // no job is claimed after, and the runner returns
  // Last, so that it goes first: the runner and the turn end while all they use is here.
  tarn_core::JoinedThreads threads;
};

/// The trigger store the runtime works on.
inline bot_triggers::TriggerState& triggers_of(const TriggerRuntime& runtime) { return *runtime.webhooks->triggers; }

/// A turn's outcome: a status and its detail (none for a success).
struct TurnResult {
  TriggerStatus status = TriggerStatus::Failed;
  std::optional<std::string> detail;
};

/// Whose turn it is: the bot and the thread "auto-<job id>".
struct TurnOwner {
  std::string bot;
  std::string thread;
};

/// "bot:<bot>:auto-<job id>".
std::string turn_key(const ClaimedJob& job);

/// The profile's lease: the lock file held open and locked; none when another
/// process holds it or it cannot be opened.
std::optional<tarn_core::UniqueFd> take_runner_lease(const std::filesystem::path& bots_folder);

/// Takes the lease and marks the runs a previous runner left running as
/// interrupted; none (lease released) when either fails, after logging why.
std::optional<tarn_core::UniqueFd> take_lease_and_recover(TriggerRuntime& runtime);

/// Starts the runner on a thread "tarn-bot-triggers" the runtime keeps.
void start_trigger_runtime(TriggerRuntime& runtime);

/// For the end of the process: no job is claimed after, and the runner ends;
/// returns once it and the turn it ran have ended, or after `limit`.
void end_trigger_runtime(TriggerRuntime& runtime, std::chrono::milliseconds limit);

/// The runner thread's body; returns when the lease or recovery failed, or
/// once the runtime is ending.
void start_runner(TriggerRuntime& runtime);

/// One pass of the runner: when no turn runs, settles an unwritten outcome and
/// claims the oldest job, starting its turn thread. True when the store failed
/// and the pass must be tried again after a while; false when the next pass
/// waits for a wake (a queued job or a turn's end).
bool runner_step(TriggerRuntime& runtime);

/// The job of the turn under `key`, or why a trigger tool may not act for it.
std::expected<std::shared_ptr<const ClaimedJob>, std::string> active_job(TriggerRuntime& runtime,
                                                                         std::string_view key);

/// One trigger turn, from the first active check to the bot's answer.
TurnResult run_trigger_turn(TriggerRuntime& runtime, const ClaimedJob& job, const TurnOwner& owner);

}  // namespace tarn::bots::bot_trigger_runtime
