/*
 * Keeps trigger rules and the jobs queued for them in one SQLite file, and answers requests to
 * list or change them. A request enters at apply_trigger_request, which finds the bot's folder and
 * owner key, takes the state's mutex for a change, runs it in one write transaction and returns a
 * freshly loaded view. Each operation opens its own connection through open_trigger_db, which also
 * checks the file and brings its schema up to date. Changing a rule skips its queued jobs in the
 * same transaction, so none stays queued under settings that are gone.
 */
#include "bots/triggers/trigger_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "bots/accounts/owner_key.hpp"
#include "bots/model/trigger_event_records.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_thread.hpp"
#include "bots/triggers/trigger_config_check.hpp"
#include "core/json_record.hpp"
#include "core/log.hpp"

namespace tarn::bots::bot_triggers {
namespace {

namespace fs = std::filesystem;
namespace sql = tarn_core::sqlite;



// Makes the file private if it is new, then insists that it is a private regular file.
bool prepare_private_file(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return false;
  // O_EXCL makes the open fail with EEXIST if anything already has this name, even a symbolic
  // link, so an existing file is left untouched and goes on to the checks below. A new file stays
  // empty, which SQLite accepts as a new database.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    return false;
  }
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link fails the regular-file test instead of
  // being judged by its target.
  if (::lstat(path.c_str(), &st) != 0) return false;
  // One link means no second name leads to the same file. The mask covers all group and other
  // bits: 0600 passes, while 0644 leaves 044 and is refused.
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_mode & 077) == 0;
}

bool has_run_id_column(sql::Connection& db) {
  auto statement = db.prepare("PRAGMA table_info(direct_receipts)");
  if (!statement) return false;
  while (true) {
    auto row = statement->step();
    if (!row || !*row) return false;
    auto name = statement->column<std::string>(1);
    if (name && *name == "run_id") return true;
  }
}

// Brings the file to kTriggerSchemaVersion, going by SQLite's user_version, which is 0 in a new
// database. A higher number is refused, so this code does not write to tables laid out by a newer
// schema.
sql::Result<void> migrate(sql::Connection& db) {
  auto version = db.query_one<std::int32_t>("PRAGMA user_version");
  if (!version) return std::unexpected(version.error());
  const std::int32_t v = version->value_or(0);
  if (v > static_cast<std::int32_t>(kTriggerSchemaVersion)) {
    return std::unexpected(sql::Error{0, "written by a newer program"});
  }
  if (v == static_cast<std::int32_t>(kTriggerSchemaVersion)) return {};
  if (v <= 0) {
    if (auto made = db.execute_batch(kTriggerSchema); !made) return made;
  } else {
    // SQLite refuses to add a column that already exists, so an upgrade looks first.
    if (!has_run_id_column(db)) {
      if (auto added = db.execute_batch("ALTER TABLE direct_receipts ADD COLUMN run_id INTEGER"); !added) return added;
    }
    if (auto dropped = db.execute_batch("DROP TABLE IF EXISTS projection_cleanup"); !dropped) return dropped;
  }
  // The number is written last. If an upgrade step fails, the old number remains and the next open
  // tries again; the column check and IF EXISTS let those steps run twice.
  return db.set_user_version(kTriggerSchemaVersion);
}

