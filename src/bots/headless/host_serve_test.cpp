// The headless host's scan pass over a real trigger database and connections
// file: which queued jobs it claims, and the outcome each claimed job ends with.

#include "bots/headless/host_serve.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <iterator>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bots/chat/chat_test_support.hpp"
#include "bots/connections/connection_actions.hpp"
#include "bots/connections/connection_store.hpp"
#include "bots/headless/bot_host.hpp"
#include "bots/headless/host_admission.hpp"
#include "bots/headless/host_job.hpp"
#include "bots/headless/host_trigger_state.hpp"
#include "bots/model/chat_message.hpp"
#include "bots/store/bot_conversation.hpp"
#include "bots/triggers/trigger_store.hpp"
#include "core/json_record.hpp"
#include "core/sqlite.hpp"
#include "support/loopback_ports.hpp"
#include "support/must.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots::trigger_headless {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;

// Both ids are 32 hexadecimal digits, a form `parse_canonical_id` must accept, since the tests
// dereference its result unchecked. The instance goes into the enrollment file as well as into
// `host_`, and a pass fails when the two differ.
constexpr std::string_view kInstance = "5f0c1e2d3b4a49688796a5b4c3d2e1f0";
constexpr std::string_view kOwner = "0a1b2c3d4e5f40718293a4b5c6d7e8f9";

// The mode is replaced and not merged, so whatever the umask left for group or others is gone and
// the file ends as 0600.
void write_private(const fs::path& path, const std::string& text) {
  test_support::write_file(path, text);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

class HostScan : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = test_support::make_temp_dir("host-scan");
    fs::permissions(profile_, fs::perms::owner_all);
    const fs::path bot = profile_ / "bots" / "ops";
    fs::create_directories(bot);
    write_private(bot / "bot.json", R"({"name":"Ops","provider":"claude"})");
    write_private(bot / "INSTRUCTIONS.md", "Report briefly.");
    write_private(bot / ".connections-owner", std::string(kOwner));
    // The same owner as in `.connections-owner` above; a test that wants a mismatch enrolls again
    // with another one.
    enroll(kOwner);

    engine_ = std::make_shared<testing_support::StreamingEngine>();
    host_.profile = profile_;
    host_.bots = profile_ / "bots";
    host_.chat = std::make_shared<BotChat>(host_.bots, engine_, std::make_shared<testing_support::PlainPrompt>());
    host_.instance = kInstance;
    host_.instance_id = *parse_canonical_id(kInstance);
    // The files above belong to the effective user of this process, and opening the state compares
    // each file's owner with this uid.
    host_.uid = ::geteuid();
    // Creates the database file inside `bots`, so that directory has to exist by now. Opening the
    // state fails if a file it checks is not private.
    auto state = open_host_trigger_state(host_);
    ASSERT_TRUE(state) << bot_host_error_text(state.error());
    state_ = *state;

    // The last argument is the receiver's port. Nothing listens on it here, because the scan tests
    // put their jobs into the queue themselves.
    auto made = bot_connections::create_connection(*state_->connections, "ops", kOwner, ConnectionKind::Generic, "",
                                                   std::nullopt, "", 47180);
    ASSERT_TRUE(made) << made.error().message;
    source_ = made->id;
    auto all = bot_connections::read_connections_file(*state_->connections);
    ASSERT_TRUE(all);
    // Sets both flags in the stored record in place of the Test and SetEnabled actions that the
    // webhook set-up goes through. The profile is new, so the front entry is the connection just
    // made.
    all->front().view.tested = all->front().view.enabled = true;
    ASSERT_TRUE(bot_connections::save_connections_file(*state_->connections, *all));
  }

  // Replaces the whole enrollment and keeps the instance. It may be called again in the middle of
  // a test, because a pass reads the file afresh: `enroll("1a1b...")` leaves `ops` enrolled under
  // an owner that the queued rows do not carry.
  void enroll(std::string_view owner) {
    write_private(profile_ / "headless-profile.json", std::string(R"({"version":1,"instance":")") +
                                                          std::string(kInstance) + R"(","bots":{"ops":")" +
                                                          std::string(owner) + R"("}})");
  }

  // The baseline that the host admits. Tests copy it and change a single field, so a refusal can
  // be put down to that field.
  TriggerConfig report_rule() const {
    return TriggerConfig{.name = "Deploys",
                         .sourceId = source_,
                         .events = {TriggerEventKind::WebhookReceived},
                         .instructions = "Summarise the deployment."};
  }

  // One enabled rule with one queued job; answers the job id.
  std::string queue(const TriggerConfig& config, TriggerEventKind kind, std::string job = bot_triggers::new_trigger_id()) {
    // Plain SQL skips the checks of a normal save, which lets a test store rules the host refuses
    // and job ids that are no ids. `kind` is the event of the job alone and need not be among the
    // rule's events. Rule and job share owner and revision `r1`, so neither differs between them.
    auto db = bot_triggers::open_trigger_db(*state_->triggers);
    test_support::must(db, "the trigger database did not open");
    const std::string rule = bot_triggers::new_trigger_id();
    EXPECT_TRUE(db->execute("INSERT INTO rules(id,bot,owner,config,revision,enabled) VALUES(?1,'ops',?2,?3,'r1',1)",
                            rule, std::string(kOwner), json::to_json(config)));
    TriggerEvent event{.id = 7, .at = 1700000000, .event = kind};
    EXPECT_TRUE(db->execute(
        "INSERT INTO jobs(id,rule,bot,owner,revision,sequence,event,at,status) "
        "VALUES(?1,?2,'ops',?3,'r1',1,?4,1700000000,'queued')",
        job, rule, std::string(kOwner), json::to_json(event)));
    return job;
  }

  // `detail` and `conversation` are NULL in the database when there is nothing to tell, for
  // instance the detail of a job that succeeded; they arrive here as nullopt.
  struct Row {
    std::string status;
    std::optional<std::string> detail;
    std::optional<std::string> conversation;
  };
  // Opens its own database handle on every call, so a test can poll a row while a pass on another
  // thread is working on the same job.
  Row row(const std::string& job) {
    auto db = bot_triggers::open_trigger_db(*state_->triggers);
    test_support::must(db, "the trigger database did not open");
    auto statement = db->prepare("SELECT status,detail,conversation FROM jobs WHERE id=?1");
    EXPECT_TRUE(statement && statement->bind_all(job));
    auto stepped = statement->step();
    EXPECT_TRUE(stepped && *stepped);
    return Row{statement->column<std::string>(0).value_or(""), statement->column<std::optional<std::string>>(1).value_or(std::nullopt),
               statement->column<std::optional<std::string>>(2).value_or(std::nullopt)};
  }

  // One scan pass, which handles one job; the row `job` ends with.
  Row handled(const std::string& job) {
    // A pass claims one job of its own choosing, so `job` should be the only claimable one when
    // this is called. The row is read even if the expectation fails, which lets the caller's
    // checks report what was stored.
    auto pass = host_scan_pass(host_, *state_);
    EXPECT_TRUE(pass && *pass) << (pass ? "no job was handled" : bot_host_error_text(pass.error()));
    return row(job);
  }

  fs::path profile_;
  // Shared with `host_.chat`, so a test can steer the turn and read the prompts from outside.
  std::shared_ptr<testing_support::StreamingEngine> engine_;
  BotHost host_;
  std::shared_ptr<trigger_webhook_receiver::WebhookState> state_;
  std::string source_;
};

