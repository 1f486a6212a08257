// The job queue on a real trigger database: claiming in queue order past
// unreadable jobs, finishing with the history bound, recovery, the wake
// signal, the active check and the publication records.

#include "bots/triggers/job_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "bots/triggers/publications.hpp"
#include "bots/triggers/trigger_jobs_test_support.hpp"

namespace tarn::bots::bot_triggers {
namespace {

namespace fs = std::filesystem;
using job_fixture::TriggerProfile;

// Claims one job and records a test failure when the call fails or the queue is empty. It then
// returns a blank ClaimedJob rather than dereferencing an empty optional, so the caller's
// comparisons still run and report.
ClaimedJob claim(TriggerProfile& profile, const std::optional<std::string>& filter = std::nullopt) {
  auto claimed = claim_job(*profile.state, filter);
  EXPECT_TRUE(claimed && *claimed) << (claimed ? "no job" : claimed.error().message);
  return claimed && *claimed ? **claimed : ClaimedJob{};
}

TEST(JobQueue, ClaimsTheOldestQueuedJobThenTheNextInInsertionOrder) {
  TriggerProfile profile;
  // The queue times are 20, 10 and 20 in insertion order. Claiming by insertion alone would return
  // `later` first, and claiming by time alone would leave the order of `later` and `tie` open.
  const std::string later = profile.queue(20);
  const std::string first = profile.queue(10);
  const std::string tie = profile.queue(20);

  ClaimedJob job = claim(profile);
  EXPECT_EQ(job.id, first);
  EXPECT_EQ(job.bot, "ana");
  EXPECT_EQ(job.owner, profile.owner);
  EXPECT_EQ(job.rule, profile.rule);
  EXPECT_EQ(job.revision, profile.revision());
  EXPECT_EQ(job.source_id, "s1");
  EXPECT_EQ(job.config.name, "Deploy reports");
  EXPECT_EQ(job.event.event, TriggerEventKind::WebhookReceived);
  EXPECT_EQ(profile.status(first), "running");

  EXPECT_EQ(claim(profile).id, later) << "same time: the one inserted first";
  EXPECT_EQ(claim(profile).id, tie);
  // An empty queue is a success that holds an empty optional, so the outer result and the inner
  // one are checked separately.
  auto none = claim_job(*profile.state, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(JobQueue, AJobThatNoLongerReadsIsFailedAndTheNextOneIsClaimed) {
  TriggerProfile profile;
  // The unreadable event sits at time 1, ahead of the good job at time 2, so a single claim has to
  // get past it to reach `good`.
  const std::string poison = profile.queue(1, "{not json");
  const std::string good = profile.queue(2);

  EXPECT_EQ(claim(profile).id, good);
  EXPECT_EQ(profile.status(poison), "failed");
  EXPECT_EQ(profile.detail(poison), std::string(kUnreadableEvent));

  // This time the event reads and the rule's stored config does not. It is the last queued job, so
  // the same call fails it with the rule's message and answers that there is no job.
  const std::string behind = profile.queue(3);
  (void)profile.db().execute("UPDATE rules SET config='{}' WHERE id=?1", profile.rule);
  auto none = claim_job(*profile.state, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(profile.detail(behind), std::string(kUnreadableRule));
}

TEST(JobQueue, TheRuleFilterIsDataNotStatementText) {
  TriggerProfile profile;
  const std::string job = profile.queue(1);
  // The second filter is a valid JSON array with one string that contains a quote and an OR
  // clause. Bound as data it is just an id that matches no rule. The empty array also matches
  // none, unlike an absent filter, which admits every rule.
  for (const std::string filter : {R"(["other"])", R"(["x\") OR 1=1 --"])", "[]"}) {
    auto none = claim_job(*profile.state, filter);
    ASSERT_TRUE(none) << filter;
    EXPECT_FALSE(*none) << filter;
  }
  // The job can still be claimed here, which shows that the three misses left it queued.
  EXPECT_EQ(claim(profile, "[\"" + profile.rule + "\"]").id, job);
}

TEST(JobQueue, FinishingKeepsTheNewest200FinishedRunsOfTheBot) {
  TriggerProfile profile;
  auto db = profile.db();
  // The rows go straight into the finished state at times 1 to 200, so the history is exactly full
  // and `old1` is its oldest entry.
  for (std::uint32_t at = 1; at <= 200; ++at) {
    (void)db.execute("INSERT INTO jobs(id,rule,bot,owner,revision,sequence,event,at,status) "
                     "VALUES(?1,?2,'ana',?3,'r',?4,'{}',?5,'succeeded')",
                     "old" + std::to_string(at), profile.rule, profile.owner, static_cast<std::int64_t>(1000 + at), at);
  }
  const std::string waiting = profile.queue(0);
  const std::string running = profile.queue(500);
  (void)db.execute("UPDATE jobs SET status='running' WHERE id=?1", running);
  // The claim serves to get a ClaimedJob with its fields filled in. The job at 500 was set to
  // running by hand, so the claim passes over it; afterwards the claimed job goes back to queued
  // and the handle is pointed at the running one.
  ClaimedJob job = claim(profile);  // the one queued at 0
  ASSERT_EQ(job.id, waiting);
  (void)db.execute("UPDATE jobs SET status='queued' WHERE id=?1", waiting);
  job.id = running;

  ASSERT_TRUE(finish_job(*profile.state, job, TriggerStatus::Succeeded, std::nullopt));
  EXPECT_EQ(profile.status(running), "succeeded");
  EXPECT_EQ(profile.detail(running), std::nullopt);
  // Finishing the job at 500 makes 201 finished runs. The one at time 1 is dropped and the one at
  // time 2 becomes the oldest kept.
  EXPECT_EQ(profile.status("old1"), "gone") << "the 201st finished run";
  EXPECT_EQ(profile.status("old2"), "succeeded");
  // This job's time, 0, is older than every finished run, so it would be the first to go if
  // pruning counted unfinished jobs.
  EXPECT_EQ(profile.status(waiting), "queued");
  EXPECT_EQ(db.query_one<std::int64_t>("SELECT count(*) FROM jobs WHERE status NOT IN ('queued','running')")->value(),
            200);
}

TEST(JobQueue, RecoveryInterruptsRunningJobsAndALateFinishLeavesThem) {
  TriggerProfile profile;
  profile.queue(1);
  ClaimedJob job = claim(profile);
  // `job` is still held after recovery, as it would be by a turn that outlived the restart of its
  // runner.
  ASSERT_TRUE(recover_runs(*profile.state));
  EXPECT_EQ(profile.status(job.id), "interrupted");
  EXPECT_EQ(profile.detail(job.id), std::string(kRunnerRestarted));

  // A finish that comes too late succeeds without changing the row, so callers get no error for a
  // job that recovery has already closed.
  ASSERT_TRUE(finish_job(*profile.state, job, TriggerStatus::Failed, std::string("late")));
  EXPECT_EQ(profile.status(job.id), "interrupted");
  ASSERT_TRUE(record_conversation(*profile.state, job, "bot:ana:auto-x"));
  EXPECT_EQ(profile.conversation(job.id), std::nullopt) << "only a running job takes its conversation";
}

TEST(JobQueue, AWakeGivenBeforeTheWaitIsNotLost) {
  TriggerProfile profile;
  // The wake comes before anybody waits, so it must be kept as state; a bare notification would be
  // lost and the wait would last its full two minutes. The one-minute bound tells a woken wait
  // from one that timed out.
  wake_runner(*profile.state);
  const auto started = std::chrono::steady_clock::now();
  wait_for_work(*profile.state, std::chrono::minutes(2));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1));
  EXPECT_FALSE(profile.state->wake) << "the wait clears the signal";

  // The thread may set the signal before or after the wait begins, and either order must end the
  // wait. `started` is not reset, so the minute covers both waits together.
  std::thread waker([&] { wake_runner(*profile.state); });
  wait_for_work(*profile.state, std::chrono::minutes(2));
  waker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1));
}

