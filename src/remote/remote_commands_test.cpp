#include "remote/remote_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <future>
#include <memory>
#include <string>

#include "app/command_list.hpp"
#include "core/json.hpp"
#include "ipc/dispatcher.hpp"
#include "remote/fake_host_for_tests.hpp"
#include "support/must.hpp"
#include "support/recording_sinks.hpp"
#include "support/temp_env.hpp"
#include "support/dispatch_call.hpp"
#include "support/proc_files.hpp"

namespace tarn::remote {
namespace {

namespace json = tarn_core::json;
using test_hosts::ShellHost;

// The host commands as the window calls them, on a fresh app.db, with the
// stand-in ssh and the fake server for hosts.
struct HostCommands {
  // Declared first and so destroyed last: the state is built from this host's resource folder and
  // timings.
  ShellHost host;
  std::filesystem::path home = test_support::make_temp_dir("remote-home");
  test_support::TestApp app;
  // Built from the app's handle, so it must be declared after `app`.
  ipc::Dispatcher dispatcher{app.handle, command_list()};
  std::shared_ptr<RemoteState> state;

  HostCommands() {
    auto db = persistence::open_app_database(home / "app.db");
    test_support::must(db, "the app database did not open");
    state = std::make_shared<RemoteState>(home, *db, host.registry.resource_folder, host.registry.timings);
    // Commands receive their state from the app, so it has to be registered before the first call.
    app.state.manage(state);
  }
  ~HostCommands() { shutdown_remote(*state); }

  ipc::InvokeReply call(const std::string& command, const std::string& args = "{}") {
    return test_support::dispatch_call(dispatcher, command, args);
  }
  json::Value ok(const std::string& command, const std::string& args = "{}") {
    return test_support::dispatch_ok(dispatcher, command, args);
  }
  std::string failure(const std::string& command, const std::string& args) {
    return test_support::dispatch_failure(dispatcher, command, args);
  }
  // `directory` is inserted as raw JSON: a path needs its own quotes, and the default is the JSON
  // null.
  std::string add(const std::string& alias, const std::string& directory = "null") {
    auto saved = ok("remote_host_save",
                    R"({"id":null,"label":"Host )" + alias + R"(","alias":")" + alias + R"(","serverDirectory":)" + directory + "}");
    return *saved.as_object()->find("id")->as_string();
  }
};

TEST(RemoteHostCommands, AddListProbeAndRemove) {
  HostCommands c;
  const std::string id = c.add("shellhost");
  EXPECT_EQ(id.size(), 36u);
  // Comparing the written text also fixes the key order and shows that unset values are sent as
  // null, not left out.
  EXPECT_EQ(json::write(c.ok("remote_hosts")),
            R"([{"id":")" + id + R"(","label":"Host shellhost","alias":"shellhost","serverDirectory":null,)"
            R"("status":"offline","connectionDetail":null}])");

  // A command without a result answers null on success.
  EXPECT_TRUE(c.ok("remote_host_probe", R"({"id":")" + id + R"("})").is_null());
  EXPECT_EQ(*c.ok("remote_hosts").as_array()->at(0).as_object()->find("status")->as_string(), "connected");
  // Exactly one start is logged, with the host's id as its argument.
  EXPECT_EQ(c.host.logged("start"), std::vector<std::string>{id}) << "the server learns its host id";

  // A label edit keeps the link; a new server directory drops it.
  const std::string edit_label = R"({"id":")" + id + R"(","label":"Renamed","alias":"shellhost","serverDirectory":null})";
  EXPECT_EQ(*c.ok("remote_host_save", edit_label).as_object()->find("status")->as_string(), "connected");
  const std::string move = R"({"id":")" + id + R"(","label":"Renamed","alias":"shellhost","serverDirectory":"/tmp/tarn-elsewhere"})";
  EXPECT_EQ(*c.ok("remote_host_save", move).as_object()->find("status")->as_string(), "offline");

  EXPECT_EQ(json::write(c.ok("remote_host_remove", R"({"id":")" + id + R"("})")), "true");
  EXPECT_EQ(json::write(c.ok("remote_host_remove", R"({"id":")" + id + R"("})")), "false");
  EXPECT_EQ(json::write(c.ok("remote_hosts")), "[]");
  EXPECT_EQ(c.failure("remote_host_probe", R"({"id":")" + id + R"("})"), "No remote host has that ID");
}

// A host's previews stop on its removal whether or not its row was still
// there: one started for a host that another window removed goes too.
TEST(RemoteHostCommands, RemovingAHostStopsItsPreviewsWithOrWithoutARow) {
  HostCommands c;
  const std::string saved = c.add("shellhost");
  const std::string orphan = "6f1c2d3e-0000-4000-8000-0000000000c9";
  // The orphan id never had a row, so its removal answers false, yet its preview must be gone as
  // well.
  for (const auto& [id, deleted] : {std::pair{saved, "true"}, std::pair{orphan, "false"}}) {
    ASSERT_TRUE(preview::start_preview(c.state->previews, id, preview::slot_transport(c.host.slot()), 8080));
    EXPECT_EQ(json::write(c.ok("remote_host_remove", R"({"id":")" + id + R"("})")), deleted);
    EXPECT_TRUE(preview::list_previews(c.state->previews).empty()) << id;
  }
}

// Processes whose command line names `word`: the server of a host's link is given its host id.
std::size_t processes_naming(const std::string& word) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Processes appear in /proc as directories named by number; other entries are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string line = test_support::proc_text(entry.path() / "cmdline");
    if (line.find(word) != std::string::npos) ++count;
  }
  return count;
}

