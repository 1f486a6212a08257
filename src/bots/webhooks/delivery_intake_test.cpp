// The intake behind the real receiver: GitHub-shaped deliveries and signed
// custom webhooks become one receipt each and one job per matching rule;
// duplicates, ignored events, tests, paused and vanished connections write
// nothing; old receipts are pruned, never inside the replay window.

#include "bots/webhooks/delivery_intake.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bots/connections/connection_store.hpp"
#include "bots/model/payload_filter_records.hpp"
#include "bots/webhooks/recent_receipts.hpp"
#include "bots/webhooks/webhooks_test_support.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"

namespace tarn::bots::bot_triggers {
namespace {

namespace json = tarn_core::json;
namespace act = bot_connections::connection_action;
using test_support::fixture;
using test_support::Hook;

class DeliveryIntake : public test_support::WebhookProfile {
 protected:
  std::int64_t jobs_of(const std::string& rule_id) {
    // The fallback of -1 keeps a missing count from passing as "no jobs".
    return db().query_one<std::int64_t>("SELECT count(*) FROM jobs WHERE rule=?1", rule_id)->value_or(-1);
  }
  json::Value event_of(const std::string& rule_id) {
    // Takes the oldest job of the rule, with rowid settling jobs of the same time. The result is
    // doubly optional: the outer level is the query, the inner one a NULL column.
    auto text = db().query_one<std::string>("SELECT event FROM jobs WHERE rule=?1 ORDER BY at,rowid LIMIT 1", rule_id);
    EXPECT_TRUE(text && *text);
    return json::parse(text && *text ? **text : "null").value_or(json::Value());
  }
};

// The event must be an object, since as_object is dereferenced unchecked. A missing key gives
// null, which the webhookContext checks rely on.
const json::Value* at(const json::Value& event, std::string_view key) { return event.as_object()->find(key); }

// Sends a series of GitHub deliveries through one hook with five rules on it, checking status,
// receipt total and wake flag after each, then the jobs, the stored events and the listener calls
// that the whole series left behind.
TEST_F(DeliveryIntake, GitHubEventsQueueOneJobPerMatchingRuleAndCountOnce) {
  catalogue.grant(ana, 42, "Octo/Tarn");
  const Hook hook = connect(ConnectionKind::GithubEvents, "ana", ana, "7:42");
  ASSERT_FALSE(hook.timestamped);
  const std::string opened = rule(hook.id, {TriggerEventKind::PullOpened});
  const std::string ready_only = rule(hook.id, {TriggerEventKind::PullUpdated}, [](TriggerConfig& c) {
    c.ignoreDrafts = true;
  });
  const std::string updated = rule(hook.id, {TriggerEventKind::PullUpdated});
  const std::string failed = rule(hook.id, {TriggerEventKind::WorkflowFailed}, [](TriggerConfig& c) {
    c.targetBranch = "main";
  });
  const std::string labelled = rule(hook.id, {TriggerEventKind::PullOpened}, [](TriggerConfig& c) {
    c.label = "needs review";
  });
  {
    // Connecting and adding rules may already have told the listener, so the list is emptied to
    // count deliveries alone.
    std::lock_guard hold(told_lock);
    told.clear();
  }
  std::string rerun = fixture("workflow_run_failed.json");
  // The run id stays and only the attempt goes from 1 to 2, which must count as a new event. The
  // length 16 is that of the text searched for.
  rerun.replace(rerun.find("\"run_attempt\": 1"), 16, "\"run_attempt\": 2");
  std::string same_attempt = fixture("workflow_run_failed.json");
  // Changes the bytes but neither the run nor its attempt, so a digest over the whole body would
  // wrongly count it as fresh.
  same_attempt.replace(same_attempt.find("\"name\": \"Build\""), 15, "\"name\": \"Build again\"");
  std::string shouting = fixture("pull_request_opened.json");
  shouting.replace(shouting.find("\"number\": 12"), 12, "\"number\": 14");
  std::string bad_sha = fixture("pull_request_opened.json");
  // 'g' is the first letter past the hex digits and the length stays 40, so only the check of the
  // characters can refuse it.
  bad_sha.replace(bad_sha.find("1111111111111111111111111111111111111111"), 40, std::string(40, 'g'));
  struct Case {
    std::string name;
    std::string event;
    std::string body;
    long status;
    std::int64_t receipts;  // afterwards
  };
  // The order matters: each row gives the receipt total after it, and "opened again" is a
  // duplicate only because "opened" ran before. A 200 stands for duplicates and ignored events
  // alike, and neither raises the total.
  const std::vector<Case> cases = {
      {"ping", "ping", fixture("ping.json"), 200, 0},
      {"opened", "pull_request", fixture("pull_request_opened.json"), 202, 1},
      {"opened again", "pull_request", fixture("pull_request_opened.json"), 200, 1},
      {"closed", "pull_request", fixture("pull_request_closed.json"), 200, 1},
      {"missing number", "pull_request", fixture("pull_request_missing_number.json"), 400, 1},
      {"not hexadecimal head", "pull_request", bad_sha, 400, 1},
      {"another repository", "pull_request", fixture("pull_request_other_repository.json"), 200, 1},
      {"no event header", "", fixture("pull_request_opened.json"), 200, 1},
      {"no draft flag", "pull_request", fixture("pull_request_without_draft.json"), 202, 2},
      {"failed run", "workflow_run", fixture("workflow_run_failed.json"), 202, 3},
      {"same attempt, other bytes", "workflow_run", same_attempt, 200, 3},
      {"re-run", "workflow_run", rerun, 202, 4},
      {"not JSON", "pull_request", "{", 400, 4},
      {"not an object", "pull_request", "[1]", 400, 4},
  };
  for (const Case& c : cases) {
    {
      // Cleared before each case, since a flag left set by the previous one would hide a missing
      // or an unwanted wake.
      std::lock_guard hold(triggers->wake_mutex);
      triggers->wake = false;
    }
    // An empty event name selects the plain deliver, so the request carries no GitHub event
    // header.
    const auto answer = c.event.empty() ? deliver(hook, c.body) : github(hook, c.event, c.body);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(count("SELECT count(*) FROM direct_receipts"), c.receipts) << c.name;
    std::lock_guard hold(triggers->wake_mutex);
    EXPECT_EQ(triggers->wake, c.status == 202) << c.name << ": only a fresh receipt wakes the runner";
  }
  EXPECT_EQ(jobs_of(opened), 1);
  EXPECT_EQ(jobs_of(labelled), 1) << "labels match ignoring ASCII case";
  EXPECT_EQ(jobs_of(ready_only), 0) << "a pull request without a draft flag counts as a draft";
  // The one job comes from "no draft flag", the same delivery that ready_only turned down because
  // it ignores drafts.
  EXPECT_EQ(jobs_of(updated), 1);
  // One job for "failed run" and one for "re-run"; the same attempt with other bytes was a
  // duplicate and queued nothing.
  EXPECT_EQ(jobs_of(failed), 2);

  const json::Value pull = event_of(opened);
  EXPECT_EQ(json::write(*at(pull, "event")), R"("github.pull_request.opened")");
  EXPECT_EQ(json::write(*at(pull, "repository")), R"("Octo/Tarn")") << "the payload's letter case";
  EXPECT_EQ(json::write(*at(pull, "repositoryId")), "42");
  EXPECT_EQ(json::write(*at(pull, "branch")), R"("main")");
  EXPECT_EQ(json::write(*at(pull, "pullRequest")), "12");
  EXPECT_EQ(json::write(*at(pull, "headSha")), R"("1111111111111111111111111111111111111111")");
  EXPECT_EQ(json::write(*at(pull, "draft")), "false");
  EXPECT_EQ(json::write(*at(pull, "fork")), "true") << "the head repository has another id";
  EXPECT_EQ(json::write(*at(pull, "labels")), R"(["bug","Needs Review"])");
  EXPECT_EQ(json::write(*at(pull, "runId")), "null");
  EXPECT_EQ(at(pull, "webhookContext"), nullptr);
  // The lowest receipt id belongs to "opened", the first case that stored anything. The job's
  // event carries that id.
  const auto first_receipt = db().query_one<std::int64_t>("SELECT min(id) FROM direct_receipts");
  EXPECT_EQ(json::write(*at(pull, "id")), std::to_string(first_receipt->value_or(0)));
  // The sequence is the receipt id negated: receipt 7 gives the sequence -7.
  EXPECT_EQ(db().query_one<std::int64_t>("SELECT sequence FROM jobs WHERE rule=?1", opened)->value_or(0),
            -first_receipt->value_or(0));

  const json::Value run = event_of(failed);
  EXPECT_EQ(json::write(*at(run, "runId")), "30433642");
  EXPECT_EQ(json::write(*at(run, "pullRequest")), "12");
  EXPECT_EQ(json::write(*at(run, "fork")), "false");
  EXPECT_EQ(json::write(*at(run, "headSha")), R"("3333333333333333333333333333333333333333")");

  auto recent = recent_receipts(*triggers, hook.id);
  ASSERT_TRUE(recent) << recent.error().message;
  // Four cases were answered with 202: opened, no draft flag, failed run and re-run. Index 0 is
  // therefore the re-run and index 3 the opened pull request, which has no run id.
  ASSERT_EQ(recent->size(), 4u);
  EXPECT_EQ((*recent)[0].runId, "30433642") << "newest first";
  EXPECT_EQ((*recent)[3].runId, std::nullopt);
  EXPECT_GT((*recent)[0].id, (*recent)[3].id);

  std::lock_guard hold(told_lock);
  // Several rules of ana matched some of these deliveries, yet the bot is told once per receipt,
  // not once per job.
  EXPECT_EQ(told, std::vector<std::string>(4, "ana")) << "each fresh receipt tells its bot once";
  EXPECT_FALSE(told_under_lock) << "the listener runs after the connections lock is released";
}

// Links bea to ana's hook, so that one delivery serves two bots. Each bot's rules must name its
// own connection id, and the payload's repository id must equal the granted one; the name alone is
// not enough.
TEST_F(DeliveryIntake, ABotReusingTheReceiverGetsJobsOnlyForItsRepositoryId) {
  const std::string bea = catalogue.make_bot("bea");
  catalogue.grant(ana, 42, "Octo/Tarn");
  catalogue.grant(bea, 42, "Octo/Tarn");
  const Hook hook = connect(ConnectionKind::GithubEvents, "ana", ana, "7:42");
  auto linked = act(act::AttachGitHubEvents{.sourceId = hook.id, .repositoryId = "7:42"}, "bea", bea);
  ASSERT_TRUE(linked) << linked.error().message;
  const std::string link = linked->connections.back().id;
  ASSERT_NE(link, hook.id);
  const std::string own = rule(hook.id, {TriggerEventKind::PullOpened});
  const std::string reused = rule(link, {TriggerEventKind::PullOpened}, {}, "bea");
  const std::string misnamed = rule(link, {TriggerEventKind::PullOpened}, {}, "bea");
  // Rewrites the stored rule directly in the database so that it names ana's source id instead of
  // bea's link.
  ASSERT_TRUE(db().execute("UPDATE rules SET config=replace(config,?1,?2) WHERE id=?3", link, hook.id, misnamed));
  {
    std::lock_guard hold(told_lock);
    told.clear();
  }
  EXPECT_EQ(github(hook, "pull_request", fixture("pull_request_opened.json")).status, 202);
  EXPECT_EQ(jobs_of(own), 1);
  EXPECT_EQ(jobs_of(reused), 1);
  EXPECT_EQ(jobs_of(misnamed), 0) << "a reusing bot's rules name its own link";
  {
    std::lock_guard hold(told_lock);
    // One receipt tells both bots, in the order in which their connections stand in the file.
    EXPECT_EQ(told, (std::vector<std::string>{"ana", "bea"}));
  }

  std::string recreated = fixture("pull_request_opened.json");
  // The long search text picks the one repository object that has "private" after its name. Only
  // its first ten characters are replaced, so the id becomes 99 while the name stays Octo/Tarn.
  recreated.replace(recreated.find("\"id\": 42, \"full_name\": \"Octo/Tarn\", \"private\""), 10, "\"id\": 99,");
  EXPECT_EQ(github(hook, "pull_request", recreated).status, 202) << "the receipt is kept";
  EXPECT_EQ(jobs_of(own), 1) << "another repository id under the same name";
  EXPECT_EQ(jobs_of(reused), 1);
  // Keeps the hook's secret and changes only the id, so the 404 comes from the lookup and not from
  // a wrong signature.
  Hook to_link = hook;
  to_link.id = link;
  EXPECT_EQ(github(to_link, "pull_request", fixture("pull_request_opened.json")).status, 404)
      << "a link has no receiver entry of its own";
}

// Covers how a version 2 custom webhook is recognised as a repeat: by its event_id if the body has
// one, otherwise by the timestamp together with the body.
TEST_F(DeliveryIntake, SignedCustomWebhooksCountOnceByEventIdOrBySignedBytes) {
  const Hook hook = connect();
  ASSERT_TRUE(hook.timestamped);
  const std::string any = rule(hook.id, {TriggerEventKind::WebhookReceived});
  const std::string picked = rule(hook.id, {TriggerEventKind::WebhookReceived}, [](TriggerConfig& c) {
    // The filter needs a service in the body. The second context path exists in none of the
    // bodies, to show that a missing value is left out of the event.
    c.webhookPayload = trigger_webhook_payload::WebhookPayloadConfig{
        .filters = {{.path = "/service", .op = trigger_webhook_payload::WebhookFilterOp::Exists, .value = {}}},
        .context_paths = {"/service", "/missing"}};
  });
  // Both timestamps lie well inside the 300 second window, so the two differ for the duplicate
  // check but never for the signature check.
  const std::string early = test_support::now_text(-5);
  const std::string later = test_support::now_text();
  struct Case {
    std::string name;
    std::string body;
    std::string stamp;
    long status;
  };
  // Rows build on earlier ones. A known event id makes a duplicate even with another body and
  // timestamp, while without an id the same bytes count again under a new timestamp. An event_id
  // that is present but malformed is refused and not treated as absent; 128 characters pass and
  // 129 do not.
  const std::vector<Case> cases = {
      {"event id", R"({"event_id":"deploy:1.a_b-c","service":"api"})", early, 202},
      {"same event id, new timestamp", R"({"event_id":"deploy:1.a_b-c","service":"other"})", later, 200},
      {"no event id", R"({"n":1})", early, 202},
      {"same bytes, same timestamp", R"({"n":1})", early, 200},
      {"same bytes, new timestamp", R"({"n":1})", later, 202},
      {"null event id", R"({"event_id":null})", later, 400},
      {"number event id", R"({"event_id":5})", later, 400},
      {"empty event id", R"({"event_id":""})", later, 400},
      {"spaced event id", R"({"event_id":"a b"})", later, 400},
      {"long event id", R"({"event_id":")" + std::string(129, 'e') + "\"}", later, 400},
      {"longest event id", R"({"event_id":")" + std::string(128, 'e') + "\"}", later, 202},
      {"not an object", "[]", later, 400},
  };
  for (const Case& c : cases) EXPECT_EQ(deliver(hook, c.body, {}, c.stamp).status, c.status) << c.name;
  // The four 202 rows: "event id", "no event id", "same bytes, new timestamp" and "longest event
  // id".
  EXPECT_EQ(count("SELECT count(*) FROM direct_receipts"), 4);
  EXPECT_EQ(jobs_of(any), 4);
  // The second row has a service too, but it is a duplicate of the first and never reaches the
  // rules.
  EXPECT_EQ(jobs_of(picked), 1) << "only the body with a service passes the filter";
  const json::Value event = event_of(picked);
  EXPECT_EQ(json::write(*at(event, "webhookContext")), R"({"/service":"api"})");
  EXPECT_EQ(json::write(*at(event, "event")), R"("webhook.received")");
  EXPECT_EQ(json::write(*at(event, "repository")), "null");
  EXPECT_EQ(at(event_of(any), "webhookContext"), nullptr);

