/*
 * Runs the engine commands end to end: each goes by name through a dispatcher to a BrowserService
 * with a temporary home folder and a release server of the test's own. Replies are compared as
 * JSON, so the exact error sentences are part of what is checked. Tests that need an install under
 * way hold back or slow the archive on the server, wait until it has been requested, and only then
 * send the next command.
 */
#include "browser/engine_commands.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/command_list.hpp"
#include "base/events.hpp"
#include "browser/engine_release_server.hpp"
#include "core/json.hpp"
#include "ipc/dispatcher.hpp"
#include "support/recording_sinks.hpp"
#include "support/temp_env.hpp"

namespace tarn::browser {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using namespace std::chrono_literals;

constexpr std::string_view kManifest = "/downloads/engine/browser-engine-manifest-linux-x64.json";
constexpr std::string_view kArchive = "/downloads/engine/engine-linux-x64.tar.gz";

/// The engine commands over a service whose manifests come from a local release server.
struct EngineFixture {
  // The service gets the setting of the fixture's own key, so manifests signed in publish are
  // accepted. It is managed in the app state because the commands receive it as ipc::State.
  EngineFixture() {
    events::install_event_set(app.state, events::build_event_set(events::kEventNames));
    service = BrowserService::create(home, events_out, nullptr, key.setting());
    app.state.manage(service);
  }
  ~EngineFixture() { service->close_browser(); }

  // The manifest is made from the archive and the signature from the exact manifest text, hence
  // the order. The paths are fixed, so publishing again replaces the earlier release.
  void publish(const std::string& version) {
    const std::string archive = test::tar_gz(test::engine_entries(version));
    const std::string manifest = test::manifest_text(version, archive);
    server.put(std::string(kManifest), manifest);
    server.put(std::string(kManifest) + ".sig", key.sign(manifest));
    server.put(std::string(kArchive), archive);
  }

  ipc::InvokeReply call(const std::string& command, const std::string& args = "{}") {
    // Shared with the resolver, because an answer may come after the wait below has given up and
    // this function has returned; the promise must still exist then.
    auto promise = std::make_shared<std::promise<ipc::InvokeReply>>();
    auto future = promise->get_future();
    ipc::Resolver resolver = [promise](ipc::InvokeReply reply) { promise->set_value(std::move(reply)); };
    EXPECT_TRUE(dispatcher.invoke(ipc::Invoke{command, args, "main"}, resolver)) << command;
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer from " << command;
      return {};
    }
    return future.get();
  }

  // Gives the state as JSON text, so callers compare with the quotes included. An error reply
  // yields a text that matches no state and shows the reply in the test output.
  std::string state_of(const ipc::InvokeReply& reply) {
    auto status = json::from_json<EngineStatus>(reply.json);
    if (!status) return "not a status: " + reply.json;
    return std::string(json::to_json(status->state));
  }

  // The order of these members matters: address takes its URL from server, and events_out writes
  // to the vector and lock declared before it. Destruction runs in reverse, so the dispatcher and
  // the service handle go before the things they use.
  test::SigningKey key;
  test::ReleaseServer server;
  test_support::ScopedEnv address{"TARN_ENGINE_MANIFEST_URL", server.url(std::string(kManifest)).c_str()};
  fs::path home = test_support::make_temp_dir("engine-home");
  std::vector<std::string> state_events;
  std::mutex state_events_lock;
  std::shared_ptr<BrowserEvents> events_out = std::make_shared<BrowserEvents>([this](std::string_view name, std::string) {
    std::lock_guard hold(state_events_lock);
    state_events.emplace_back(name);
  });
  test_support::TestApp app;
  std::shared_ptr<BrowserService> service;
  ipc::Dispatcher dispatcher{app.handle, command_list()};
};

TEST(EngineCommands, InstallSendsProgressAndAnswersTheNewStatus) {
  EngineFixture f;
  EXPECT_EQ(f.state_of(f.call("browser_engine_status")), R"("missing")");
  // A browser that could not start for want of its engine...
  ASSERT_FALSE(f.service->ensure_running());
  EXPECT_EQ(f.service->status(), BrowserStatus::Failed);
  // Drops the events of the failed start, so the check after the install sees only its own.
  f.state_events.clear();

  f.publish("2.0");
  const auto installed = f.call("browser_engine_install", R"({"force":false})");
  ASSERT_TRUE(installed.ok) << installed.json;
  EXPECT_EQ(f.state_of(installed), R"("ready")");
  // ...shows as stopped and can be opened again.
  EXPECT_EQ(f.service->status(), BrowserStatus::Stopped);
  // Exactly one event: the install cleared the failure and published the state once.
  EXPECT_EQ(f.state_events, std::vector<std::string>{"browser-state-changed"});

  std::vector<std::string> progress;
  for (const auto& event : f.app.events.events()) {
    if (event.name == kBrowserEngineProgressEvent) progress.push_back(event.payload_json);
  }
  // The last two events are checked by content; at least two more must have come before them.
  ASSERT_GE(progress.size(), 4u);
  EXPECT_EQ(progress.back(), R"({"progress":{"phase":"done","received":0,"total":0}})");
  EXPECT_EQ(progress[progress.size() - 2], R"({"progress":{"phase":"unpacking","received":0,"total":0}})");

  const auto removed = f.call("browser_engine_remove");
  ASSERT_TRUE(removed.ok) << removed.json;
  EXPECT_EQ(f.state_of(removed), R"("missing")");
  EXPECT_TRUE(fs::exists(f.home / "engine/downloads"));
  // symlink_status looks at the link itself, so a link left dangling would still count as existing
  // and fail this check.
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.home / "engine/current")));
}

