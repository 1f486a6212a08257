// The trigger runner on a real trigger database and bot folder, with a bot
// engine that calls the trigger tools the way an agent's turn would: the
// profile's lease against a second process, recovery after a killed runner,
// queue order, and the outcome each turn leaves on its job.

#include "bots/trigger_runtime/trigger_runtime.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bots/chat/chat_test_support.hpp"
#include "bots/connections/connection_store.hpp"
#include "bots/model/chat_message.hpp"
#include "bots/store/bot_conversation.hpp"
#include "bots/store/bot_thread.hpp"
#include "bots/trigger_runtime/trigger_tool_server.hpp"
#include "bots/triggers/trigger_jobs_test_support.hpp"
#include "core/json.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots::bot_trigger_runtime {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using bot_triggers::job_fixture::TriggerProfile;

// Answers each turn by what `script` does with the session and the turn text.
class ScriptedEngine final : public BotEngine {
 public:
  using Script = std::function<TurnOutcome(const std::string& session, const std::string& prompt)>;
  // Unless a test swaps it, each turn ends as a success. The second field set to false makes the
  // job fail, and the third set to true marks a stopped turn, as the table of endings below
  // checks.
  Script script = [](const std::string&, const std::string&) { return TurnOutcome{"Reported.", true, false}; };

  std::expected<TurnOutcome, std::string> run_turn(std::string_view session, std::string_view prompt,
                                                   DeltaSink& sink) override {
    // Plain, image and private turns all meet in run_private_turn, so a turn is recorded once
    // whichever entry the chat picks.
    return run_private_turn(session, prompt, false, sink);
  }
  std::expected<std::string, std::string> run_prompt(const fs::path&, std::string_view, std::string_view) override {
    return std::string();
  }
  bool stop(std::string_view) override { return false; }
  bool supports_private(std::string_view) override { return false; }
  std::expected<TurnOutcome, std::string> run_turn_with_image(std::string_view session, std::string_view prompt,
                                                              bool is_private, const std::optional<TurnImage>&,
                                                              DeltaSink& sink) override {
    return run_private_turn(session, prompt, is_private, sink);
  }
  std::expected<TurnOutcome, std::string> run_private_turn(std::string_view session, std::string_view prompt, bool,
                                                           DeltaSink&) override {
    {
      // The lock covers only the two lists and is dropped before the script runs. A script may
      // block for a long time at a gate, and a test that takes this mutex to count sessions
      // meanwhile would otherwise block with it.
      std::lock_guard lock(mutex);
      sessions.emplace_back(session);
      prompts.emplace_back(prompt);
    }
    return script(std::string(session), std::string(prompt));
  }
  std::mutex mutex;
  std::vector<std::string> sessions;
  std::vector<std::string> prompts;
};

// Returns as soon as the condition holds, and false after 30 seconds, so a hung turn fails a test
// rather than stalling the whole run.
bool eventually(const std::function<bool()>& done) { return ::test_support::wait_for(done, std::chrono::seconds(30)); }

