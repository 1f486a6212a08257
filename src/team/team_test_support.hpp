/*
 * Gives a test its own database file, a Team service over it, and helpers for both sides: some go
 * through the service, others run SQL beside it on the same store. SetUp opens the store first
 * because the service is built on it; a failed open ends SetUp there and leaves both pointers
 * null. The helpers add and ok record a failure and return a default value, so the test runs on
 * past them.
 */
#pragma once
// A Team over a real app.db in a temp folder, shared by the Team's tests.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "support/must.hpp"
#include "support/temp_env.hpp"
#include "team/team_service.hpp"
#include "team/team_store.hpp"

namespace tarn::team::testing_support {

inline constexpr const char* kWorktree = "/work/tree";

// Bots "bot-a" and "bot-b" exist; "bot-b" can be made to vanish.
class TeamStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = test_support::make_temp_dir("team") / "app.db";
    auto db = persistence::open_app_database(path);
    ASSERT_TRUE(db) << persistence::fmt_database_error(db.error());
    store = *db;
    // The callback reads bot_b_exists at the time of the call, so a test can set it to false after
    // SetUp and have "bot-b" vanish from a running Team.
    service = std::make_unique<TeamService>(
        store, [this](const std::string& id) { return id == "bot-a" || (id == "bot-b" && bot_b_exists); });
  }

  static NewTeamMember agent(std::string role, std::optional<std::string> parent = std::nullopt,
                             std::vector<std::string> deps = {}, std::optional<std::string> key = std::nullopt,
                             bool orchestrator = false, std::string worktree = kWorktree) {
    NewAgentMember m;
    m.role = std::move(role);
    m.parent_id = std::move(parent);
    m.depends_on = std::move(deps);
    m.key = std::move(key);
    m.orchestrator = orchestrator;
    m.worktree = std::move(worktree);
    m.task = "do it";
    return m;
  }
  TeamMember add(NewTeamMember entry, const std::optional<std::string>& notify = std::nullopt) {
    auto added = service->add_members({std::move(entry)}, notify);
    EXPECT_TRUE(added) << (added ? "" : team_error_message(added.error()));
    return added ? added->front() : TeamMember{};
  }
  // Takes a new snapshot per call, so it shows what is stored now, not the copy that add returned
  // earlier.
  TeamMember member(const std::string& id) {
    auto members = service->snapshot();
    test_support::must(members, "the team did not read");
    for (const auto& m : *members) {
      if (m.id == id) return m;
    }
    ADD_FAILURE() << "no member " << id;
    return {};
  }
  // Runs SQL straight on the file's connection, as another writer would.
  void sql(const std::string& statement) {
    auto conn = store->lock();
    auto done = conn->execute_batch(statement);
    ASSERT_TRUE(done) << done.error().message;
  }
  // Empty when the query fails, which also fails the test, and when the query itself yields no
  // value.
  template <typename T>
  std::optional<T> scalar(const std::string& query) {
    auto conn = store->lock();
    auto found = conn->query_one<T>(query);
    EXPECT_TRUE(found) << found.error().message;
    return found ? *found : std::nullopt;
  }
  // Every row of every table, as the sqlite3 program dumps them.
  std::string dump() const {
    std::string out;
    // The separate process opens the file itself, so it sees committed rows and not a transaction
    // still open on the store. With pclose as the deleter, the child is reaped on return.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("sqlite3 '" + path.string() + "' .dump").c_str(), "r"), pclose);
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
    return out;
  }
  static error::IpcError ipc(const TeamError& e) { return to_ipc_error(e); }
  template <typename T>
  static std::optional<TeamError> refusal(const TeamResult<T>& result) {
    return result ? std::nullopt : std::optional<TeamError>(result.error());
  }
  // The value of a result that must succeed.
  template <typename T>
  static T ok(TeamResult<T> result) {
    // EXPECT is used because ASSERT needs a function returning void; T must therefore have a
    // default value for the failing case.
    EXPECT_TRUE(result) << (result ? "" : team_error_message(result.error()));
    return result ? std::move(*result) : T{};
  }
  template <typename T>
  static std::string why(const TeamResult<T>& result) {
    return result ? std::string() : team_error_message(result.error());
  }

  // Declared before service and so destroyed after it, which keeps it alive for the callback that
  // reads it.
  bool bot_b_exists = true;
  std::filesystem::path path;
  std::shared_ptr<persistence::AppDatabase> store;
  std::unique_ptr<TeamService> service;
};

}  // namespace tarn::team::testing_support
