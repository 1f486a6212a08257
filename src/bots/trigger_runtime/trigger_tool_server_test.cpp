// The trigger tools of a running job on a real trigger database: argument
// bounds, the job's own pull request, the one admitted check with its
// authority file, the key rules of an admitted publisher, and one review per
// head commit through the broker fake.

#include "bots/trigger_runtime/trigger_tool_server.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "bots/accounts/connection_grants.hpp"
#include "bots/accounts/connector_settings.hpp"
#include "bots/connectors/review_publishing.hpp"
#include "bots/trigger_runtime/trigger_authority.hpp"
#include "bots/triggers/trigger_jobs_test_support.hpp"
#include "core/json.hpp"
#include "core/test_repos.hpp"
#include "github/app_credentials.hpp"
#include "support/broker_fake.hpp"
#include "support/machine_needs.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::bot_trigger_runtime {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using bot_triggers::job_fixture::TriggerProfile;

std::string error(std::string_view text) { return "error: " + std::string(text); }

// Each test gets a fresh trigger database with one job already claimed and registered under `key`.
// Derived fixtures change only the event, which start_job queues again whenever a test needs
// another turn.
class TriggerTools : public ::testing::Test {
 protected:
  explicit TriggerTools(TriggerEvent event = bot_triggers::job_fixture::pull_event(),
                        TriggerConfig config = bot_triggers::job_fixture::pull_rule())
      : profile(std::move(config), ConnectionKind::GithubEvents), event_(std::move(event)) {}

  // The runtime shares `profile.state`, so a change a test makes to the rule is what the tool sees
  // on its next look. The job comes last because start_job claims from that state and writes into
  // the runtime.
  void SetUp() override {
    runtime->webhooks = std::make_shared<trigger_webhook_receiver::WebhookState>();
    runtime->webhooks->triggers = profile.state;
    runtime->catalog = std::make_shared<bot_catalog::CatalogState>(profile.root);
    runtime->tasks = &tasks;
    key = start_job();
  }

  // Claims a freshly queued job and registers it as a running turn.
  std::string start_job() {
    // Jobs from earlier calls are already running, so the claim without a filter can only take the
    // job queued here.
    profile.queue(1, std::nullopt, event_);
    auto claimed = bot_triggers::claim_job(*profile.state, std::nullopt);
    // The outer value is empty on a database error, the inner one when nothing was claimable; both
    // must hold before the double dereference below.
    EXPECT_TRUE(claimed && *claimed);
    auto job = std::make_shared<const ClaimedJob>(std::move(**claimed));
    std::lock_guard lock(runtime->running_lock);
    const std::string turn = turn_key(*job);
    runtime->running[turn] = job;
    return turn;
  }

  std::string call(std::string_view tool, const json::Value& arguments = json::Object{}) {
    return call_as(key, tool, arguments);
  }
  // Flattens a tool result to one string: the first content text as it stands, or with "error: "
  // in front when the result carries isError. The mere presence of that member counts, not its
  // value.
  std::string call_as(const std::string& turn, std::string_view tool, const json::Value& arguments) {
    const json::Value result = trigger_tool_server(*runtime, turn, tool, arguments);
    const json::Object& object = *result.as_object();
    const std::string text = *(*object.find("content")->as_array())[0].as_object()->find("text")->as_string();
    if (!object.find("isError")) return text;
    // The two iterators meet only when the object has exactly two members, so an error result may
    // carry nothing beside content and isError.
    EXPECT_EQ(object.begin() + 1, object.end() - 1) << "isError follows content";
    return error(text);
  }

  // Removes the old entry first, so a symbolic link left by a test is replaced instead of written
  // through. The chmod sets the exact mode whatever the umask is.
  void write_authority(const std::string& text, mode_t mode = 0600) {
    const fs::path path = profile.root / kAuthorityFile;
    fs::remove(path);
    ::test_support::write_file(path, text);
    ::chmod(path.c_str(), mode);
  }