template <typename T>
std::optional<T> read_json_as(std::string_view text) {
  auto read = tarn_core::json::from_json<T>(text);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// Turns stored status text into its enum value by exact match. The statuses written as literals in
// the SQL here are listed only if the mapping has the same spelling.
std::optional<TriggerStatus> status_named(std::string_view name) {
  for (const auto& entry : tarn_core::json::Mapping<TriggerStatus>::names) {
    if (entry.name == name) return entry.value;
  }
  return std::nullopt;
}

// Without an owner key or a lister the answer is an empty list, not an error. A save then finds no
// matching source and is refused.
TriggerResult<std::vector<TriggerSource>> sources_of(const TriggerState& state, std::string_view bot_id,
                                                     const std::optional<std::string>& owner) {
  if (!owner || !state.sources) return std::vector<TriggerSource>{};
  auto sources = state.sources(bot_id, *owner);
  if (!sources) return trigger_refusal(sources.error());
  return std::move(*sources);
}

// Runs `write` between BEGIN IMMEDIATE and COMMIT; any failure rolls it back.
template <typename Write>
TriggerResult<void> in_write_transaction(const TriggerState& state, Write&& write) {
  auto db = open_trigger_db(state);
  if (!db) return std::unexpected(std::move(db.error()));
  // Immediate takes the write lock before the callback reads anything, so a count made inside
  // still holds when the insert follows. The transaction is declared after db and so ends first,
  // while the connection is still open.
  auto transaction = db->transaction(sql::Begin::Immediate);
  if (!transaction) return database_unavailable();
  if (auto wrote = write(*db); !wrote) return wrote;
  if (!transaction->commit()) return database_unavailable();
  return {};
}

// Runs a conditional write that must change exactly one row.
template <typename... Args>
TriggerResult<void> change_one(sql::Connection& db, std::string_view statement, const Args&... args) {
  if (!db.execute(statement, args...)) return database_unavailable();
  // No changed row means that the id, bot, owner or, where given, revision no longer matches, so
  // the caller learns that the rule is gone or has moved on. Returning the refusal also rolls back
  // the transaction.
  if (db.changes() != 1) return trigger_refusal(kNoLongerAvailable);
  return {};
}

// Handles both a new rule and an edit, told apart by save.id. Sources, config and skills are
// checked before the transaction begins, so the database is not locked during the lister call and
// the file reads. An inactive source is accepted here and refused only on enabling.
TriggerResult<void> save_rule(TriggerState& state, std::string_view bot_id, const fs::path& bot_dir,
                              const std::string& owner, const trigger_request::Save& save) {
  auto sources = sources_of(state, bot_id, owner);
  if (!sources) return std::unexpected(std::move(sources.error()));
  const TriggerSource* source = nullptr;
  for (const TriggerSource& candidate : *sources) {
    // The pointer refers into the sources vector, which has to live until validation is done.
    if (candidate.id == save.config.sourceId) source = &candidate;
  }
  if (!source) return trigger_refusal(kNoLongerAvailable);
  if (auto valid = validate_trigger_config(save.config, *source); !valid) return trigger_refusal(valid.error());
  if (auto skills = check_skill_references(bot_dir, save.config); !skills) return trigger_refusal(skills.error());
  const std::string config = tarn_core::json::to_json(save.config);
  const std::string revision = new_trigger_id();
  return in_write_transaction(state, [&](sql::Connection& db) -> TriggerResult<void> {
    if (!save.id) {
      auto count = count_rules(db, bot_id, owner);
      if (!count) return std::unexpected(std::move(count.error()));
      // Only inserts are counted against the limit, so a bot that already has kRulesPerBot rules
      // can still edit them.
      if (*count >= kRulesPerBot) return trigger_refusal(kTooManyTriggers);
      if (!db.execute("INSERT INTO rules(id,bot,owner,config,revision) VALUES(?1,?2,?3,?4,?5)", new_trigger_id(),
                      bot_id, owner, config, revision)) {
        return database_unavailable();
      }
      return {};
    }
    // An edit turns the rule off and resets its cursor; it runs again only after a separate
    // Enable, which repeats the skill and source checks.
    if (auto changed = change_one(db,
                                  "UPDATE rules SET config=?1,revision=?2,enabled=0,cursor=0\n"
                                  "                         WHERE id=?3 AND bot=?4 AND owner=?5",
                                  config, revision, *save.id, bot_id, owner);
        !changed) {
      return changed;
    }
    return skip_queued_jobs(db, *save.id);
  });
}

TriggerResult<void> enable_rule(TriggerState& state, std::string_view bot_id, const fs::path& bot_dir,
                                const std::string& owner, const trigger_request::Enable& enable) {
  auto rule = rule_state(state, bot_id, owner, enable.id);
  if (!rule) return std::unexpected(std::move(rule.error()));
  const std::string revision = new_trigger_id();
  // Asking for the state the rule already has changes nothing: the revision stays and queued jobs
  // are kept.
  if (rule->enabled == enable.enabled) return {};
  // Only turning on needs working skills and an active source. A rule can still be paused after
  // its source has disappeared.
  if (enable.enabled) {
    if (auto skills = check_skill_references(bot_dir, rule->config); !skills) return trigger_refusal(skills.error());
    auto sources = sources_of(state, bot_id, owner);
    if (!sources) return std::unexpected(std::move(sources.error()));
    const TriggerSource* source = nullptr;
    for (const TriggerSource& candidate : *sources) {
      if (candidate.id == rule->config.sourceId) source = &candidate;
    }
    if (!source) return trigger_refusal(kNoLongerAvailable);
    if (!source->active) return trigger_refusal(kSourceInactive);
  }
  return in_write_transaction(state, [&](sql::Connection& db) -> TriggerResult<void> {
    // The revision read earlier is part of the condition. If the rule was saved or toggled in
    // between, no row matches and the request is refused, so the checks above cannot enable a
    // config they did not see.
    if (auto changed = change_one(db,
                                  "UPDATE rules SET enabled=?1,cursor=0,revision=?2 WHERE id=?3 AND bot=?4 AND "
                                  "owner=?5 AND revision=?6",
                                  enable.enabled, revision, enable.id, bot_id, owner, rule->revision);
        !changed) {
      return changed;
    }
    return skip_queued_jobs(db, enable.id);
  });
}

TriggerResult<void> remove_rule(TriggerState& state, std::string_view bot_id, const std::string& owner,
                                const trigger_request::Remove& remove) {
  if (auto rule = rule_state(state, bot_id, owner, remove.id); !rule) return std::unexpected(std::move(rule.error()));
  return in_write_transaction(state, [&](sql::Connection& db) -> TriggerResult<void> {
    // Only the rule's row is deleted. Its jobs remain and still appear among the runs, because
    // load_rules selects them by bot and owner without looking at rules.
    if (auto changed = change_one(db, "DELETE FROM rules WHERE id=?1 AND bot=?2 AND owner=?3", remove.id, bot_id, owner);
        !changed) {
      return changed;
    }
    return skip_queued_jobs(db, remove.id);
  });
}

}  // namespace