  // A test delivery and a paused connection write nothing.
  EXPECT_EQ(deliver(hook, R"({"event_id":"t1"})", {{"X-Tarn-Test", "1"}}).status, 204);
  // The body is checked before the test flag, so a test delivery that is not an object is still
  // refused.
  EXPECT_EQ(deliver(hook, "[1]", {{"X-Tarn-Test", "1"}}).status, 400);
  ASSERT_TRUE(act(act::SetEnabled{.id = hook.id, .enabled = false}, "ana", ana));
  EXPECT_EQ(deliver(hook, R"({"event_id":"t2"})").status, 204);
  EXPECT_EQ(count("SELECT count(*) FROM direct_receipts"), 4);
}

TEST_F(DeliveryIntake, ASourceThatSignsTheBodyAloneIgnoresEventIds) {
  Hook hook = connect();
  {
    // The lock is held from the read to the save and must be released before the first deliver,
    // because the intake takes the same lock.
    std::lock_guard hold(store->file_lock());
    auto all = bot_connections::read_connections_file(*store);
    ASSERT_TRUE(all);
    all->front().view.signingVersion = 1;
    ASSERT_TRUE(bot_connections::save_connections_file(*store, *all));
  }
  // Makes the test's sender sign the body alone, to match the version just written to the file.
  hook.timestamped = false;
  rule(hook.id, {TriggerEventKind::WebhookReceived});
  EXPECT_EQ(deliver(hook, R"({"event_id":"same","n":1})").status, 202);
  // The same event id with n changed from 1 to 2 is fresh, since only the bytes count here.
  // Repeating exactly those bytes on the next line gives the duplicate.
  EXPECT_EQ(deliver(hook, R"({"event_id":"same","n":2})").status, 202);
  EXPECT_EQ(deliver(hook, R"({"event_id":"same","n":2})").status, 200);
  EXPECT_EQ(deliver(hook, R"({"event_id":5})").status, 202) << "not read at all";
}