  TriggerProfile profile;
  // Declared before `runtime`, which holds a plain pointer to it, so it is destroyed after the
  // fixture's runtime reference.
  Runtime tasks;
  std::shared_ptr<TriggerRuntime> runtime = std::make_shared<TriggerRuntime>();
  std::string key;

 private:
  TriggerEvent event_;
};

// A JSON object of exactly `bytes` bytes of compact text.
json::Value object_of_size(std::size_t bytes) {
  // The frame is 8 bytes, so the limit of 45056 needs 45048 letters, none of which needs escaping.
  // A size below 8 would wrap the unsigned subtraction.
  const std::size_t frame = std::string(R"({"a":""})").size();
  return json::Object{{"a", std::string(bytes - frame, 'x')}};
}

TEST_F(TriggerTools, ArgumentsAreBoundedAndToolsWithoutArgumentsAcceptNone) {
  // Proves the helper exact, since the first two cases differ by a single byte.
  EXPECT_EQ(json::write(object_of_size(kArgumentLimit)).size(), kArgumentLimit);
  struct Case {
    std::string_view tool;
    json::Value arguments;
    std::string answer;
  };
  // The limit is inclusive: 45056 bytes pass the size check and fail later on the unknown member,
  // while 45057 bytes fail at once. A tool that takes no arguments answers an unexpected member as
  // an unavailable tool, but a value that is not an object as bad arguments. The last case has a
  // complete review and is refused for its additional `event` member.
  const Case cases[] = {
      {"bot_trigger_read_pull_request", object_of_size(kArgumentLimit), error(kOnlyDiffPage)},
      {"bot_trigger_read_pull_request", object_of_size(kArgumentLimit + 1), error(kCheckArguments)},
      {"bot_trigger_event", json::Array{}, error(kCheckArguments)},
      {"bot_trigger_event", json::Object{{"x", 1}}, error(kToolUnavailable)},
      {"bot_trigger_run_check", json::Object{{"x", 1}}, error(kToolUnavailable)},
      {"bot_connector_list", json::Object{{"x", 1}}, error(kToolUnavailable)},
      {"bot_run_command", json::Object{}, error(kToolUnavailable)},
      {"bot_trigger_read_pull_request", json::Object{{"number", 5}}, error(kOnlyDiffPage)},
      {"bot_trigger_read_pull_request", json::Object{{"page", -1}}, error(kOnlyDiffPage)},
      {"bot_connector_read", json::Object{{"operation", 5}}, error(kConnectorReadArguments)},
      {"bot_trigger_publish_review", json::Object{{"baseSha", "b"}}, error(kReviewArguments)},
      {"bot_trigger_publish_review",
       json::Object{{"baseSha", "b"}, {"review", json::Object{{"body", "x"}}}, {"event", "APPROVE"}},
       error(kReviewArguments)},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.tool, c.arguments), c.answer) << c.tool << " " << json::write(c.arguments);

  const std::string event = call("bot_trigger_event");
  EXPECT_EQ(event, json::to_json(bot_triggers::job_fixture::pull_event()));
  // The key has the form of a real turn, but no job was registered under it, so the lookup in
  // `running` finds nothing.
  EXPECT_EQ(call_as("bot:ana:auto-" + std::string(32, 'f'), "bot_trigger_event", json::Object{}),
            error(kExecutionNotActive));
}

