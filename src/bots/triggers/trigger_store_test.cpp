// The trigger database on real SQLite files: its schema and migration, the
// checks on opening, and the rule requests with their revisions, queued jobs
// and owner keys.

#include "bots/triggers/trigger_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bots/accounts/owner_key.hpp"
#include "bots/model/trigger_records.hpp"
#include "core/sqlite.hpp"
#include "support/must.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::bot_triggers {
namespace {

namespace fs = std::filesystem;
namespace sql = tarn_core::sqlite;

// A complete event record, which add_job stores unless a test passes its own. A run is listed only
// while its event can be read back, so a shortened one such as {"id":1} drops the run from the
// view.
constexpr std::string_view kEvent =
    R"({"id":1,"at":5,"event":"webhook.received","repositoryId":null,"repository":null,"branch":null,)"
    R"("pullRequest":null,"headSha":null,"draft":false,"fork":false,"labels":[],"runId":null})";

// A config that passes the checks of a save. Its sourceId has to equal the id of the fixture's one
// source, "s1"; the tests of refused saves each spoil a single field of it.
TriggerConfig webhook_rule(std::string name = "Deploys") {
  TriggerConfig config;
  config.name = std::move(name);
  config.sourceId = "s1";
  config.events = {TriggerEventKind::WebhookReceived};
  config.instructions = "Report the deploy.";
  return config;
}

// Opens the file past open_trigger_db, so neither its checks nor its migration run. The tests need
// that to lay down a version 1 file, to set a version that is too new and to look at rows without
// changing them.
sql::Connection raw(const fs::path& path) {
  auto db = sql::Connection::open(path, sql::OpenOptions{.wal = false});
  test_support::must(db, "the database did not open");
  return std::move(*db);
}

// One bot, "ana", with a state over a temporary bots folder. The database file appears only once a
// request or a test opens it, and the bot has no owner key until its first save, so a test can
// also start from nothing.
class TriggerStore : public ::testing::Test {
 protected:
  void SetUp() override {
    make_bot("ana");
    // The lister captures the fixture and reads its members at each call, so a test can change
    // sources, for example set active, after the state was made.
    state = open_trigger_state(root, [this](std::string_view bot, std::string_view owner)
                                         -> std::expected<std::vector<TriggerSource>, std::string> {
      seen_owner = std::string(owner);
      // The hook is emptied before it is called, so it runs during one request only; the requests
      // after it see a plain lister again.
      if (meanwhile) std::exchange(meanwhile, nullptr)();
      if (bot != "ana") return std::vector<TriggerSource>{};
      return sources;
    });
  }

  void make_bot(const std::string& id) {
    fs::create_directories(root / id);
    test_support::write_file(root / id / "bot.json", "{}");
  }

  TriggerResult<BotTriggerView> apply(TriggerRequest request, std::string_view bot = "ana") {
    return apply_trigger_request(*state, bot, request);
  }
  // Returns the id of the last listed rule, which is the new one because rules are listed in the
  // order they were first saved. The check is EXPECT, since ASSERT cannot be used in a function
  // that returns a value; a failed save gives an empty id.
  std::string save_new(TriggerConfig config = webhook_rule()) {
    auto view = apply(trigger_request::Save{std::nullopt, std::move(config)});
    EXPECT_TRUE(view) << (view ? "" : view.error().message);
    return view && !view->triggers.empty() ? view->triggers.back().id : std::string();
  }
  std::string revision_of(const std::string& id) {
    return raw(state->database).query_one<std::string>("SELECT revision FROM rules WHERE id=?1", id)->value_or("");
  }
  void add_job(const std::string& id, const std::string& rule, std::string_view status, std::int64_t at,
               std::string_view event = kEvent) {
    auto db = raw(state->database);
    // Bot, owner and revision are copied from the rule's row, so the job belongs to the rule as it
    // stands now. The time ?4 is also the sequence, and the table has UNIQUE(rule, sequence), so
    // jobs of one rule need different times.
    ASSERT_TRUE(db.execute("INSERT INTO jobs(id,rule,bot,owner,revision,sequence,event,at,status) "
                           "SELECT ?1,id,bot,owner,revision,?4,?2,?4,?3 FROM rules WHERE id=?5",
                           id, event, status, at, rule));
    // With an unknown rule id the SELECT yields no row and the INSERT still succeeds, so only the
    // change count shows that a job was added.
    ASSERT_EQ(db.changes(), 1);
  }
  std::string status_of(const std::string& job) {
    return raw(state->database).query_one<std::string>("SELECT status FROM jobs WHERE id=?1", job)->value_or("");
  }