// A gate a scripted turn waits at until the test opens it.
struct Gate {
  // The flag changes under the mutex, so a waiter that has just found it false cannot miss the
  // notification. The gate never closes again: any later turn with the same script passes straight
  // through.
  void open() {
    std::lock_guard lock(mutex);
    opened = true;
    changed.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    // The predicate covers both a spurious wakeup and a gate that was opened before the turn
    // reached it.
    changed.wait(lock, [&] { return opened; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool opened = false;
};

class TriggerRunner : public ::testing::Test {
 public:
  // Webhook state points at the profile's own trigger state, so a job queued through the profile
  // is one the runner can claim. The table test also calls this by hand to get a new chat and new
  // webhook state on the same runtime.
  void SetUp() override {
    runtime->webhooks = std::make_shared<trigger_webhook_receiver::WebhookState>();
    runtime->webhooks->triggers = profile.state;
    runtime->chat =
        std::make_shared<BotChat>(profile.root, engine, std::make_shared<testing_support::PlainPrompt>());
  }
  // Both halves are needed. The status shows that the outcome reached the database, and the empty
  // running set shows that the runtime has let go of the turn; a runner step taken before that
  // would claim nothing.
  bool finished(const std::string& job) {
    return eventually([&] {
      const std::string status = profile.status(job);
      std::lock_guard lock(runtime->running_lock);
      return status != "queued" && status != "running" && runtime->running.empty();
    });
  }
  // Calls the handler directly with the session as key, as an agent's turn would. A transport
  // error comes back as a bare string value, which text_of then reports as "no result".
  json::Value call_tool(const std::string& session, const std::string& tool, json::Value arguments = json::Object{}) {
    auto answer = trigger_tool_handler(runtime)->call(session, "claude", arguments, tool);
    return answer ? *answer : json::Value(answer.error());
  }
  // Flattens a tool result to one comparable string: content holding the text "x" gives "x", and
  // the same content with isError present gives "error: x". Only the first content item is read.
  static std::string text_of(const json::Value& result) {
    const json::Object* object = result.as_object();
    if (!object || !object->find("content")) return "no result";
    const std::string text = *(*object->find("content")->as_array())[0].as_object()->find("text")->as_string();
    return object->find("isError") ? "error: " + text : text;
  }

  // Members are destroyed in reverse order: the runtime reference goes first, then the engine's,
  // and the profile last, so the database and bot folder are still there while a last turn is
  // waited for.
  TriggerProfile profile;
  std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
  std::shared_ptr<TriggerRuntime> runtime = std::make_shared<TriggerRuntime>();
};

TEST_F(TriggerRunner, ATurnReadsItsEventThroughTheToolsAndItsReportStaysInTheBotsThread) {
  std::string tool_answer;
  engine->script = [&](const std::string& session, const std::string&) {
    // The call is made from inside the turn, while the session still belongs to a running job. The
    // same call is repeated at the end of the test, when it must be refused.
    tool_answer = text_of(call_tool(session, "bot_trigger_event"));
    return TurnOutcome{"Deploy seen: " + tool_answer, true, false};
  };
  const std::string job = profile.queue(1);
  runner_step(*runtime);
  ASSERT_TRUE(finished(job));

  EXPECT_EQ(profile.status(job), "succeeded");
  EXPECT_EQ(profile.detail(job), std::nullopt);
  EXPECT_EQ(profile.conversation(job), "bot:ana:auto-" + job);
  ASSERT_EQ(engine->sessions, std::vector<std::string>{"bot:ana:auto-" + job});
  EXPECT_TRUE(engine->prompts[0].starts_with("Triggered execution. "));
  // Parsing and writing again gives the same text only if the tool already answered in the
  // writer's own compact form.
  EXPECT_EQ(tool_answer, json::write(*json::parse(tool_answer))) << "the event as compact JSON";
  EXPECT_NE(tool_answer.find("\"webhook.received\""), std::string::npos);

  auto thread = bot_thread::existing_thread_dir(profile.root / "ana", "auto-" + job);
  ASSERT_TRUE(thread);
  EXPECT_EQ(bot_thread::read_thread_meta(*thread)->title, "Deploy reports");
  auto messages = bot_conversation::read_all_messages(*thread);
  // Exactly one message: the thread keeps the bot's report, but not the prompt that started the
  // turn.
  ASSERT_TRUE(messages && messages->size() == 1);
  EXPECT_EQ(messages->back().text, "Deploy seen: " + tool_answer);

  EXPECT_EQ(text_of(call_tool("bot:ana:auto-" + job, "bot_trigger_event")), "error: " + std::string(kExecutionNotActive))
      << "the turn has ended";
}

TEST_F(TriggerRunner, JobsRunOneAtATimeOldestFirstAndTheEndOfATurnWakesTheRunner) {
  Gate gate;
  engine->script = [&](const std::string&, const std::string&) {
    gate.wait();
    return TurnOutcome{"done", true, false};
  };
  // The job queued first gets the larger number, so insertion order and age disagree. If the
  // runner followed insertion order, the session list at the end would be reversed.
  const std::string second = profile.queue(20);
  const std::string first = profile.queue(10);
  runner_step(*runtime);
  ASSERT_TRUE(eventually([&] { return engine->sessions.size() == 1; }));
  // The first turn is still held at the gate, so this step finds a job in the queue and must leave
  // it there.
  runner_step(*runtime);
  EXPECT_EQ(profile.status(second), "queued") << "no claim while a turn runs";
  EXPECT_EQ(profile.status(first), "running");

  // Cleared while the turn is still held, so that a true value seen after the gate opens comes
  // from the turn's end and not from the queueing above.
  profile.state->wake = false;
  gate.open();
  ASSERT_TRUE(finished(first));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(profile.state->wake_mutex);
    return profile.state->wake;
  }));
  // The gate stays open, so the second turn runs through without being released again.
  runner_step(*runtime);
  ASSERT_TRUE(finished(second));
  EXPECT_EQ(engine->sessions, (std::vector<std::string>{"bot:ana:auto-" + first, "bot:ana:auto-" + second}));
}