TEST_F(TriggerTools, OnlyTheJobsOwnPullRequestIsReadAndALateConnectorIsNotWaitedFor) {
  struct Read {
    std::string bot;
    std::uint64_t repository, number;
    std::string head;
    std::optional<std::uint32_t> page;
  };
  std::vector<Read> reads;
  // Records what the tool passes on, so the test can tell values taken from the event from those
  // the bot supplied.
  runtime->connectors.read_pull_request = [&](bot_catalog::CatalogState&, std::string_view bot, std::uint64_t repo,
                                              std::uint64_t number, std::string_view head,
                                              std::optional<std::uint32_t> page) -> std::expected<std::string, std::string> {
    reads.push_back({std::string(bot), repo, number, std::string(head), page});
    return std::string("pull");
  };
  EXPECT_EQ(call("bot_trigger_read_pull_request"), "pull");
  EXPECT_EQ(call("bot_trigger_read_pull_request", json::Object{{"page", 2}}), "pull");
  ASSERT_EQ(reads.size(), 2u);
  // Bot, repository, number and head come from the claimed job; the call's arguments contribute
  // only the page, which stays empty when none was given.
  EXPECT_EQ(reads[0].bot, "ana");
  EXPECT_EQ(reads[0].repository, 4242u);
  EXPECT_EQ(reads[0].number, 5u);
  EXPECT_EQ(reads[0].head, std::string(40, 'a'));
  EXPECT_EQ(reads[0].page, std::nullopt);
  EXPECT_EQ(reads[1].page, 2u);

  std::mutex mutex;
  std::condition_variable changed;
  bool answered = false, release = false;
  // Short enough to keep the test quick; the connector below blocks until released, so the wait is
  // certain to run out.
  runtime->connector_wait = std::chrono::milliseconds(50);
  // This connector uses the test's locals by reference and is still blocked when the tool answers,
  // so the test may not return before it has finished.
  runtime->connectors.read_pull_request = [&](auto&, auto, auto, auto, auto, auto)
      -> std::expected<std::string, std::string> {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return release; });
    answered = true;
    // Notifies while still holding the mutex, so the test thread gets past its own wait only once
    // the connector has given up the lock and is done with the locals.
    changed.notify_all();
    return std::string("late");
  };
  EXPECT_EQ(call("bot_trigger_read_pull_request"), error(kConnectorLate));
  // Releases the connector only after the late answer was checked, then waits for it to end.
  // Without this wait the mutex and flags would be destroyed under a running thread.
  std::unique_lock lock(mutex);
  release = true;
  changed.notify_all();
  changed.wait(lock, [&] { return answered; });
}

TEST_F(TriggerTools, AConnectorReadThatOutlivesItsTriggerIsNotHandedToTheBot) {
  // The "pause" operation disables the job's own rule in the middle of the read, then still
  // returns a successful text.
  runtime->connectors.read = [&](bot_catalog::CatalogState&, std::string_view bot,
                                 const CatalogRead& read) -> std::expected<std::string, std::string> {
    if (read.operation == "pause") {
      (void)bot_triggers::apply_trigger_request(*profile.state, "ana", trigger_request::Enable{profile.rule, false});
    }
    return std::string(bot) + " read " + read.operation;
  };
  EXPECT_EQ(call("bot_connector_read", json::Object{{"provider", "github"}, {"operation", "list"}}), "ana read list");
  // The read itself succeeded, so this answer shows that the job is checked again after the
  // connector returns and its text is dropped.
  EXPECT_EQ(call("bot_connector_read", json::Object{{"provider", "github"}, {"operation", "pause"}}),
            error(kNoLongerEnabled));
}

// The same fixture with a job started by a custom webhook, which has no pull request to act on.
class WebhookJobTools : public TriggerTools {
 protected:
  WebhookJobTools() : TriggerTools(bot_triggers::job_fixture::webhook_event()) {}
};

TEST_F(WebhookJobTools, PullRequestToolsNeedAPullRequestEvent) {
  EXPECT_EQ(call("bot_trigger_read_pull_request"), error(kNotPullEvent));
  EXPECT_EQ(call("bot_trigger_run_check"), error(kNotPullEvent));
  // The arguments are well formed here, so the refusal can only come from the kind of event.
  EXPECT_EQ(call("bot_trigger_publish_review",
                 json::Object{{"baseSha", "b"}, {"review", json::Object{{"body", "x"}}}}),
            error(kNotPullEvent));
}