// Follows one job from the queue to its report, then calls `run_host_job` directly to show how the
// conversation depends on the job and the owner.
TEST_F(HostScan, AReportTurnSucceedsInTheJobsOwnConversation) {
  const std::string job = queue(report_rule(), TriggerEventKind::WebhookReceived);
  auto pass = host_scan_pass(host_, *state_);
  ASSERT_TRUE(pass) << bot_host_error_text(pass.error());
  EXPECT_TRUE(*pass);
  // Computed here from instance, owner and job, so the conversation can be foretold without asking
  // the pass for it.
  const std::string thread =
      host_thread_id(host_.instance_id, *parse_canonical_id(kOwner), *parse_canonical_id(job));
  const Row done = row(job);
  EXPECT_EQ(done.status, "succeeded");
  EXPECT_EQ(done.detail, std::nullopt);
  EXPECT_EQ(done.conversation, "bot:ops:" + thread);
  ASSERT_EQ(engine_->prompts().size(), 1u);
  EXPECT_NE(engine_->prompts()[0].find("Summarise the deployment."), std::string::npos);
  EXPECT_TRUE(fs::is_directory(host_.bots / "ops" / "threads" / thread));

  // The same job run again reuses its conversation; another job gets its own.
  HostJobRun again{.bot = "ops", .text = "Again.", .instance = host_.instance_id, .owner = std::string(kOwner),
                   .job = *parse_canonical_id(job)};
  // Goes round the queue, because a finished row would not be claimed a second time.
  auto rerun = run_host_job(host_, again);
  ASSERT_TRUE(rerun) << bot_host_error_text(rerun.error());
  EXPECT_EQ(*rerun, HostTurnResult::Report);
  again.job = *parse_canonical_id(bot_triggers::new_trigger_id());
  ASSERT_TRUE(run_host_job(host_, again));
  // Three runs leave two directories: the pass and the rerun share the first job's thread, and the
  // new job has the second.
  EXPECT_EQ(std::distance(fs::directory_iterator(host_.bots / "ops" / "threads"), fs::directory_iterator()), 2);
  // Differs from the bot's owner in its first digit only, and that is enough for the run to be
  // refused.
  again.owner = "1a1b2c3d4e5f40718293a4b5c6d7e8f9";
  auto foreign = run_host_job(host_, again);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().kind, HostErrorKind::NotAssigned);

  // Nothing else is queued: the next pass handles nothing.
  auto idle = host_scan_pass(host_, *state_);
  ASSERT_TRUE(idle);
  EXPECT_FALSE(*idle);
}