// Touches no file; the database is created by the first open_trigger_db call.
std::shared_ptr<TriggerState> open_trigger_state(const fs::path& bots_folder, SourceLister sources) {
  auto state = std::make_shared<TriggerState>();
  state->database = bots_folder / kTriggerDatabaseFile;
  state->bots_folder = bots_folder;
  state->sources = std::move(sources);
  return state;
}

// Order matters: the file is created private and checked before SQLite opens it, and the schema is
// current before a caller gets the connection. Failures of all three steps are reported alike as
// database_unavailable.
TriggerResult<sql::Connection> open_trigger_db(const TriggerState& state) {
  if (!prepare_private_file(state.database)) return database_unavailable();
  sql::OpenOptions options;
  // A connection waits up to four seconds for another one's lock before its statement fails.
  options.busy_timeout = std::chrono::milliseconds(4000);
  options.synchronous = "";
  options.no_follow = true;
  auto db = sql::Connection::open(state.database, options);
  if (!db) return database_unavailable();
  if (!migrate(*db)) return database_unavailable();
  return std::move(*db);
}

// Serves for rule ids and revisions alike. A revision is compared only for equality here, so it
// needs to be new, not larger.
std::string new_trigger_id() { return bot_thread::new_thread_id(); }

TriggerResult<RuleState> rule_state(const TriggerState& state, std::string_view bot_id, std::string_view owner,
                                    std::string_view id) {
  auto db = open_trigger_db(state);
  if (!db) return std::unexpected(std::move(db.error()));
  auto statement = db->prepare("SELECT enabled,revision,config FROM rules WHERE id=?1 AND bot=?2 AND owner=?3");
  if (!statement || !statement->bind_all(id, bot_id, owner)) return database_unavailable();
  auto row = statement->step();
  if (!row) return database_unavailable();
  // A failed step was handled above; this is a query that worked and found nothing. A rule of
  // another bot or owner gives the same refusal as an unknown id.
  if (!*row) return trigger_refusal(kNoLongerAvailable);
  auto enabled = statement->column<bool>(0);
  auto revision = statement->column<std::string>(1);
  auto text = statement->column<std::string>(2);
  if (!enabled || !revision || !text) return database_unavailable();
  auto config = read_json_as<TriggerConfig>(*text);
  if (!config) return database_unavailable();
  return RuleState{*enabled, std::move(*revision), std::move(*config)};
}