// One entry matching the fixture's job by bot, source and repository. Tests cut it by position:
// the list opens after 11 characters and closes with the last 2, so changes to its frame must be
// carried over there.
constexpr std::string_view kAdmitted =
    R"({"checks":[{"name":"unit","bot":"ana","sourceId":"s1","repositoryId":4242,)"
    R"("profile":{"projectId":"p","worktree":"main","argv":["make","test"]}}]})";

TEST_F(TriggerTools, TheAuthorityFileMustBePrivateAndAdmitExactlyOneCheck) {
  // Every case below must be refused before the check starts; reaching this callback fails the
  // test.
  runtime->run_check = [](const CheckProfile&, std::string_view) -> std::expected<CheckRun, std::string> {
    ADD_FAILURE() << "no check may run";
    return CheckRun{};
  };
  const fs::path path = profile.root / kAuthorityFile;
  // A missing file admits nothing and is not reported as unreadable.
  EXPECT_EQ(call("bot_trigger_run_check"), error(kProfileNotAdmitted)) << "no authority file";

  write_authority(std::string(kAdmitted), 0644);
  EXPECT_EQ(call("bot_trigger_run_check"), error(kPrivateFileUnreadable)) << "mode 0644";
  write_authority(std::string(kAdmitted));
  // The content and mode are valid again, so only the link count of two is left to refuse. The
  // extra link is removed before the next case for the same reason.
  fs::create_hard_link(path, profile.root / "second-link");
  EXPECT_EQ(call("bot_trigger_run_check"), error(kPrivateFileUnreadable)) << "a second hard link";
  fs::remove(profile.root / "second-link");
  // The target stays a private file with one link, so the refusal is due to the symbolic link
  // alone. The later remove deletes the link, not its target.
  fs::rename(path, profile.root / "real.json");
  fs::create_symlink(profile.root / "real.json", path);
  EXPECT_EQ(call("bot_trigger_run_check"), error(kPrivateFileUnreadable)) << "a symbolic link";
  fs::remove(path);

  // Drops the 11 characters before the entry and the 2 after it, 13 in all, leaving the bare
  // object to be repeated or extended.
  const std::string entry(kAdmitted.substr(11, kAdmitted.size() - 13));
  write_authority(R"({"checks":[)" + entry + "," + entry + "]}");
  EXPECT_EQ(call("bot_trigger_run_check"), error(kProfileNotAdmitted)) << "two matches count as none";
  write_authority(R"({"checks":[)" + entry + R"(],"extra":1})");
  EXPECT_EQ(call("bot_trigger_run_check"), error(kAuthorityInvalid));
  std::string widened(kAdmitted);
  // A replaced length of 0 makes this an insertion in front of "argv".
  widened.replace(widened.find("\"argv\""), 0, R"("env":{},)");
  write_authority(widened);
  EXPECT_EQ(call("bot_trigger_run_check"), error(kAuthorityInvalid)) << "a profile member not listed";
  std::string other_bot(kAdmitted);
  // Five characters cover the name with its quotes, and the new name has the same length.
  other_bot.replace(other_bot.find("\"ana\""), 5, "\"bob\"");
  write_authority(other_bot);
  EXPECT_EQ(call("bot_trigger_run_check"), error(kProfileNotAdmitted));
}