TEST(EngineCommands, AnInstallUnderWayRefusesAnotherInstallAndARemoval) {
  EngineFixture f;
  f.publish("1.0");
  // A first engine is put in place so the test can show that it survives the refused removal and
  // stays usable during the second install.
  ASSERT_TRUE(f.call("browser_engine_install", R"({"force":false})").ok);
  f.publish("2.0");
  // With the archive held back, the second install stays inside its guard until release is called.
  f.server.hold(std::string(kArchive));
  auto first = std::async(std::launch::async, [&] { return f.call("browser_engine_install", R"({"force":false})"); });
  // The install of 1.0 already asked for the archive once, so the held request is the second.
  ASSERT_TRUE(f.server.wait_for_request(std::string(kArchive), 2));

  constexpr std::string_view busy = R"({"kind":"browser","message":"an engine is being installed already"})";
  // Sent with force to show that it does not get past the guard.
  const auto second = f.call("browser_engine_install", R"({"force":true})");
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.json, busy);
  const auto removal = f.call("browser_engine_remove");
  EXPECT_FALSE(removal.ok);
  EXPECT_EQ(removal.json, busy);
  EXPECT_TRUE(fs::exists(f.home / "engine/current/tarn-browser-host"));
  // Status is answered meanwhile, with what is on disk.
  EXPECT_EQ(f.state_of(f.call("browser_engine_status")), R"("ready")");

  f.server.release();
  const auto done = first.get();
  ASSERT_TRUE(done.ok) << done.json;
  EXPECT_EQ(fs::read_symlink(f.home / "engine/current"), "release-2.0");
  // The guard is free again.
  EXPECT_TRUE(f.call("browser_engine_remove").ok);
}

TEST(EngineCommands, CancelEndsTheInstallUnderWayAtOnceAndTheNextOneRuns) {
  EngineFixture f;
  f.publish("2.0");
  // The archive is sent slowly, so the install is still downloading when the cancel arrives.
  f.server.trickle(std::string(kArchive), 250ms);
  auto first = std::async(std::launch::async, [&] { return f.call("browser_engine_install", R"({"force":false})"); });
  ASSERT_TRUE(f.server.wait_for_request(std::string(kArchive)));
  const auto cancel = f.call("browser_engine_cancel");
  ASSERT_TRUE(cancel.ok) << cancel.json;
  // The command returns void, which is answered as JSON null.
  EXPECT_EQ(cancel.json, "null");
  // Well before any of the download's own limits.
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  const auto cancelled = first.get();
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(cancelled.json, R"({"kind":"browser","message":"the engine install was cancelled"})");
  EXPECT_FALSE(fs::exists(f.home / "engine/downloads/engine.tar.gz.part"));
  EXPECT_EQ(f.state_of(f.call("browser_engine_status")), R"("missing")");

  // A cancel with no install under way is not kept for the next one.
  EXPECT_TRUE(f.call("browser_engine_cancel").ok);
  f.publish("2.0");
  const auto installed = f.call("browser_engine_install", R"({"force":false})");
  ASSERT_TRUE(installed.ok) << installed.json;
  EXPECT_EQ(f.state_of(installed), R"("ready")");
}

TEST(EngineCommands, AFailedInstallIsABrowserError) {
  EngineFixture f;
  f.publish("2.0");
  // The manifest itself stays valid; only its signature is swapped for one made with a fresh key
  // over other text. The expected message shows that the differing key is what gets reported.
  f.server.put(std::string(kManifest) + ".sig", test::SigningKey().sign("something else"));
  const auto failed = f.call("browser_engine_install", R"({"force":false})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json,
            R"({"kind":"browser","message":"the engine manifest is not signed by Tarn (The signature was created )"
            R"(with a different key than the one provided), so nothing was downloaded"})");
}

}  // namespace
}  // namespace tarn::browser