// The cases share one database. Each job has to be finished before the next is queued, or
// `handled` could claim an older one.
TEST_F(HostScan, EachClaimedJobEndsWithItsOutcome) {
  struct Case {
    const char* name;
    TriggerEventKind event;
    std::string job;
    bool fail_turn;
    std::string status;
    std::optional<std::string> detail;
  };
  // The first case is claimed because its rule is admitted, and only then skipped for the event
  // the job carries. The failing engine comes last, so its setting cannot touch the other cases.
  const std::vector<Case> cases = {
      {"a GitHub event on a webhook rule", TriggerEventKind::PullOpened, bot_triggers::new_trigger_id(), false,
       "skipped", "This host accepts only enrolled report-only webhook triggers."},
      {"a job id that is no id", TriggerEventKind::WebhookReceived, "not-a-job-id", false, "failed",
       "The stored job identifier is invalid."},
      {"a turn the bot did not finish", TriggerEventKind::WebhookReceived, bot_triggers::new_trigger_id(), true,
       "failed", "The provider could not produce a report."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fail_turn) engine_->fail_with("no model");
    const std::string job = queue(report_rule(), c.event, c.job);
    const Row done = handled(job);
    EXPECT_EQ(done.status, c.status);
    EXPECT_EQ(done.detail, c.detail);
  }
}