TEST_F(TriggerRunner, AnIdleRunnerWaitsForAWakeAndTellsTheBotsViewsWhenARunStartsAndEnds) {
  // Notices can arrive from the thread that runs the turn while the test reads the list, so both
  // sides take this lock and the test compares a copy.
  std::mutex told_lock;
  std::vector<std::string> told;
  const auto heard = [&] {
    std::lock_guard lock(told_lock);
    return told;
  };
  runtime->webhooks->connections =
      std::make_shared<bot_connections::ConnectionStore>(profile.root / bot_connections::kConnectionsFileName);
  runtime->webhooks->connections->attach_listener([&](const std::string& bot) {
    std::lock_guard lock(told_lock);
    told.push_back(bot);
  });
  // The result of runner_step says how to wait: false means sleep until woken, true means look
  // again on a timer.
  EXPECT_FALSE(runner_step(*runtime)) << "an empty queue waits for a wake, not for a poll";

  Gate gate;
  engine->script = [&](const std::string&, const std::string&) {
    gate.wait();
    return TurnOutcome{"done", true, false};
  };
  const std::string job = profile.queue(1);
  // However the checks below end, the turn is let go and waited for before the gate goes.
  struct LetGo {
    TriggerRunner& test;
    Gate& gate;
    const std::string& job;
    // Runs on a failed assertion too, since that returns from the test body. Being declared after
    // the gate, this object is destroyed before it, so the script never waits on a gate that is
    // gone.
    ~LetGo() {
      gate.open();
      (void)test.finished(job);
    }
  } let_go{*this, gate, job};
  EXPECT_FALSE(runner_step(*runtime)) << "the claimed turn's end wakes the runner";
  ASSERT_TRUE(eventually([&] { return heard().size() == 1; })) << "the run started";
  // A view that reloads on the first notice must already find the conversation, so the notice may
  // not come ahead of that write.
  EXPECT_EQ(profile.conversation(job), "bot:ana:auto-" + job) << "told once its conversation is there";
  gate.open();
  ASSERT_TRUE(finished(job));
  ASSERT_TRUE(eventually([&] { return heard().size() == 2; })) << "the run ended";
  EXPECT_EQ(heard(), (std::vector<std::string>{"ana", "ana"}));
}