TEST_F(TriggerTools, AnExecutionRunsItsOneCheckOnTheEventsCommit) {
  write_authority(std::string(kAdmitted));
  std::vector<std::string> runs;
  runtime->run_check = [&](const CheckProfile& check, std::string_view sha) -> std::expected<CheckRun, std::string> {
    // Keeps the profile and commit together as one text, so a single comparison covers everything
    // handed to the check.
    runs.push_back(json::to_json(check) + " " + std::string(sha));
    return std::unexpected(std::string("The check could not start."));
  };
  EXPECT_EQ(call("bot_trigger_run_check"), error("The check could not start."));
  // The attempt is spent even though the check never started, so a bot cannot retry within the
  // same turn.
  EXPECT_EQ(call("bot_trigger_run_check"), error(kCheckAlreadyRun)) << "also after a failed run";
  ASSERT_EQ(runs.size(), 1u);
  // Only the profile part of the authority entry reaches the check, and the commit is the event's
  // head.
  EXPECT_EQ(runs[0], R"({"projectId":"p","worktree":"main","argv":["make","test"]} )" + std::string(40, 'a'));

  // The attempt belongs to the execution, not to the commit: a new job for the same event may run
  // its check.
  const std::string next = start_job();
  runtime->run_check = [](const CheckProfile&, std::string_view sha) -> std::expected<CheckRun, std::string> {
    return CheckRun{.sha = std::string(sha), .passed = true, .exitCode = 0, .stdout_text = "ok\n", .stderr_text = ""};
  };
  // The raw string keeps the backslash and the letter n as two characters, which is how JSON
  // writes the line break in the output.
  EXPECT_EQ(call_as(next, "bot_trigger_run_check", json::Object{}),
            R"({"sha":")" + std::string(40, 'a') + R"(","passed":true,"exitCode":0,"stdout":"ok\n","stderr":""})");
}

class ForkTools : public TriggerTools {
 protected:
  // Static because it runs while the base class is still being constructed, before any member of
  // this fixture exists.
  static TriggerEvent fork_event() {
    TriggerEvent event = bot_triggers::job_fixture::pull_event();
    event.fork = true;
    return event;
  }
  ForkTools() : TriggerTools(fork_event()) {}
};

TEST_F(ForkTools, ForkCodeIsNeverChecked) {
  // The file admits exactly this check, so the fork flag is the only reason left to refuse.
  write_authority(std::string(kAdmitted));
  runtime->run_check = [](const CheckProfile&, std::string_view) -> std::expected<CheckRun, std::string> {
    ADD_FAILURE() << "fork code ran";
    return CheckRun{};
  };
  EXPECT_EQ(call("bot_trigger_run_check"), error(kForkCode));
}

// A registered checkout holding the commit the event names, for the check the tool runs itself.
struct CheckedRepo {
  fs::path repo = fs::canonical(test_support::make_temp_dir("tool-check")) / "repo";
  std::string head;
  CheckedRepo() {
    test_repos::make_repo(repo);
    // Prints a fixed word and a file from the working directory, so its output shows that the
    // script ran inside the checkout.
    test_support::write_file(repo / "run.sh", "printf 'checked %s' \"$(cat README.md)\"\n");
    test_repos::git(repo, {"add", "run.sh"});
    test_repos::git(repo, {"commit", "--quiet", "-m", "check"});
    // Read after the commit, because the check works on a checkout of this commit and would not
    // find run.sh in an earlier one.
    head = test_repos::git(repo, {"rev-parse", "HEAD"});
  }
};

// A registry with a single project "p", the id the admitted profile names. It returns the same
// checkout whatever project id is asked for.
class OneProject final : public RegisteredRepos {
 public:
  explicit OneProject(fs::path path) : path_(std::move(path)) {}
  std::vector<RegisteredProject> all_projects() override { return {{"p", "app"}}; }
  std::expected<std::vector<ProjectCheckout>, std::string> project_worktrees(const std::string&) override {
    return std::vector<ProjectCheckout>{{.path = path_.string(), .is_main = true}};
  }

 private:
  fs::path path_;
};

TriggerEvent pull_event_at(const std::string& head) {
  TriggerEvent event = bot_triggers::job_fixture::pull_event();
  event.headSha = head;
  return event;
}

class RealCheckTools : public TriggerTools {
 protected:
  // The repository must exist before the base class receives the event with its head, and bases
  // are initialized before members. Delegating with a parameter makes it available in time;
  // `checked_` takes it over afterwards.
  RealCheckTools() : RealCheckTools(std::make_shared<CheckedRepo>()) {}
  explicit RealCheckTools(std::shared_ptr<CheckedRepo> checked)
      : TriggerTools(pull_event_at(checked->head)), checked_(std::move(checked)) {}
  std::shared_ptr<CheckedRepo> checked_;
};