TEST_F(HostScan, AClaudeCodeCutOffPartWayEndsItsJobInterrupted) {
  // The host's own Claude Code runner with a program that starts its answer
  // and then dies by a signal, or ends without an answer.
  const fs::path home = profile_ / "provider-home";
  fs::create_directories(home / ".claude");
  const fs::path program = profile_ / "claude";
  host_.claude = new_host_claude_cli(host_.bots, home, program);
  host_.chat = std::make_shared<BotChat>(host_.bots, host_.claude, std::make_shared<testing_support::PlainPrompt>());
  // One line of streamed output with a piece of text, so the program has begun an answer before it
  // ends. The `\n` is inside a raw string: the shell's `printf` turns it into the newline that
  // closes the record.
  const std::string start =
      R"(printf '%s\n' '{"type":"stream_event","event":{"type":"content_block_delta","index":0,)"
      R"("delta":{"type":"text_delta","text":"Deploy 42 "}}}')";
  struct Case {
    const char* name;
    std::string end;
    std::string status;
    std::string detail;
    // What the run's conversation keeps: an interrupted run, like an
    // interrupted question of a chat, keeps no reply of a failure.
    std::vector<std::pair<Author, std::string>> messages;
  };
  const std::string interrupted = "This turn was interrupted; it was not replayed automatically.";
  const std::string no_report = "The provider could not produce a report.";
  // `$$` is the shell's own process id, so the first two programs are really ended by a signal.
  // The others exit with 128 plus the signal number: 143 is 128+15, 130 is 128+2, 129 is 128+1 and
  // 137 is 128+9. Exit status 1 stands for no signal and makes the job fail.
  const std::vector<Case> cases = {
      {"killed part-way", "kill -KILL $$", "interrupted", interrupted, {}},
      {"ended by SIGTERM", "kill -TERM $$", "interrupted", interrupted, {}},
      // How Claude Code itself ends on SIGTERM, SIGINT and SIGHUP.
      {"exited as SIGTERM ends it", "exit 143", "interrupted", interrupted, {}},
      {"exited as SIGINT ends it", "exit 130", "interrupted", interrupted, {}},
      {"exited as SIGHUP ends it", "exit 129", "interrupted", interrupted, {}},
      // How Bubblewrap reports a program inside that a signal ended, as on the desktop.
      {"exited as Bubblewrap does when SIGKILL ended its program", "exit 137", "interrupted", interrupted, {}},
      {"ended without an answer", "exit 1", "failed", no_report, {{Author::Error, "Claude did not answer."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round overwrites the program. `write_private` takes the execute bit away, so it has to
    // be given back before the job runs.
    write_private(program, "#!/bin/sh\n" + start + "\n" + c.end + "\n");
    fs::permissions(program, fs::perms::owner_all);
    const std::string job = queue(report_rule(), TriggerEventKind::WebhookReceived);
    const Row done = handled(job);
    EXPECT_EQ(done.status, c.status);
    EXPECT_EQ(done.detail, c.detail);
    const std::string thread =
        host_thread_id(host_.instance_id, *parse_canonical_id(kOwner), *parse_canonical_id(job));
    EXPECT_EQ(done.conversation, "bot:ops:" + thread);
    auto messages = bot_conversation::read_all_messages(host_.bots / "ops" / "threads" / thread);
    ASSERT_TRUE(messages);
    std::vector<std::pair<Author, std::string>> kept;
    for (const ChatMessage& message : *messages) kept.emplace_back(message.author, message.text);
    EXPECT_EQ(kept, c.messages);
  }
}

// Runs the pass on a second thread, because the stop has to arrive while a turn is held open.
TEST_F(HostScan, AStopOfTheServiceWaitsForTheRunningJobToEndInterruptedAndClaimsNoOther) {
  const std::string job = queue(report_rule(), TriggerEventKind::WebhookReceived);
  engine_->hold();
  std::thread pass([&] { (void)host_scan_pass(host_, *state_); });
  // Both conditions matter: the row says `running` from the claim on, but only a recorded prompt
  // shows that the turn has reached the engine and can be interrupted there.
  ASSERT_TRUE(test_support::wait_for([&] { return row(job).status == "running" && !engine_->prompts().empty(); }));
  // Blocks until the outcome is stored, or for 30 seconds at most. The row is read before `join`,
  // since afterwards the pass would have written it in any case.
  end_host_serve(host_, std::chrono::seconds(30));
  // Written before it returned.
  EXPECT_EQ(row(job).status, "interrupted");
  EXPECT_EQ(row(job).detail, "This turn was interrupted; it was not replayed automatically.");
  pass.join();

  // The stop stays in force on `host_`: a later pass answers false without an error, and the job
  // keeps waiting in the queue.
  const std::string next = queue(report_rule(), TriggerEventKind::WebhookReceived);
  auto idle = host_scan_pass(host_, *state_);
  ASSERT_TRUE(idle);
  EXPECT_FALSE(*idle);
  EXPECT_EQ(row(next).status, "queued");
}

// A refused rule leaves its jobs `queued`. That differs from a job with the wrong event under an
// admitted rule, which is claimed and ends `skipped`.
TEST_F(HostScan, RulesTheHostMayNotRunAreNeverClaimed) {
  TriggerConfig publishing = report_rule();
  publishing.allowPublish = true;
  TriggerConfig github = report_rule();
  github.events.push_back(TriggerEventKind::PullOpened);
  TriggerConfig skilled = report_rule();
  skilled.instructions = "Use skill://deploy.";
  const std::vector<std::string> jobs = {queue(publishing, TriggerEventKind::WebhookReceived),
                                         queue(github, TriggerEventKind::WebhookReceived),
                                         queue(skilled, TriggerEventKind::WebhookReceived)};
  auto pass = host_scan_pass(host_, *state_);
  ASSERT_TRUE(pass) << bot_host_error_text(pass.error());
  EXPECT_FALSE(*pass);

  // An enrollment that names another owner for the bot admits none of its rules either.
  const std::string report = queue(report_rule(), TriggerEventKind::WebhookReceived);
  // The queued row still names `kOwner`, so the rule that was admissible a moment ago no longer
  // matches the enrollment.
  enroll("1a1b2c3d4e5f40718293a4b5c6d7e8f9");
  pass = host_scan_pass(host_, *state_);
  ASSERT_TRUE(pass);
  EXPECT_FALSE(*pass);
  for (const auto& job : jobs) EXPECT_EQ(row(job).status, "queued");
  EXPECT_EQ(row(report).status, "queued");
  EXPECT_TRUE(engine_->prompts().empty());

  // Asks the admission check directly, with the enrollment as just rewritten: the old owner is
  // refused, the enrolled one is admitted, and the enrolled one is refused again once the rule may
  // publish.
  const HostIdentity identity{host_.bots, host_.profile, host_.instance, host_.uid};
  EXPECT_FALSE(host_admission(identity, "ops", kOwner, report_rule()));
  EXPECT_TRUE(host_admission(identity, "ops", "1a1b2c3d4e5f40718293a4b5c6d7e8f9", report_rule()));
  EXPECT_FALSE(host_admission(identity, "ops", "1a1b2c3d4e5f40718293a4b5c6d7e8f9", publishing));
}

// The file's instance starts with `6f` where `host_` holds `5f`. This ends the pass with an error,
// while a changed owner merely admits nothing, and the job is left unclaimed.
TEST_F(HostScan, AChangedInstanceStopsThePass) {
  write_private(profile_ / "headless-profile.json",
                R"({"version":1,"instance":"6f0c1e2d3b4a49688796a5b4c3d2e1f0","bots":{"ops":")" +
                    std::string(kOwner) + R"("}})");
  const std::string job = queue(report_rule(), TriggerEventKind::WebhookReceived);
  auto pass = host_scan_pass(host_, *state_);
  ASSERT_FALSE(pass);
  EXPECT_EQ(pass.error().kind, HostErrorKind::NotAssigned);
  EXPECT_EQ(row(job).status, "queued");
}

