/*
 * Runs the activity log end to end against a real SQLite file in a fresh temporary folder. A test
 * records runs through the fixture, adds steps through the thread's current run, ends them by
 * handle or guard, and then checks the snapshot that comes back. A second, direct connection to
 * the same file shows what the snapshot does not, such as row counts and stored bodies, and lets a
 * test change rows behind the log's back. Revisions tie the checks together: a write raises the
 * number, so an unchanged one proves that nothing was written.
 */
#include "bots/store/bot_activity.hpp"

#include "support/must.hpp"
#include "support/temp_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tarn::bots::bot_activity {
namespace {

namespace fs = std::filesystem;
namespace sqlite = tarn_core::sqlite;

// The notifier made in `record` captures `this`, so the fixture must stay in place and outlive the
// handles it gives out. The tests declare it first, which destroys it last, after guards that may
// still notify while ending their run.
struct ActivityFolder {
  fs::path folder = test_support::make_temp_dir("activity");
  std::vector<std::string> notified;

  std::optional<ActivityHandle> record(std::string_view reply) {
    return record_activity_run(folder, "bot:helper:t", "helper", reply, false,
                               [this](const std::string& key) { notified.push_back(key); });
  }
  ActivitySnapshot read(std::optional<std::uint32_t> revision = std::nullopt, std::vector<std::string> replies = {}) {
    auto snapshot = read_activity(folder, revision, replies);
    EXPECT_TRUE(snapshot) << snapshot.error().message();
    // A failed read has already failed the test above; the empty snapshot only lets the rest of
    // the body run on.
    return snapshot ? *snapshot : ActivitySnapshot{};
  }
  sqlite::Connection open() {
    // With `create` off, a missing database fails here instead of being made by the check itself.
    auto db = sqlite::Connection::open(folder / "activity.sqlite3", {.create = false, .wal = false});
    test_support::must(db, "activity.sqlite3 did not open");
    return std::move(*db);
  }
};

TEST(BotActivity, ANeverRecordedConversationReadsEmptyAndStaysSo) {
  ActivityFolder a;
  const ActivitySnapshot snapshot = a.read(std::nullopt, {"r"});
  // A reply that was asked for but never recorded is not listed as removed.
  EXPECT_EQ(tarn_core::json::to_json(snapshot), R"({"revision":0,"runs":[],"removedReplies":[]})");
  EXPECT_TRUE(fs::is_empty(a.folder));
  // A private turn records nothing.
  EXPECT_FALSE(record_activity_run(a.folder, "bot:helper:t", "helper", "r", true));
  EXPECT_TRUE(fs::is_empty(a.folder));
  const fs::path untouched = test_support::make_temp_dir("activity");
  // Asking for changes after revision 3 succeeds even though no log exists that could have reached
  // it.
  ASSERT_TRUE(read_activity(untouched, 3, {"x"}));
  EXPECT_TRUE(fs::is_empty(untouched));
}

TEST(BotActivity, RecordsStepsAndFinishesARun) {
  ActivityFolder a;
  ActivityGuard guard(a.record("q-reply"));
  ASSERT_TRUE(guard.handle());
  struct stat info {};
  ASSERT_EQ(::stat((a.folder / "activity.sqlite3").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // WAL mode is stored in the database file, so a fresh connection answering `delete` shows that
  // the recorder did not switch it on.
  EXPECT_EQ(a.open().query_one<std::string>("PRAGMA journal_mode").value(), "delete");

  std::optional<std::uint16_t> read_step, bash_step, open_step;
  {
    // The step functions take no handle and find the run through the thread's slot, so they must
    // be called while this scope lives.
    CurrentRunScope scope(guard.handle());
    read_step = start_activity_step("Read");
    bash_step = start_activity_step("Bash");
    // Left open on purpose: ending the run has to turn this step into an interrupted one even
    // though the run itself finishes well.
    open_step = start_activity_step("mcp__github__search");
    finish_activity_step(read_step, true);
    finish_activity_step(bash_step, false);
  }
  EXPECT_EQ(start_activity_step("Read"), std::nullopt);  // no current run outside the scope
  guard.finish(ActivityOutcome::Finished);

  const ActivitySnapshot snapshot = a.read();
  ASSERT_EQ(snapshot.runs.size(), 1u);
  const ActivityRun& run = snapshot.runs[0];
  EXPECT_EQ(run.reply_id, "q-reply");
  EXPECT_EQ(run.author, "helper");
  EXPECT_EQ(run.state, ActivityOutcome::Finished);
  EXPECT_TRUE(run.finished_at_ms && *run.finished_at_ms >= run.started_at_ms);
  EXPECT_EQ(tarn_core::json::to_json(run.steps),
            R"([{"id":0,"kind":"read","state":"finished"},{"id":1,"kind":"command","state":"failed"},)"
            R"({"id":2,"kind":"tool","state":"interrupted"}])");
  EXPECT_EQ(snapshot.revision, 7u);  // the insert, three steps, two finished steps, the end
  EXPECT_EQ(a.notified, std::vector<std::string>(7, "bot:helper:t"));
  // The revision is an exclusive bound: a run last changed at 7 is not returned to a reader who
  // already has 7.
  EXPECT_TRUE(a.read(snapshot.revision).runs.empty());
}

TEST(BotActivity, AFullRunCountsFurtherCallsOnly) {
  ActivityFolder a;
  auto handle = a.record("r");
  ASSERT_TRUE(handle);
  CurrentRunScope scope(handle);
  // Step ids count up from 0 within the run, so the last one that fits is 95.
  for (std::size_t i = 0; i < kMaxSteps; ++i) ASSERT_EQ(start_activity_step("Grep"), i);
  const std::uint32_t before = a.read().revision;
  EXPECT_EQ(start_activity_step("Grep"), std::nullopt);
  const ActivitySnapshot after = a.read();
  // The refused call still commits one change, the higher `omitted` count, and therefore moves the
  // revision by one.
  EXPECT_EQ(after.revision, before + 1);
  EXPECT_EQ(after.runs.at(0).omitted, 1);
  EXPECT_EQ(after.runs.at(0).steps.size(), kMaxSteps);
  // A caller may hand on the result of a refused start unchecked: finishing no step writes
  // nothing.
  finish_activity_step(std::nullopt, true);
  EXPECT_EQ(a.read().revision, before + 1);
}

TEST(BotActivity, AGuardDroppedUnfinishedInterruptsTheRun) {
  ActivityFolder a;
  {
    ActivityGuard guard(a.record("r"));
    // Declared after the guard and so destroyed before it: the slot is put back first, then the
    // guard's destructor ends the run.
    CurrentRunScope scope(guard.handle());
    start_activity_step("Edit");
  }
  const ActivityRun run = a.read().runs.at(0);
  EXPECT_EQ(run.state, ActivityOutcome::Interrupted);
  EXPECT_EQ(run.steps.at(0).state, ActivityOutcome::Interrupted);
}

TEST(BotActivity, KeepsTheNewestTwoHundredRuns) {
  ActivityFolder a;
  auto first = a.record("r0");
  ASSERT_TRUE(first);
  // Together with `r0` this makes 201 runs, one over the limit, so the oldest goes. Dropping a
  // bare handle ends nothing, which means `r0` is removed while still marked as running.
  for (int i = 1; i <= 200; ++i) ASSERT_TRUE(a.record("r" + std::to_string(i)));
  EXPECT_EQ(a.open().query_one<std::int64_t>("SELECT count(*) FROM activity_runs").value(), 200);
  EXPECT_EQ(a.open().query_one<std::int64_t>("SELECT count(*) FROM activity_runs WHERE reply = 'r0'").value(), 0);
  const std::uint32_t revision = a.read().revision;
  // Ending a run whose row is already gone must not bring it back or raise the revision.
  finish_activity_run(*first, ActivityOutcome::Finished);
  EXPECT_EQ(a.read().revision, revision);
}

TEST(BotActivity, ReadsEachReplysNewestRunOnceAndInterruptsOtherProcessesRuns) {
  ActivityFolder a;
  auto old_run = a.record("shared");
  auto new_run = a.record("shared");
  auto other = a.record("other");
  ASSERT_TRUE(old_run && new_run && other);
  // `other` now belongs to a process that has ended.
  ASSERT_TRUE(a.open().execute("UPDATE activity_runs SET owner = 'gone' WHERE id = ?1", other->run_id));
  const std::uint32_t revision = a.read().revision;

  const ActivitySnapshot all = a.read(std::nullopt, {"shared", "other", "missing"});
  // Three runs exist, but the older one of `shared` gives way to the newer, and `missing` adds no
  // entry.
  ASSERT_EQ(all.runs.size(), 2u);
  EXPECT_EQ(all.runs[0].id, other->run_id);
  EXPECT_EQ(all.runs[0].state, ActivityOutcome::Interrupted);
  EXPECT_EQ(all.runs[1].id, new_run->run_id);
  EXPECT_EQ(all.runs[1].state, ActivityOutcome::Running);
  // The interruption is worked out while reading; the stored body keeps its old state.
  EXPECT_EQ(a.open().query_one<std::string>("SELECT json_extract(body, '$.state') FROM activity_runs WHERE id = ?1",
                                            other->run_id).value(),
            "running");

  finish_activity_run(*old_run, ActivityOutcome::Stopped);
  // Ending `old_run` puts it past `revision`, and being of reply `shared` it also answers that
  // request. `new_run` has not changed since, so it is absent although it is newer.
  const ActivitySnapshot since = a.read(revision, {"shared", "other"});
  ASSERT_EQ(since.runs.size(), 2u);
  EXPECT_EQ(since.runs[0].id, old_run->run_id);  // changed after the revision
  EXPECT_EQ(since.runs[0].state, ActivityOutcome::Stopped);
  EXPECT_EQ(since.runs[1].id, other->run_id);  // asked for; "shared" was already taken

  ASSERT_TRUE(a.open().execute("UPDATE activity_runs SET body = '' WHERE reply = 'other'"));
  EXPECT_EQ(a.read(std::nullopt, {"other"}).removed_replies, std::vector<std::string>{"other"});
}

TEST(BotActivity, ToolNamesMapToStepKinds) {
  // `read` next to `Read` pins down that case matters, and the last row that a name without an
  // entry becomes a plain tool.
  const std::pair<std::string_view, ActivityKind> cases[] = {
      {"Read", ActivityKind::Read},          {"tarn_mcp_catalog", ActivityKind::Read},
      {"WebSearch", ActivityKind::Search},   {"MultiEdit", ActivityKind::Edit},
      {"tarn_note_write", ActivityKind::Edit}, {"Shell", ActivityKind::Command},
      {"tarn_command_run", ActivityKind::Command}, {"tarn_worker_replace", ActivityKind::Worker},
      {"tarn_request_access", ActivityKind::Review}, {"read", ActivityKind::Tool},
      {"mcp__linear__list", ActivityKind::Tool},
  };
  for (const auto& [tool, kind] : cases) EXPECT_EQ(step_kind_for_tool(tool), kind) << tool;
}

}  // namespace
}  // namespace tarn::bots::bot_activity
