/*
 * Builds a new service over its own Team and fake host for each test, and drives it through the
 * tool entry with JSON arguments, as strings a test can write inline. SetUp joins the parts and
 * registers the lead, whose session is the default caller. Tool calls go through `call`, which
 * unpacks the reply; `ok` and `refusal` add the expected outcome, and `add` and `worker` build on
 * `ok`. The shared pointers let a test arrange or inspect state behind the tools.
 */
#pragma once
// The orchestration over a real Team on a temp app.db and the in-memory host,
// with short waits; an orchestrator agent holds session "orch".

#include <gtest/gtest.h>

#include "orchestration/fake_host_for_tests.hpp"
#include "orchestration/service.hpp"
#include "orchestration/tools.hpp"
#include "support/temp_env.hpp"

namespace tarn::orchestration::testing_support {

inline constexpr const char* kTeamWorktree = "/work/tree";
inline constexpr const char* kOrchestrator = "orch";

// After an error `text` holds the refusal sentence and `value` stays default.
struct ToolReply {
  bool error = false;
  std::string text;
  json::Value value;  // the parsed answer on success
};

class OrchestrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = persistence::open_app_database(test_support::make_temp_dir("orchestration") / "app.db");
    ASSERT_TRUE(db) << persistence::fmt_database_error(db.error());
    database = *db;
    team = std::make_shared<team::TeamService>(database, [](const std::string& id) { return id == "helper"; });
    host = std::make_shared<FakeHost>();
    ServiceTimes times;
    // Set before the service is built, which keeps its own constant copy. Polls stay far below the
    // waits: 300 ms at 5 ms steps leaves room for about 60 looks.
    times.settle_delay = std::chrono::milliseconds(10);
    times.task_take_wait = std::chrono::milliseconds(300);
    times.poll = std::chrono::milliseconds(5);
    times.check_poll = std::chrono::milliseconds(10);
    times.turn_grace = std::chrono::milliseconds(100);
    service = std::make_shared<OrchestrationService>(team, host, times);
    host->open_terminal(kOrchestrator);
    team::NewAgentMember lead;
    lead.role = "Lead";
    lead.orchestrator = true;
    lead.worktree = kTeamWorktree;
    lead.session_id = kOrchestrator;
    auto added = team->add_member(lead);
    // A fatal failure ends SetUp and gtest skips the test body, so no test runs without a lead.
    ASSERT_TRUE(added);
    lead_id = added->id;
  }

  ToolReply call(const std::string& tool, std::string_view arguments, const std::string& session = kOrchestrator) {
    auto parsed = json::parse(arguments);
    EXPECT_TRUE(parsed) << arguments;
    // Arguments that do not parse fail the test, yet the call goes on with a default value.
    auto answer = tools::run_tool(*service, session, tool, parsed ? *parsed : json::Value());
    const auto& object = *answer.as_object();
    ToolReply reply;
    reply.error = *object.find("isError")->as_bool();
    reply.text = *object.find("content")->as_array()->front().as_object()->find("text")->as_string();
    // A refusal is a plain sentence, so only a success is parsed as JSON.
    if (!reply.error) reply.value = *json::parse(reply.text);
    return reply;
  }
  /// The sentence of a call that must fail.
  std::string refusal(const std::string& tool, std::string_view arguments, const std::string& session = kOrchestrator) {
    auto reply = call(tool, arguments, session);
    EXPECT_TRUE(reply.error) << tool << " answered " << reply.text;
    return reply.text;
  }
  /// The answer of a call that must succeed.
  json::Value ok(const std::string& tool, std::string_view arguments, const std::string& session = kOrchestrator) {
    auto reply = call(tool, arguments, session);
    EXPECT_FALSE(reply.error) << tool << ": " << reply.text;
    return reply.value;
  }
  team::TeamMember member(const std::string& id) {
    // Read anew on each call, so a change a tool has just made shows; a `TeamMember` kept from
    // before would not have it.
    auto all = team->snapshot();
    for (const auto& m : *all) {
      if (m.id == id) return m;
    }
    ADD_FAILURE() << "no member " << id;
    return {};
  }
  /// Adds a member under the lead and answers its id.
  std::string add(std::string_view role) {
    // The role enters the JSON unescaped, so it must hold no quote or backslash.
    auto answer = ok("tarn_member_add", fmt::format(R"({{"role":"{}","task":"do {}"}})", role, role));
    const json::Value* id = answer.is_object() ? answer.as_object()->find("memberId") : nullptr;
    return id ? *id->as_string() : std::string();
  }
  /// Adds and starts a Claude worker in the team's worktree; answers its member id and terminal.
  std::pair<std::string, std::string> worker(std::string_view role) {
    const std::string id = add(role);
    auto started = ok("tarn_worker_start", fmt::format(R"({{"memberId":"{}","agent":"claude","worktree":"current"}})", id));
    EXPECT_FALSE(started.is_null());
    // The start records the terminal as the member's session, hence the second read.
    return {id, *member(id).session_id};
  }

  std::shared_ptr<persistence::AppDatabase> database;
  std::shared_ptr<team::TeamService> team;
  std::shared_ptr<FakeHost> host;
  std::shared_ptr<OrchestrationService> service;
  std::string lead_id;
};

}  // namespace tarn::orchestration::testing_support