  fs::path root = test_support::make_temp_dir("trigger-store") / "bots";
  // The source starts inactive: a rule can be saved on it but not enabled until a test sets
  // active.
  std::vector<TriggerSource> sources{{"s1", "Signed webhook", ConnectionKind::Generic, false}};
  std::string seen_owner;
  std::function<void()> meanwhile;  // another window's change while a request runs
  std::shared_ptr<TriggerState> state;
};

TEST_F(TriggerStore, ANewDatabaseIsPrivateAndHoldsTheSchemaAtVersionTwo) {
  auto db = open_trigger_db(*state);
  ASSERT_TRUE(db);
  struct stat st {};
  // lstat does not follow links, so the mode is that of the entry at the path itself. The mask
  // drops the file type bits and leaves the permissions, 0600.
  ASSERT_EQ(::lstat(state->database.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(state->database, root / "bot-triggers.sqlite");
  EXPECT_EQ(db->user_version().value_or(0), 2u);
  EXPECT_EQ(db->query_one<std::string>("PRAGMA journal_mode")->value_or(""), "wal");
  // SQLite keeps each statement's text as it was run, indentation included.
  EXPECT_EQ(db->query_one<std::string>("SELECT sql FROM sqlite_master WHERE name='jobs'")->value_or(""),
            "CREATE TABLE jobs (\n"
            "                id TEXT PRIMARY KEY, rule TEXT NOT NULL, bot TEXT NOT NULL, owner TEXT NOT NULL,\n"
            "                revision TEXT NOT NULL, sequence INTEGER NOT NULL, event TEXT NOT NULL,\n"
            "                at INTEGER NOT NULL, status TEXT NOT NULL, conversation TEXT, detail TEXT,\n"
            "                UNIQUE(rule, sequence)\n"
            "             )");
  // The filter leaves out SQLite's own entries: sqlite_sequence, which AUTOINCREMENT creates, and
  // the automatic indexes behind the UNIQUE and PRIMARY KEY constraints.
  auto names = db->query_column<std::string>("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
  EXPECT_EQ(*names, (std::vector<std::string>{"direct_receipts", "direct_receipts_source", "jobs", "jobs_owner",
                                              "jobs_status", "publications", "rules"}));
}

// Version 1 files come in two shapes, with and without run_id. SQLite refuses to add a column that
// exists, so the migration has to cope with both and still end at version 2.
TEST_F(TriggerStore, AVersionOneFileGainsTheRunColumnAndLosesTheCleanupTable) {
  for (bool had_run_id : {false, true}) {
    fs::create_directories(root);
    fs::remove(state->database);
    {
      // The inner block closes this connection before the file is opened again through the store.
      auto db = raw(state->database);
      ASSERT_TRUE(db.execute_batch(std::string("CREATE TABLE rules (id TEXT PRIMARY KEY, bot TEXT NOT NULL, owner TEXT NOT NULL,"
                                               " config TEXT NOT NULL, revision TEXT NOT NULL, enabled INTEGER NOT NULL DEFAULT 0,"
                                               " cursor INTEGER NOT NULL DEFAULT 0);"
                                               "CREATE TABLE direct_receipts (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                               " source TEXT NOT NULL, digest TEXT NOT NULL, at INTEGER NOT NULL") +
                                   (had_run_id ? ", run_id INTEGER" : "") +
                                   ", UNIQUE(source,digest));"
                                   "CREATE TABLE projection_cleanup (id INTEGER);"
                                   "INSERT INTO direct_receipts(source,digest,at) VALUES('s','d',1);"));
      ASSERT_TRUE(db.set_user_version(1));
    }
    ::chmod(state->database.c_str(), 0600);
    // The mode was set to 0600 just before, because a file that others can read would be refused
    // before any migration.
    auto db = open_trigger_db(*state);
    ASSERT_TRUE(db) << had_run_id;
    EXPECT_EQ(db->user_version().value_or(0), 2u);
    EXPECT_EQ(db->query_one<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE name='projection_cleanup'")
                  ->value_or(-1),
              0);
    // The layers answer different questions: the first two say that the query ran and the old
    // receipt is still there, the innermost whether run_id holds a value. It must be NULL for a
    // receipt from before the migration.
    auto receipt = db->query_one<std::optional<std::int64_t>>("SELECT run_id FROM direct_receipts WHERE digest='d'");
    ASSERT_TRUE(receipt && *receipt) << had_run_id;
    EXPECT_FALSE(**receipt);
  }
}

TEST_F(TriggerStore, FilesThatAreNotPrivateOrAreNewerAreNotOpened) {
  // A good database is made first and moved aside, so each case starts from a file that would open
  // and differs from it in one respect. The connection closes at the end of this statement, before
  // the rename.
  ASSERT_TRUE(open_trigger_db(*state));
  const fs::path elsewhere = root / "elsewhere.sqlite";
  fs::rename(state->database, elsewhere);
  struct Case {
    std::string what;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"a link", [&] { fs::create_symlink(elsewhere, state->database); }},
      {"readable by others", [&] { fs::copy_file(elsewhere, state->database); ::chmod(state->database.c_str(), 0644); }},
      {"a second hard link", [&] { fs::create_hard_link(elsewhere, state->database); }},
      {"a newer version", [&] {
         fs::copy_file(elsewhere, state->database);
         ::chmod(state->database.c_str(), 0600);
         ASSERT_TRUE(raw(state->database).set_user_version(3));
       }},
  };
  for (const Case& c : cases) {
    // Removing a symbolic or hard link takes away only that name, so the file at elsewhere
    // survives for the next case. In the first round there is nothing to remove, which is no
    // error.
    fs::remove(state->database);
    c.arrange();
    auto db = open_trigger_db(*state);
    ASSERT_FALSE(db) << c.what;
    EXPECT_EQ(db.error().message, kDatabaseUnavailable) << c.what;
  }
  // The last case left its file in place. Still finding 3 shows that the refused open did not
  // write the version back to 2.
  EXPECT_EQ(raw(state->database).user_version().value_or(0), 3u);
}

TEST_F(TriggerStore, RulesArePausedBySavesAndEachChangeSkipsTheQueuedJobs) {
  const std::string id = save_new();
  ASSERT_EQ(id.size(), 32u);
  auto listed = apply(trigger_request::List{});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->triggers.size(), 1u);
  EXPECT_FALSE(listed->triggers[0].enabled);
  EXPECT_EQ(listed->sources, sources);
  // The lister is given the same owner key that the save left in the bot's folder.
  EXPECT_EQ(seen_owner, bot_catalog::read_owner_key(root / "ana")->value_or(""));

  auto inactive = apply(trigger_request::Enable{id, true});
  ASSERT_FALSE(inactive);
  EXPECT_EQ(inactive.error().message, kSourceInactive);

  sources[0].active = true;
  // Turning the rule on gives it a new revision, while a second Enable with the same value is no
  // change and keeps it.
  const std::string paused_revision = revision_of(id);
  ASSERT_TRUE(apply(trigger_request::Enable{id, true}));
  const std::string enabled_revision = revision_of(id);
  EXPECT_NE(enabled_revision, paused_revision);
  auto again = apply(trigger_request::Enable{id, true});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->triggers[0].enabled);
  EXPECT_EQ(revision_of(id), enabled_revision);

  // Two waiting jobs and one already running: the save must skip the first two and leave the third
  // alone.
  add_job("j1", id, "queued", 10);
  add_job("j2", id, "queued", 11);
  add_job("j3", id, "running", 12);
  auto saved = apply(trigger_request::Save{id, webhook_rule("Renamed")});
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_FALSE(saved->triggers[0].enabled);
  EXPECT_EQ(saved->triggers[0].config.name, "Renamed");
  EXPECT_NE(revision_of(id), enabled_revision);
  EXPECT_EQ(status_of("j1"), "skipped");
  EXPECT_EQ(status_of("j2"), "skipped");
  EXPECT_EQ(status_of("j3"), "running");
  // Runs are listed newest first by time: j3 at 12, j2 at 11, j1 at 10. Index 1 is therefore j2, a
  // skipped job that carries the detail.
  ASSERT_EQ(saved->runs.size(), 3u);
  EXPECT_EQ(saved->runs[0].id, "j3");
  EXPECT_EQ(saved->runs[1].detail, std::string(kJobsSkippedDetail));

  auto removed = apply(trigger_request::Remove{id});
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->triggers.empty());
  EXPECT_EQ(removed->runs.size(), 3u);  // the runs of a removed rule stay
  // A removed id is refused alike by all three requests. In particular, a Save that names it does
  // not create the rule again.
  for (TriggerRequest gone : {TriggerRequest(trigger_request::Remove{id}), TriggerRequest(trigger_request::Enable{id, false}),
                              TriggerRequest(trigger_request::Save{id, webhook_rule()})}) {
    auto refused = apply(gone);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kNoLongerAvailable);
  }
}