TEST_F(TriggerRunner, EachWayATurnEndsLeavesItsStatusDetailAndReply) {
  struct Case {
    const char* what;
    // Runs after the job is queued and before the runner claims it, so it can change what the
    // claim will find. Null means no preparation.
    std::function<void(TriggerRunner&, const std::string& job)> before;
    ScriptedEngine::Script script;
    const char* status;
    std::string_view detail;
    // The reply the run's conversation keeps, if any: an interrupted run,
    // like an interrupted question of a chat, keeps none.
    std::optional<std::pair<Author, std::string>> reply;
  };
  const auto ok = [](const std::string&, const std::string&) { return TurnOutcome{"fine", true, false}; };
  const Case cases[] = {
      {"the bot failed", nullptr, [](const std::string&, const std::string&) { return TurnOutcome{"no", false, false}; },
       "failed", kTurnNotFinished, std::pair{Author::Error, std::string("no")}},
      {"the turn was stopped", nullptr,
       [](const std::string&, const std::string&) { return TurnOutcome{"half", true, true}; }, "failed",
       kTurnNotFinished, std::pair{Author::Bot, std::string("half")}},
      {"the engine was cut off by a signal", nullptr,
       [](const std::string&, const std::string&) {
         // The text is set on purpose: the expected empty reply shows that an interrupted turn's
         // text is dropped, while the stopped turn above keeps its "half".
         return TurnOutcome{.text = "Claude did not answer.", .interrupted = true};
       },
       "interrupted", bot_triggers::kTurnInterrupted, std::nullopt},
      {"the engine threw", nullptr,
       [](const std::string&, const std::string&) -> TurnOutcome { throw std::runtime_error("boom"); }, "failed",
       kStoppedUnexpectedly, std::nullopt},
      {"the thread exists", [](TriggerRunner& t, const std::string& job) {
         (void)bot_thread::create_thread(t.profile.root / "ana", "auto-" + job, "");
       }, ok, "failed", kNoConversation, std::nullopt},
      {"the source was paused", [](TriggerRunner& t, const std::string&) { t.profile.sources[0].active = false; }, ok,
       "skipped", kNotActive, std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case gets a new chat and new webhook state but shares one profile, so jobs of earlier
    // cases stay in the database. They do not mix, because each thread is named after its own job.
    TriggerRunner::SetUp();
    engine->script = c.script;
    // Undoes the pause that one case makes, so the cases do not depend on their order in the
    // table.
    profile.sources[0].active = true;
    const std::string job = profile.queue(1);
    if (c.before) c.before(*this, job);
    runner_step(*runtime);
    ASSERT_TRUE(finished(job)) << c.what;
    EXPECT_EQ(profile.status(job), c.status) << c.what;
    EXPECT_EQ(profile.detail(job), std::string(c.detail)) << c.what;
    using Kept = std::vector<std::pair<Author, std::string>>;
    // Stays empty both when the run made no thread and when the thread holds no message; a case
    // without a reply accepts either. The case that creates the thread in advance leaves it empty,
    // so a reply written there would show up.
    Kept kept;
    if (auto thread = bot_thread::existing_thread_dir(profile.root / "ana", "auto-" + job)) {
      auto messages = bot_conversation::read_all_messages(*thread);
      ASSERT_TRUE(messages) << c.what;
      for (const ChatMessage& message : *messages) kept.emplace_back(message.author, message.text);
    }
    EXPECT_EQ(kept, c.reply ? Kept{*c.reply} : Kept{}) << c.what;
  }
}

TEST_F(TriggerRunner, AnEventThatNoLongerFitsItsTriggerFailsTheRunBeforeTheBotStarts) {
  TriggerEvent event = bot_triggers::job_fixture::webhook_event();
  // The event's only context value is "/deploy/env", which does not fit what the profile's trigger
  // expects, so no turn text can be made from it.
  event.webhookContext = std::map<std::string, json::Value>{{"/deploy/env", "prod"}};
  const std::string job = profile.queue(1, std::nullopt, event);
  runner_step(*runtime);
  ASSERT_TRUE(finished(job));
  EXPECT_EQ(profile.detail(job), std::string(kTurnTextUnavailable));
  // No recorded session means the refusal came while the turn text was being prepared, not from
  // the engine.
  EXPECT_TRUE(engine->sessions.empty());
}

TEST_F(TriggerRunner, ARulePausedDuringTheTurnClosesItsTools) {
  std::string answer;
  // Pausing from inside the script puts the change after the claim and before the tool call, the
  // one moment this test is about.
  engine->script = [&](const std::string& session, const std::string&) {
    (void)bot_triggers::apply_trigger_request(*profile.state, "ana", trigger_request::Enable{profile.rule, false});
    answer = text_of(call_tool(session, "bot_trigger_event"));
    return TurnOutcome{"ok", true, false};
  };
  const std::string job = profile.queue(1);
  runner_step(*runtime);
  ASSERT_TRUE(finished(job));
  // The job is still running here, so the refusal names the paused rule and not an execution that
  // is no longer active.
  EXPECT_EQ(answer, "error: " + std::string(kNoLongerEnabled));
}

TEST_F(TriggerRunner, AnOutcomeThatCouldNotBeWrittenIsWrittenBeforeTheNextClaim) {
  engine->script = [&](const std::string&, const std::string&) {
    ::chmod(profile.state->database.c_str(), 0644);  // the store refuses a database others can read
    // The permissions are still open when the turn returns, so the runner's attempt to write
    // "succeeded" is refused and it has to keep the outcome in memory.
    return TurnOutcome{"ok", true, false};
  };
  const std::string job = profile.queue(1);
  runner_step(*runtime);
  // The finished helper cannot be used, because the status is meant to stay "running". The session
  // count tells a turn that has ended from one that has not begun, as the running set is empty in
  // both cases.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(runtime->running_lock);
    return runtime->running.empty() && engine->sessions.size() == 1;
  }));
  ::chmod(profile.state->database.c_str(), 0600);
  EXPECT_EQ(profile.status(job), "running");
  const std::string next = profile.queue(2);
  engine->script = [](const std::string&, const std::string&) { return TurnOutcome{"ok", true, false}; };

  ::chmod(profile.state->database.c_str(), 0644);
  // The database refuses again, so the kept outcome cannot be settled and nothing is claimed. No
  // turn is running whose end could wake the runner, hence the timer.
  EXPECT_TRUE(runner_step(*runtime)) << "a store that refuses is looked at again on a timer";
  ::chmod(profile.state->database.c_str(), 0600);
  // With access restored, this one step does two things in order: it writes the kept outcome of
  // the first job, then claims the next.
  EXPECT_FALSE(runner_step(*runtime)) << "a running turn's end wakes the runner";
  EXPECT_EQ(profile.status(job), "succeeded") << "settled, not left counting as running";
  ASSERT_TRUE(finished(next));
  EXPECT_EQ(profile.status(next), "succeeded");
}