TEST_F(HostScan, TheServiceEndsWithAnErrorOnceItsReceiverCannotGoOn) {
  host_.claude = new_host_claude_cli(host_.bots, profile_ / "provider-home", "/bin/false");
  const auto free_port = test_support::port_to_bind_later();
  ASSERT_TRUE(free_port) << free_port.error();
  const int port = *free_port;
  // Has to be set before the service thread starts, so that the service listens on the port the
  // test watches.
  test_support::ScopedEnv env("TARN_BOT_WEBHOOK_PORT", std::to_string(port).c_str());
  // Carries the service's answer to this thread. A future can be waited on with a limit, which
  // `join` cannot.
  std::promise<HostError> ended;
  auto result = ended.get_future();
  std::thread service([&] { ended.set_value(bot_host_serve(host_)); });
  ASSERT_TRUE(test_support::wait_for([&] { return test_support::listener_of(port) >= 0; }));
  // What a program holding the listener could do to it.
  ASSERT_EQ(::shutdown(test_support::listener_of(port), SHUT_RDWR), 0);
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the service goes on while every delivery is refused";
    // Joining would block for good, and destroying a joinable thread calls `std::terminate`.
    // `_Exit` ends the process without either.
    std::_Exit(1);  // it never returns
  }
  EXPECT_EQ(result.get().kind, HostErrorKind::ReceiverUnavailable);
  service.join();
}

// Six waits show the cap as well as the doubling: 24 would become 48 but gives 30, and 30 stays
// 30.
TEST(HostBackoff, DoublesFromThreeSecondsUpToThirty) {
  std::vector<long> waits;
  for (std::chrono::seconds wait = kFirstBackoff; waits.size() < 6; wait = next_backoff(wait)) {
    waits.push_back(static_cast<long>(wait.count()));
  }
  EXPECT_EQ(waits, (std::vector<long>{3, 6, 12, 24, 30, 30}));
}

TEST(HostThreadId, IsTheNameBasedUuidOfOwnerAndJobInTheInstancesNamespace) {
  const auto instance = *parse_canonical_id(kInstance);
  const auto owner = *parse_canonical_id(kOwner);
  const auto job = *parse_canonical_id("00112233445566778899aabbccddeeff");
  // Only the last digit differs from `job`, so the final check shows that a small change of the
  // job gives another thread.
  const auto other = *parse_canonical_id("00112233445566778899aabbccddeef0");
  // Python: uuid.UUID(bytes=sha1(instance + owner + job)[:16]) with version 5 and the RFC 4122 variant.
  EXPECT_EQ(automatic_thread_id(instance, owner, job), "f456661d942450e681d91a65bce602fc");
  EXPECT_EQ(automatic_thread_id(instance, owner, job), automatic_thread_id(instance, owner, job));
  EXPECT_NE(automatic_thread_id(instance, owner, job), automatic_thread_id(instance, owner, other));
}

}  // namespace
}  // namespace tarn::bots::trigger_headless