TEST_F(TriggerStore, AnEnableLosesToAChangeMadeAfterItReadTheRule) {
  sources[0].active = true;
  const std::string id = save_new();
  // Set after save_new, because a save calls the lister too and would use the hook up. It then
  // runs inside Enable, after the rule was read and before it is written. The change goes through
  // its own connection, as from another process, which the state's rule_mutation lock cannot hold
  // back.
  meanwhile = [&] {
    ASSERT_TRUE(raw(state->database).execute("UPDATE rules SET revision='elsewhere' WHERE id=?1", id));
  };
  auto refused = apply(trigger_request::Enable{id, true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kNoLongerAvailable);
  // The write depends on the revision read earlier, so it matches no row here and the other change
  // stays whole.
  EXPECT_EQ(revision_of(id), "elsewhere");
  EXPECT_FALSE(apply(trigger_request::List{})->triggers[0].enabled);
}

TEST_F(TriggerStore, ABotHoldsTwentyFourRules) {
  std::vector<std::string> ids;
  for (int i = 0; i < 24; ++i) ids.push_back(save_new(webhook_rule("Rule " + std::to_string(i))));
  auto refused = apply(trigger_request::Save{std::nullopt, webhook_rule("One more")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kTooManyTriggers);
  auto db = raw(state->database);
  EXPECT_EQ(db.query_one<std::int64_t>("SELECT count(*) FROM rules")->value_or(0), 24);
  // The limit counts rows: a 25th rule is refused, but saving over one of the 24 adds none and is
  // still allowed.
  EXPECT_TRUE(apply(trigger_request::Save{ids[3], webhook_rule("Changed")}));
}

TEST_F(TriggerStore, RefusedSavesWriteNothing) {
  TriggerConfig elsewhere = webhook_rule();
  elsewhere.sourceId = "another-bots-source";
  TriggerConfig blank = webhook_rule();
  blank.instructions = "  \n";
  TriggerConfig missing_skill = webhook_rule();
  // The reference sits in the instructions and the bot has no skill folder, so the skill cannot be
  // found as enabled.
  missing_skill.instructions = "Use skill://notes.";
  const std::pair<TriggerConfig, std::string_view> cases[] = {
      {elsewhere, kNoLongerAvailable},
      {blank, "Check the trigger's name, events, filters and instructions."},
      {missing_skill, "Every referenced skill must be enabled on this bot."},
  };
  for (const auto& [config, message] : cases) {
    auto refused = apply(trigger_request::Save{std::nullopt, config});
    ASSERT_FALSE(refused) << message;
    EXPECT_EQ(refused.error().message, message);
  }
  // Opening creates the tables if the refused saves never got that far, so the count has a table
  // to read. The fallback of -1 keeps a missing answer apart from a true 0.
  ASSERT_TRUE(open_trigger_db(*state));
  EXPECT_EQ(raw(state->database).query_one<std::int64_t>("SELECT count(*) FROM rules")->value_or(-1), 0);

  auto bad_bot = apply(trigger_request::List{}, "Not A Bot");
  ASSERT_FALSE(bad_bot);
  EXPECT_TRUE(bad_bot.error().invalid_bot);
}

TEST_F(TriggerStore, ABotWithoutAnOwnerKeyListsNothingAndCreatesNothing) {
  auto listed = apply(trigger_request::List{});
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->triggers.empty() && listed->sources.empty() && listed->runs.empty());
  // Listing only reads: it leaves behind neither an owner key nor a database file.
  EXPECT_FALSE(fs::exists(root / "ana" / bot_catalog::kOwnerMarker));
  EXPECT_FALSE(fs::exists(state->database));
  auto refused = apply(trigger_request::Enable{"0123456789abcdef0123456789abcdef", true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kNoLongerAvailable);
}

TEST_F(TriggerStore, ABotMadeAgainUnderTheSameIdSeesNoneOfTheOldRules) {
  sources[0].active = true;
  const std::string id = save_new();
  ASSERT_TRUE(apply(trigger_request::Enable{id, true}));
  ASSERT_EQ(active_rules(*state)->size(), 1u);

  // Deleting the folder takes the owner key with it but leaves the rule's row in the database. The
  // row is still enabled, yet it is not active, because no folder carries its key.
  fs::remove_all(root / "ana");
  EXPECT_TRUE(active_rules(*state)->empty());
  make_bot("ana");
  // This save gives the new folder its own key. The old row now matches by bot id but not by
  // owner, so it is neither listed nor removable.
  save_new(webhook_rule("Fresh"));
  auto listed = apply(trigger_request::List{});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->triggers.size(), 1u);
  EXPECT_EQ(listed->triggers[0].config.name, "Fresh");
  auto old = apply(trigger_request::Remove{id});
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().message, kNoLongerAvailable);
  // Empty for two reasons: the old rule has a lost key, and the fresh one is paused as after every
  // save.
  EXPECT_TRUE(active_rules(*state)->empty());
}