TEST_F(TriggerRunner, ASecondProcessOnTheProfileRunsNoJobs) {
  // The parent holds the lease before the fork, so the child meets a profile that is already
  // taken.
  auto lease = take_runner_lease(profile.root);
  ASSERT_TRUE(lease);
  const std::string job = profile.queue(1);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    start_runner(*runtime);  // returns at once without the lease
    ::_exit(0);
  }
  int status = 0;
  // A non-blocking wait inside a timed poll: a child that wrongly becomes the runner would never
  // exit, and a plain waitpid would hang the test with it.
  const bool ended = eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; });
  // Kill and reap, so a failed run leaves no process behind that still works on the profile.
  if (!ended) ::kill(child, SIGKILL), ::waitpid(child, &status, 0);
  ASSERT_TRUE(ended) << "the second runner kept running";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(profile.status(job), "queued");
  EXPECT_TRUE(engine->sessions.empty());

  lease.reset();
  EXPECT_TRUE(take_runner_lease(profile.root)) << "the lease is free once its holder lets go";
}

TEST_F(TriggerRunner, OnceTarnIsEndingTheRunnerClaimsNoJob) {
  const std::string job = profile.queue(1);
  // Puts the chat into its ending state. No turn is running, so there is nothing to allow time
  // for.
  runtime->chat->end_turns(std::chrono::milliseconds(0));
  // The job stays queued, yet the runner does not ask for a timer: looking again would not help
  // while the chat is ending.
  EXPECT_FALSE(runner_step(*runtime));
  EXPECT_EQ(profile.status(job), "queued");
  EXPECT_TRUE(engine->sessions.empty());
}

// The runtime's last owner lets it go while a turn runs: it goes only once
// the turn's outcome is written.
TEST_F(TriggerRunner, LettingTheRuntimeGoWaitsForTheTurnItRuns) {
  // Weak, so that the script does not keep alive the very object whose end it waits for.
  const std::weak_ptr<TriggerRuntime> watched = runtime;
  engine->script = [&watched](const std::string&, const std::string&) {
    // Answers only once nothing holds the runtime any more.
    (void)::test_support::wait_for([&] { return watched.expired(); });
    return TurnOutcome{"done", true, false};
  };
  const std::string job = profile.queue(1);
  runner_step(*runtime);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(engine->mutex);
    return engine->sessions.size() == 1;
  }));
  // Drops the fixture's reference during the turn. The weak pointer expires when the last owner
  // goes, before destruction has finished, so the script can answer while the destructor is still
  // waiting for it.
  runtime.reset();
  // Read without polling: it passes only if the outcome was written before reset returned. The
  // finished helper is of no use here, as it reads through the runtime pointer that is now null.
  EXPECT_EQ(profile.status(job), "succeeded") << "the turn outlived its runtime";
  EXPECT_TRUE(eventually([&] { return profile.status(job) == "succeeded"; }));
}

TEST_F(TriggerRunner, ARunnerKilledDuringATurnLeavesTheJobInterruptedForTheNextStart) {
  // The child writes one byte once its turn has begun, which tells the parent when a kill will
  // land in the middle of a turn.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const std::string job = profile.queue(1);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Set after the fork, so only the child's copy of the engine has this script. It signals the
    // parent and then never returns, which keeps the job running until the kill.
    engine->script = [&](const std::string&, const std::string&) -> TurnOutcome {
      (void)::write(ready[1], "x", 1);
      for (;;) ::pause();
    };
    // The child takes the lease like a real runner and keeps it in a local that outlives the
    // endless loop below, so only its death gives the lease up.
    auto held = take_lease_and_recover(*runtime);
    if (held) runner_step(*runtime);
    // The child must not leave this block, or it would carry on with the test framework's work as
    // a second copy of the parent.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  pollfd wait_for{ready[0], POLLIN, 0};
  const bool started = ::poll(&wait_for, 1, 30000) == 1;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ASSERT_TRUE(started) << "the child's turn never started";
  // SIGKILL leaves no chance to write an outcome, so the row still says what the claim wrote.
  EXPECT_EQ(profile.status(job), "running");

  // Taking the lease succeeds because its holder is dead. Recovery then settles the job left
  // running, which the lease allows: no other runner can be working on it.
  auto lease = take_lease_and_recover(*runtime);
  ASSERT_TRUE(lease);
  EXPECT_EQ(profile.status(job), "interrupted");
  EXPECT_EQ(profile.detail(job), std::string(bot_triggers::kRunnerRestarted));
  // A successful claim with no job inside means an empty queue, unlike an error from the store,
  // which the next assertion rules out.
  auto again = bot_triggers::claim_job(*profile.state, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again) << "an interrupted run is not run again";
}

}  // namespace
}  // namespace tarn::bots::bot_trigger_runtime
