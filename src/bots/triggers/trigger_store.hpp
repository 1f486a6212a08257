#pragma once
// The trigger database "bot-triggers.sqlite" in the bots folder: rules, jobs,
// publications and direct receipts of every bot of the profile, each row
// scoped to a bot by (bot id, owner key). Every operation opens its own
// connection; rule writes in one process also hold the rule-mutation lock.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bots/model/trigger_records.hpp"
#include "core/sqlite.hpp"

namespace tarn::bots::bot_triggers {

inline constexpr std::string_view kTriggerDatabaseFile = "bot-triggers.sqlite";
inline constexpr std::uint32_t kTriggerSchemaVersion = 2;
inline constexpr std::uint32_t kRulesPerBot = 24;

inline constexpr std::string_view kDatabaseUnavailable = "The bot trigger database is unavailable.";
/// Where the trigger store, intake and receiver log.
inline constexpr std::string_view kTriggerLogTarget = "tarn_ide_lib::bots::bot_triggers";
inline constexpr std::string_view kNoLongerAvailable = "This trigger or connection is no longer available.";
inline constexpr std::string_view kTooManyTriggers = "Remove an existing trigger before adding another.";
inline constexpr std::string_view kSourceInactive = "Enable the signed connection before using it as a trigger source.";
inline constexpr std::string_view kJobsSkippedDetail = "The trigger was paused, changed or removed.";

inline constexpr std::string_view kTriggerSchema = R"(PRAGMA foreign_keys=ON;
             CREATE TABLE IF NOT EXISTS rules (
                id TEXT PRIMARY KEY, bot TEXT NOT NULL, owner TEXT NOT NULL,
                config TEXT NOT NULL, revision TEXT NOT NULL,
                enabled INTEGER NOT NULL DEFAULT 0, cursor INTEGER NOT NULL DEFAULT 0
             );
             CREATE TABLE IF NOT EXISTS jobs (
                id TEXT PRIMARY KEY, rule TEXT NOT NULL, bot TEXT NOT NULL, owner TEXT NOT NULL,
                revision TEXT NOT NULL, sequence INTEGER NOT NULL, event TEXT NOT NULL,
                at INTEGER NOT NULL, status TEXT NOT NULL, conversation TEXT, detail TEXT,
                UNIQUE(rule, sequence)
             );
             CREATE TABLE IF NOT EXISTS publications (
                owner TEXT NOT NULL, repo TEXT NOT NULL, pr TEXT NOT NULL, head TEXT NOT NULL,
                run TEXT NOT NULL, at INTEGER NOT NULL, PRIMARY KEY(owner,repo,pr,head)
             );
             CREATE TABLE IF NOT EXISTS direct_receipts (
                id INTEGER PRIMARY KEY AUTOINCREMENT, source TEXT NOT NULL, digest TEXT NOT NULL,
                at INTEGER NOT NULL, run_id INTEGER, UNIQUE(source,digest)
             );
             CREATE INDEX IF NOT EXISTS direct_receipts_source ON direct_receipts(source,id);
             CREATE INDEX IF NOT EXISTS jobs_status ON jobs(status, at, id);
             CREATE INDEX IF NOT EXISTS jobs_owner ON jobs(bot, owner, at);)";

/// The bot's connections that its rules can use, for one bot and owner key.
/// The connections store provides it; without one a bot has no sources.
using SourceLister = std::function<std::expected<std::vector<TriggerSource>, std::string>(
    std::string_view bot_id, std::string_view owner)>;

/// The one shared object of a profile through which the trigger database is reached.
struct TriggerState {
  std::filesystem::path database;
  std::filesystem::path bots_folder;
  SourceLister sources;
  std::mutex rule_mutation;  // held for a whole save, enable or remove
  // The runner sleeps on this until there is work: a queued job or the end
  // of a turn sets it, through a const state as well.
  mutable std::mutex wake_mutex;
  mutable std::condition_variable wake_signal;
  mutable bool wake = false;  // under wake_mutex
};

/// A refusal: its sentence, and whether it is the bot store's (a bad bot id).
struct TriggerFailure {
  std::string message;
  bool invalid_bot = false;
};

template <typename T>
using TriggerResult = std::expected<T, TriggerFailure>;

/// A refusal with `message`.
inline std::unexpected<TriggerFailure> trigger_refusal(std::string_view message) {
  return std::unexpected(TriggerFailure{std::string(message), false});
}

/// The refusal of any database failure.
inline std::unexpected<TriggerFailure> database_unavailable() { return trigger_refusal(kDatabaseUnavailable); }

/// The clock in whole Unix seconds as the store keeps times: 0 before 1970, at most 4294967295.
std::uint32_t trigger_clock_seconds();

/// The state over `bots_folder`; nothing is opened yet.
std::shared_ptr<TriggerState> open_trigger_state(const std::filesystem::path& bots_folder, SourceLister sources);

/// A connection to the checked, migrated database, or kDatabaseUnavailable.
TriggerResult<tarn_core::sqlite::Connection> open_trigger_db(const TriggerState& state);

/// A fresh random version-4 UUID as 32 lowercase hexadecimal digits.
std::string new_trigger_id();

struct RuleState {
  bool enabled = false;
  std::string revision;
  TriggerConfig config;
};

/// The rule `id` of the bot and owner; kNoLongerAvailable when there is none.
TriggerResult<RuleState> rule_state(const TriggerState& state, std::string_view bot_id, std::string_view owner,
                                    std::string_view id);

/// Turns the rule's queued jobs into skipped ones.
TriggerResult<void> skip_queued_jobs(tarn_core::sqlite::Connection& db, std::string_view rule_id);

/// How many rules the bot and owner have.
TriggerResult<std::uint32_t> count_rules(tarn_core::sqlite::Connection& db, std::string_view bot_id,
                                         std::string_view owner);

/// The bot's rules, sources and 30 latest runs; three empty lists without an owner key.
TriggerResult<BotTriggerView> load_rules(const TriggerState& state, std::string_view bot_id,
                                         const std::optional<std::string>& owner);

/// One enabled rule of a bot whose folder still carries the rule's owner key.
struct ActiveTriggerRule {
  std::string id;
  std::string bot;
  std::string owner;
  std::string revision;
  TriggerConfig config;
};

/// The enabled rules of every bot, in the order they were first saved.
TriggerResult<std::vector<ActiveTriggerRule>> active_rules(const TriggerState& state);

/// Runs one request of `bots_triggers` and answers the view read after it.
TriggerResult<BotTriggerView> apply_trigger_request(TriggerState& state, std::string_view bot_id,
                                                    const TriggerRequest& request);

}  // namespace tarn::bots::bot_triggers