TEST_F(RealCheckTools, TheAdmittedCheckRunsIsolatedInACheckoutOfTheEventsCommit) {
  TARN_NEED_PROGRAMS("/usr/bin/bwrap", "/usr/bin/prlimit");
  std::string admitted(kAdmitted);
  // Six characters are the quoted worktree name. It becomes the checkout's path, written as JSON
  // so that special characters stay escaped.
  admitted.replace(admitted.find(R"("main")"), 6, json::write(json::Value(checked_->repo.string())));
  // The old command is 15 characters long, brackets and quotes included.
  admitted.replace(admitted.find(R"(["make","test"])"), 15, R"(["/bin/sh","run.sh"])");
  write_authority(admitted);
  // No run_check is set in this test, so the tool runs the check itself and finds the checkout
  // through this registry.
  runtime->repos = std::make_shared<OneProject>(checked_->repo);
  const std::string ran = call("bot_trigger_run_check");
  auto run = json::from_json<CheckRun>(ran);
  // An error text begins with "error: " and does not parse as JSON, so a refusal stops here and is
  // printed.
  ASSERT_TRUE(run) << ran;
  EXPECT_EQ(run->sha, checked_->head);
  EXPECT_TRUE(run->passed) << ran;
  // Searching backwards from position 0 is a test for the beginning only; the README's content is
  // left open.
  EXPECT_EQ(run->stdout_text.rfind("checked ", 0), 0u) << ran;
}

TEST_F(TriggerTools, AnAdmittedPublishersKeyMustBeAPrivateFileOutsideTheBotsByItsOwnPath) {
  const json::Value review = json::Object{{"baseSha", std::string(40, 'b')}, {"review", json::Object{{"body", "Fine."}}}};
  EXPECT_EQ(call("bot_trigger_publish_review", review), error(kNoPublisher)) << "no authority file";

  // Resolved first, because a temporary folder reached through a link would make the later paths
  // fail the rule on links instead of the one under test.
  const fs::path outside = fs::canonical(::test_support::make_temp_dir("trigger-key"));
  fs::create_directories(outside / "keys");
  fs::create_directory_symlink(outside / "keys", outside / "linked");
  ::test_support::write_file(outside / "keys" / "app.pem", "not a key");
  ::chmod((outside / "keys" / "app.pem").c_str(), 0600);
  ::test_support::write_file(outside / "keys" / "open.pem", "not a key");
  ::chmod((outside / "keys" / "open.pem").c_str(), 0644);
  ::test_support::write_file(profile.root / "ana" / "app.pem", "not a key");

  struct Case {
    std::string key;
    std::string_view answer;
  };
  // The order follows the checks a key has to pass. A relative path gets the same answer as a key
  // in a bot's folder. The paths with ".." and through "linked" lead to the very file the last
  // case uses, yet are refused for their spelling. That last case meets the path and mode rules
  // and fails only because its content is not a key.
  const Case cases[] = {
      {"keys/app.pem", kKeyInsideBots},
      {(profile.root / "ana" / "app.pem").string(), kKeyInsideBots},
      {(outside / "keys" / ".." / "keys" / "app.pem").string(), kKeyNotRegular},
      {(outside / "linked" / "app.pem").string(), kKeyNotRegular},
      {(outside / "keys" / "missing.pem").string(), kKeyUnverified},
      {(outside / "keys" / "open.pem").string(), kPrivateFileUnreadable},
      {(outside / "keys" / "app.pem").string(), tarn_github::catalog_github_pr::kAppKeyRefused},
  };
  // All cases use one turn and each gets its own answer, so a refusal over the key does not use up
  // the execution's review.
  for (const Case& c : cases) {
    write_authority(R"({"publishers":[{"bot":"ana","sourceId":"s1","repositoryId":4242,"installationId":1,)"
                    R"("appId":9,"privateKeyFile":)" + json::write(json::Value(c.key)) + "}]}");
    EXPECT_EQ(call("bot_trigger_publish_review", review), error(c.answer)) << c.key;
  }
}