TEST(RemoteHostCommands, ExitEndsEveryHostsSsh) {
  HostCommands c;
  const std::string id = c.add("shellhost");
  ASSERT_TRUE(c.ok("remote_host_probe", R"({"id":")" + id + R"("})").is_null());
  // Without this check the final wait for zero would also pass if the search never found a
  // process.
  ASSERT_GT(processes_naming(id), 0u);
  // The fixture's destructor calls this again, so a second shutdown has to be harmless.
  shutdown_remote(*c.state);
  // Processes may take a moment to disappear after the shutdown, hence the polling.
  EXPECT_TRUE(test_hosts::wait_for([&] { return processes_naming(id) == 0; }));
}

TEST(RemoteHostCommands, RefusalsAreSentences) {
  HostCommands c;
  const std::string id = c.add("shellhost");
  EXPECT_EQ(c.failure("remote_host_save", R"({"id":null,"label":"Again","alias":"SHELLHOST","serverDirectory":null})"),
            "That SSH alias is already saved");
  EXPECT_EQ(c.failure("remote_host_save", R"({"id":")" + id + R"(","label":"x","alias":"other","serverDirectory":null})"),
            "An existing host's SSH alias cannot be changed. Add a new host instead");
  EXPECT_EQ(c.failure("remote_host_save",
                      R"({"id":"6f1c2d3e-0000-4000-8000-0000000000ff","label":"x","alias":"x","serverDirectory":null})"),
            "No remote host has that ID");

  // Stored directly through the registry, on the same state the dispatcher uses, so the next
  // command sees it.
  RemoteWorkspace checkout{.id = "6f1c2d3e-0000-4000-8000-0000000000c1", .host_id = id};
  checkout.checkout = {.path = "/srv/app", .git_common_dir = "/srv/app/.git", .git_identity = "1:2", .branch = "main", .head = "abc"};
  ASSERT_TRUE(registry::save_checkouts(c.state->registry, {checkout}));
  EXPECT_EQ(c.failure("remote_host_remove", R"({"id":")" + id + R"("})"), "Remove this host's saved checkouts first");
  const auto listed = c.ok("remote_checkouts");
  ASSERT_EQ(listed.as_array()->size(), 1u);
  EXPECT_EQ(*listed.as_array()->at(0).as_object()->find("hostId")->as_string(), id);
  EXPECT_EQ(c.ok("remote_hosts").as_array()->size(), 1u) << "nothing was removed";
}

TEST(RemoteHostCommands, FailedProbeShowsOnTheHost) {
  HostCommands c;
  // Set before the probe, which is when the host's platform is examined.
  c.host.platform("Darwin arm64");
  const std::string id = c.add("shellhost");
  const std::string text = "Tarn Server requires Linux on x86-64 or ARM64. Check that the SSH login shell is quiet.";
  EXPECT_EQ(c.failure("remote_host_probe", R"({"id":")" + id + R"("})"), text);
  // Copies the element, because the array belongs to a temporary reply that is gone after this
  // statement.
  const auto host = c.ok("remote_hosts").as_array()->at(0);
  EXPECT_EQ(*host.as_object()->find("status")->as_string(), "unsupported");
  // The sentence returned by the failed probe is also kept on the host, so a later listing can
  // still show it.
  EXPECT_EQ(*host.as_object()->find("connectionDetail")->as_string(), text);
}

}  // namespace
}  // namespace tarn::remote