// Works on the caller's connection so that it commits or rolls back together with the rule change.
// Jobs in any other status keep it, and having no queued job is a success, which is why change_one
// is not used.
TriggerResult<void> skip_queued_jobs(sql::Connection& db, std::string_view rule_id) {
  if (!db.execute("UPDATE jobs SET status='skipped',detail='The trigger was paused, changed or removed.'\n"
                  "                WHERE rule=?1 AND status='queued'",
                  rule_id)) {
    return database_unavailable();
  }
  return {};
}

TriggerResult<std::uint32_t> count_rules(sql::Connection& db, std::string_view bot_id, std::string_view owner) {
  auto count = db.query_one<std::uint32_t>("SELECT count(*) FROM rules WHERE bot=?1 AND owner=?2", bot_id, owner);
  // count(*) gives one row even for an empty table, so a missing value here means a failure, not
  // zero.
  if (!count || !*count) return database_unavailable();
  return **count;
}

TriggerResult<BotTriggerView> load_rules(const TriggerState& state, std::string_view bot_id,
                                         const std::optional<std::string>& owner) {
  BotTriggerView view;
  auto sources = sources_of(state, bot_id, owner);
  if (!sources) return std::unexpected(std::move(sources.error()));
  view.sources = std::move(*sources);
  // A bot without an owner key can have no rules, so the empty view is returned without opening or
  // creating the database.
  if (!owner) return view;
  auto db = open_trigger_db(state);
  if (!db) return std::unexpected(std::move(db.error()));

  // An update keeps the rowid, so an edited rule holds its place in the list.
  auto rules = db->prepare("SELECT id,enabled,config,revision FROM rules WHERE bot=?1 AND owner=?2 ORDER BY rowid");
  if (!rules || !rules->bind_all(bot_id, *owner)) return database_unavailable();
  while (true) {
    auto row = rules->step();
    if (!row) return database_unavailable();
    if (!*row) break;
    auto id = rules->column<std::string>(0);
    auto enabled = rules->column<bool>(1);
    auto text = rules->column<std::string>(2);
    auto revision = rules->column<std::string>(3);
    if (!id || !enabled || !text || !revision) return database_unavailable();
    auto config = read_json_as<TriggerConfig>(*text);
    // One config that cannot be parsed is logged and left out, so the other rules still show. It
    // still counts towards the limit in count_rules.
    if (!config) {
      tarn_core::log::warn(kTriggerLogTarget, "skipping unreadable trigger rule {} in the trigger list", *id);
      continue;
    }
    view.triggers.push_back(TriggerView{std::move(*id), *enabled, std::move(*config), std::nullopt});
  }

  // Newest first, with rowid deciding between jobs of the same second. The limit applies before
  // unreadable rows are skipped: if 2 of the 30 are dropped, the view has 28 runs although older
  // ones exist.
  auto jobs = db->prepare(
      "SELECT id,rule,event,status,at,conversation,detail FROM jobs\n"
      "             WHERE bot=?1 AND owner=?2 ORDER BY at DESC,rowid DESC LIMIT 30");
  if (!jobs || !jobs->bind_all(bot_id, *owner)) return database_unavailable();
  while (true) {
    auto row = jobs->step();
    if (!row) return database_unavailable();
    if (!*row) break;
    auto id = jobs->column<std::string>(0);
    auto rule = jobs->column<std::string>(1);
    auto event = jobs->column<std::string>(2);
    auto status = jobs->column<std::string>(3);
    auto at = jobs->column<std::uint32_t>(4);
    // Two layers: the outer result fails if the column cannot be read, while the inner optional is
    // empty for a NULL, which is allowed here and for detail.
    auto conversation = jobs->column<std::optional<std::string>>(5);
    auto detail = jobs->column<std::optional<std::string>>(6);
    if (!id || !rule || !event || !status || !at || !conversation || !detail) return database_unavailable();
    auto facts = read_json_as<TriggerEvent>(*event);
    if (!facts) {
      tarn_core::log::warn(kTriggerLogTarget, "skipping unreadable trigger run {}", *id);
      continue;
    }
    auto named = status_named(*status);
    if (!named) {
      tarn_core::log::warn(kTriggerLogTarget, "skipping trigger run {} with an unknown status", *id);
      continue;
    }
    view.runs.push_back(TriggerRunView{std::move(*id), std::move(*rule), facts->event, *named, *at,
                                       std::move(*conversation), std::move(*detail)});
  }
  return view;
}