TEST_F(TriggerStore, UnreadableRowsAreLeftOutOfTheLists) {
  sources[0].active = true;
  const std::string good = save_new();
  ASSERT_TRUE(apply(trigger_request::Enable{good, true}));
  const std::string owner = bot_catalog::read_owner_key(root / "ana")->value_or("");
  {
    auto db = raw(state->database);
    // The row is enabled and has the right owner, so only its unreadable config can keep it out of
    // the lists.
    ASSERT_TRUE(db.execute("INSERT INTO rules(id,bot,owner,config,revision,enabled) VALUES('bad','ana',?1,'not json','r',1)",
                           owner));
  }
  add_job("j1", good, "queued", 1);
  // "lost" is not a status the store knows, and the event of j3 lacks most of its fields; of the
  // three jobs only j1 can be listed.
  add_job("j2", good, "lost", 2);
  add_job("j3", good, "failed", 3, R"({"id":1})");

  auto listed = apply(trigger_request::List{});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->triggers.size(), 1u);
  EXPECT_EQ(listed->triggers[0].id, good);
  ASSERT_EQ(listed->runs.size(), 1u);
  EXPECT_EQ(listed->runs[0].id, "j1");
  EXPECT_EQ(listed->runs[0].triggerId, good);

  // Lists pass over the bad row, but a request that names it is refused. The row exists, so the
  // answer is the database failure and not kNoLongerAvailable.
  for (TriggerRequest request : {TriggerRequest(trigger_request::Enable{"bad", false}),
                                 TriggerRequest(trigger_request::Remove{"bad"})}) {
    auto refused = apply(request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kDatabaseUnavailable);
  }
  auto active = active_rules(*state);
  ASSERT_TRUE(active);
  ASSERT_EQ(active->size(), 1u);
  EXPECT_EQ((*active)[0].id, good);
  EXPECT_EQ((*active)[0].owner, owner);
}

}  // namespace
}  // namespace tarn::bots::bot_triggers