// The stored connection keeps the incarnation of the bot that made it. Once that bot is gone the
// hook answers 404, and a new bot of the same name has another incarnation, so it stays 404.
TEST_F(DeliveryIntake, ABotDeletedAndMadeAgainNoLongerOwnsItsOldHook) {
  const Hook hook = connect();
  rule(hook.id, {TriggerEventKind::WebhookReceived});
  EXPECT_EQ(deliver(hook, R"({"event_id":"a"})").status, 202);
  std::filesystem::remove_all(home / "bots" / "ana");
  EXPECT_EQ(deliver(hook, R"({"event_id":"b"})").status, 404);
  catalogue.make_bot("ana");
  EXPECT_EQ(deliver(hook, R"({"event_id":"c"})").status, 404);
  EXPECT_EQ(count("SELECT count(*) FROM direct_receipts"), 1);
}

// Pruning has two conditions, and each is shown on its own: more than 1000 receipts alone removes
// nothing while they are young, and only once they are old does the next delivery cut the total
// back to 1000.
TEST_F(DeliveryIntake, OldReceiptsArePrunedButNeverInsideTheReplayWindow) {
  const Hook hook = connect();
  const std::string body = R"({"kind":"first"})";
  const std::string stamp = test_support::now_text();
  ASSERT_EQ(deliver(hook, body, {}, stamp).status, 202);
  // Adds n filler receipts to the hook in one transaction. The time is spliced in as an SQL
  // expression, so the database computes it, while the digests filler0, filler1 and so on can be
  // counted later.
  auto fill = [&](int n, const std::string& at_sql) {
    auto writer = db();
    ASSERT_TRUE(writer.execute("BEGIN"));
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(writer.execute("INSERT INTO direct_receipts(source,digest,at) VALUES(?1,?2," + at_sql + ")",
                                 hook.id, "filler" + std::to_string(i)));
    }
    ASSERT_TRUE(writer.execute("COMMIT"));
  };
  // 1000 receipts, all young: the 1001st prunes nothing, and a resend of the first is still a duplicate.
  fill(999, "CAST(strftime('%s','now') AS INTEGER)");
  // 1 delivered, 999 fillers and this one make 1001 receipts.
  ASSERT_EQ(deliver(hook, R"({"kind":"second"})").status, 202);
  EXPECT_EQ(count("SELECT count(*) FROM direct_receipts"), 1001);
  EXPECT_EQ(deliver(hook, body, {}, stamp).status, 200) << "the signature is still valid, so the receipt must be kept";

  // The same receipts aged past the window: the next one keeps exactly the newest 1000.
  ASSERT_TRUE(db().execute("UPDATE direct_receipts SET at = at - 3600"));
  // The lowest id before pruning is that of the very first delivery, and filler0 comes next.
  const auto oldest = db().query_one<std::int64_t>("SELECT min(id) FROM direct_receipts")->value_or(0);
  ASSERT_EQ(deliver(hook, R"({"kind":"third"})").status, 202);
  EXPECT_EQ(count("SELECT count(*) FROM direct_receipts"), 1000);
  // With the third delivery there are 1002 receipts, so the two lowest ids go: the first delivery
  // and filler0. What stays is 998 fillers plus the second and third deliveries.
  EXPECT_EQ(db().query_one<std::int64_t>("SELECT min(id) FROM direct_receipts")->value_or(0), oldest + 2);
  EXPECT_EQ(count("SELECT count(*) FROM direct_receipts WHERE digest LIKE 'filler%'"), 998);
}

}  // namespace
}  // namespace tarn::bots::bot_triggers