// Collects enabled rules across all bots. A database error fails the whole call, while a rule with
// an unreadable config or no matching bot is just left out.
TriggerResult<std::vector<ActiveTriggerRule>> active_rules(const TriggerState& state) {
  auto db = open_trigger_db(state);
  if (!db) return std::unexpected(std::move(db.error()));
  auto statement = db->prepare("SELECT id,bot,owner,revision,config FROM rules WHERE enabled=1 ORDER BY rowid");
  if (!statement) return database_unavailable();
  std::vector<ActiveTriggerRule> active;
  while (true) {
    auto row = statement->step();
    if (!row) return database_unavailable();
    if (!*row) return active;
    auto id = statement->column<std::string>(0);
    auto text = statement->column<std::string>(4);
    if (!id || !text) return database_unavailable();
    auto config = read_json_as<TriggerConfig>(*text);
    if (!config) {
      tarn_core::log::warn(kTriggerLogTarget, "skipping unreadable active trigger rule {}", *id);
      continue;
    }
    auto bot = statement->column<std::string>(1);
    auto owner = statement->column<std::string>(2);
    auto revision = statement->column<std::string>(3);
    if (!bot || !owner || !revision) return database_unavailable();
    auto bot_dir = existing_bot_dir(state.bots_folder, *bot);
    if (!bot_dir) continue;
    auto marker = bot_catalog::read_owner_key(*bot_dir);
    // The row must carry the key now in the bot's folder. If a folder was replaced under the same
    // name and has another key, the old rules stay in the table but do not become active for it.
    if (!marker || !*marker || **marker != *owner) continue;
    active.push_back(ActiveTriggerRule{std::move(*id), std::move(*bot), std::move(*owner), std::move(*revision),
                                       std::move(*config)});
  }
}

TriggerResult<BotTriggerView> apply_trigger_request(TriggerState& state, std::string_view bot_id,
                                                    const TriggerRequest& request) {
  auto bot_dir = existing_bot_dir(state.bots_folder, bot_id);
  if (!bot_dir) return std::unexpected(TriggerFailure{std::move(bot_dir.error()), true});
  const bool saving = std::holds_alternative<trigger_request::Save>(request);
  std::optional<std::string> owner;
  // Only a save may create the owner key. The other requests read it, so listing a bot that never
  // had triggers leaves its folder unchanged.
  if (saving) {
    auto made = bot_catalog::ensure_owner_key(*bot_dir);
    if (!made) return trigger_refusal(made.error());
    owner = std::move(*made);
  } else {
    auto read = bot_catalog::read_owner_key(*bot_dir);
    if (!read) return trigger_refusal(read.error());
    owner = std::move(*read);
  }
  // Listing returns before the lock, so it does not wait for changes, and it accepts a missing
  // owner, which the changes below refuse.
  if (std::holds_alternative<trigger_request::List>(request)) return load_rules(state, bot_id, owner);
  if (!owner) return trigger_refusal(kNoLongerAvailable);

  // Held across the checks, the write and the final load, so changes through this state run one at
  // a time and the returned view includes no later one.
  std::lock_guard lock(state.rule_mutation);
  auto done = std::visit(
      [&](const auto& action) -> TriggerResult<void> {
        using A = std::decay_t<decltype(action)>;
        if constexpr (std::is_same_v<A, trigger_request::Save>) {
          return save_rule(state, bot_id, *bot_dir, *owner, action);
        } else if constexpr (std::is_same_v<A, trigger_request::Enable>) {
          return enable_rule(state, bot_id, *bot_dir, *owner, action);
        } else if constexpr (std::is_same_v<A, trigger_request::Remove>) {
          return remove_rule(state, bot_id, *owner, action);
        } else {
          // List has already returned above; this branch exists because visit needs a result for
          // every alternative.
          return {};
        }
      },
      static_cast<const TriggerRequest::variant&>(request));
  if (!done) return std::unexpected(std::move(done.error()));
  return load_rules(state, bot_id, owner);
}

std::uint32_t trigger_clock_seconds() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Clamping comes before narrowing to 32 bits. A clock set before 1970 gives 0, and 4294967296
  // gives 4294967295 where a bare cast would wrap to 0.
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(seconds, 0, 4294967295LL));
}

}  // namespace tarn::bots::bot_triggers