TEST(JobQueue, AJobStaysActiveOnlyWhileBotOwnerRuleAndSourceAreUnchanged) {
  // `change` is both the label of a failure and the expectation: the case named "nothing" is the
  // one whose job must stay active.
  struct Case {
    const char* change;
    std::function<void(TriggerProfile&)> apply;
  };
  const Case cases[] = {
      {"nothing", [](TriggerProfile&) {}},
      {"source paused", [](TriggerProfile& p) { p.sources[0].active = false; }},
      {"source gone", [](TriggerProfile& p) { p.sources.clear(); }},
      {"rule paused",
       [](TriggerProfile& p) { (void)apply_trigger_request(*p.state, "ana", trigger_request::Enable{p.rule, false}); }},
      {"rule revised", [](TriggerProfile& p) { (void)p.db().execute("UPDATE rules SET revision='new'"); }},
      {"owner key replaced",
       [](TriggerProfile& p) { ::test_support::write_file(p.root / "ana" / ".connections-owner", std::string(32, 'b')); }},
      {"bot removed", [](TriggerProfile& p) { fs::remove_all(p.root / "ana"); }},
  };
  for (const Case& c : cases) {
    // A fresh profile for each case keeps one change from hiding the effect of the next.
    TriggerProfile profile;
    profile.queue(1);
    ClaimedJob job = claim(profile);
    // The change is applied after the claim, so `job` carries the values of claim time and the
    // check has to compare them with the current state.
    c.apply(profile);
    EXPECT_EQ(job_is_active(*profile.state, job), std::string_view(c.change) == "nothing") << c.change;
  }
}

TEST(JobQueue, OneBotPublishesOneReviewPerHeadCommit) {
  TriggerProfile profile(job_fixture::pull_rule(), ConnectionKind::GithubEvents);
  profile.queue(1, std::nullopt, job_fixture::pull_event());
  profile.queue(2, std::nullopt, job_fixture::pull_event());
  // Two separate jobs of one bot are needed, because the publication must be unique across jobs
  // and not just within one.
  ClaimedJob first = claim(profile);
  ClaimedJob second = claim(profile);
  const std::string head(40, 'a');

  EXPECT_EQ(record_publication(*profile.state, first, 4242, 5, head), true);
  EXPECT_EQ(record_publication(*profile.state, second, 4242, 5, head), false) << "another job, same head";
  EXPECT_EQ(record_publication(*profile.state, second, 4242, 5, std::string(40, 'b')), true) << "a new push";

  // `second` did not write the row for this head, so its delete succeeds and removes nothing, and
  // the insert after it still finds the row of `first`.
  ASSERT_TRUE(delete_publication(*profile.state, second, 4242, 5, head));
  EXPECT_EQ(record_publication(*profile.state, second, 4242, 5, head), false) << "only its own row is deleted";
  ASSERT_TRUE(delete_publication(*profile.state, first, 4242, 5, head));
  EXPECT_EQ(record_publication(*profile.state, second, 4242, 5, head), true);

  // Pull request 6 has no publication yet, so the paused source alone explains the refusal. It
  // comes back as an error, not as the `false` that a duplicate gives.
  profile.sources[0].active = false;
  auto inactive = record_publication(*profile.state, first, 4242, 6, head);
  ASSERT_FALSE(inactive);
  EXPECT_EQ(inactive.error().message, kNoLongerAvailable);
}

}  // namespace
}  // namespace tarn::bots::bot_triggers