// A pull request of the broker fake's repository: octo/tarn (42), number 12.
TriggerEvent broker_event(std::string_view head) {
  TriggerEvent event = bot_triggers::job_fixture::pull_event(std::string(head));
  event.repositoryId = 42;
  event.repository = "octo/tarn";
  event.pullRequest = 12;
  return event;
}

class BrokerTools : public TriggerTools {
 protected:
  BrokerTools() : TriggerTools(broker_event(test_support::BrokerFake::kHead)) {}
  // The base setup comes first, since the account is added to the catalog it creates.
  void SetUp() override {
    TriggerTools::SetUp();
    ASSERT_FALSE(fake.origin().empty());
    ASSERT_TRUE(bot_catalog::add_account(*runtime->catalog, "octo", CatalogProvider::Github,
                                         GithubOfficialSecret{.origin = fake.base(),
                                                              .token = std::string(test_support::BrokerFake::kSession)})
                    .has_value());
    // The new account is the last in the settings; its id is read back from there for the later
    // grants.
    account = bot_catalog::load_connector_settings(*runtime->catalog)->accounts.back().id;
  }
  // A second call changes the permission of the same repository. A failed assertion in here leaves
  // only this helper, not the calling test.
  void grant(bool can_comment) {
    ScopedRepository repository{.installation = 7, .repository = 42, .label = "octo/tarn"};
    repository.can_comment = can_comment;
    repository.official = OfficialScope{.origin = fake.base(), .generation = "g1",
                                        .token = std::string(test_support::BrokerFake::kGrant)};
    ASSERT_TRUE(bot_catalog::assign_account(*runtime->catalog, account, repository, profile.owner).has_value());
  }
  std::string publish(const std::string& turn) {
    return call_as(turn, "bot_trigger_publish_review",
                   json::Object{{"baseSha", std::string(test_support::BrokerFake::kBase)},
                                {"review", json::Object{{"body", "Looks sound."}}}});
  }

  test_support::BrokerFake fake;
  std::string account;
};

TEST_F(BrokerTools, OneReviewPerHeadCommitAndANewHeadMayBeReviewedAgain) {
  EXPECT_EQ(publish(key), error(bot_catalog::kNotGranted));
  grant(false);
  // Neither this refusal nor the one before it counts as an attempt, since the same turn publishes
  // successfully below.
  EXPECT_EQ(publish(key), error(bot_catalog::kReadOnly));
  grant(true);

  const std::string published = publish(key);
  EXPECT_NE(published.find("\"id\":9001"), std::string::npos) << published;
  // A new job for the same event has its own key but the same head commit, and the head is what
  // decides.
  const std::string second = start_job();
  EXPECT_EQ(publish(second), error(kReviewAlreadyAttempted)) << "another trigger run on the same head";

  const std::string other_head(40, '3');
  // Queued by hand because start_job would repeat the fixture's event with the old head. The
  // earlier jobs are running, so the next claim takes this one.
  profile.queue(5, std::nullopt, broker_event(other_head));
  auto claimed = bot_triggers::claim_job(*profile.state, std::nullopt);
  ASSERT_TRUE(claimed && *claimed);
  auto job = std::make_shared<const ClaimedJob>(std::move(**claimed));
  {
    // The inner block ends the lock before the publish call below.
    std::lock_guard lock(runtime->running_lock);
    runtime->running[turn_key(*job)] = job;
  }
  // The scripted id 9002 tells this answer from the first review's 9001.
  ASSERT_TRUE(fake.script(R"({"review":{"body":{"id":9002,"commitSha":")" + other_head + R"(","url":"u"}}})"));
  EXPECT_EQ(publish(turn_key(*job)), R"({"id":9002,"commitSha":")" + other_head + R"(","url":"u"})");
}

}  // namespace
}  // namespace tarn::bots::bot_trigger_runtime
