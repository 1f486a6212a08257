// The desktop's wiring: the connections command reaches the receiver through
// the registered runtime, which refuses until the trigger runner started,
// then listens on the configured port and shows each source's receipts.

#include "bots/webhooks/desktop_receiver.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bots/connections/connections_command_body.hpp"
#include "bots/connections/webhook_runtime.hpp"
#include "bots/webhooks/webhook_port.hpp"
#include "bots/webhooks/webhook_receiver.hpp"
#include "bots/webhooks/webhooks_test_support.hpp"
#include "support/loopback_ports.hpp"
#include "support/recording_sinks.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots::trigger_webhook_receiver {
namespace {

namespace act = bot_connections::connection_action;

// The desktop as it starts: the trigger state and the store in its app state,
// then the receiver's wiring, which registers the runtime and its state.
struct ReceiverDesk {
  test_support::TestApp app;
  std::shared_ptr<bot_connections::WebhookRuntime> runtime;
  std::shared_ptr<WebhookState> state;

  // The trigger state and the store are registered before the setup call, and the runtime and
  // webhook state are looked up only after it, since the setup creates them.
  ReceiverDesk(const std::filesystem::path& bots, const std::shared_ptr<bot_connections::ConnectionStore>& store) {
    app.state.manage(bot_triggers::open_trigger_state(bots, {}));
    app.state.manage(store);
    setup_webhook_receiver(app.handle);
    runtime = app.state.try_get<bot_connections::WebhookRuntime>();
    state = app.state.try_get<WebhookState>();
  }
};

// Follows a connection from the refusal before the runner starts, through creation, test and
// enabling, to a real signed request over HTTP whose receipt then shows up in the command's list.
TEST(DesktopReceiver, TheConnectionsCommandWaitsForTheRunnerThenUsesTheConfiguredPort) {
  const auto home = test_support::make_temp_dir("desktop-receiver");
  test_support::CatalogueOnDisk catalogue(home / "bots");
  catalogue.make_bot("ana");
  auto store = std::make_shared<bot_connections::ConnectionStore>(home / "bot-connections.json");
  store->attach_catalog(catalogue.state);
  const ReceiverDesk desk(home / "bots", store);
  ASSERT_TRUE(desk.runtime && desk.state);
  const auto& runtime = desk.runtime;
  const auto& state = desk.state;
  auto run = [&](const bot_connections::ConnectionAction& action) {
    return bot_connections::bots_connections_blocking(home / "bots", *store, runtime.get(), "ana", action);
  };

  // Creating a custom webhook needs a running receiver, so without a runner the whole action fails
  // with the runtime's message.
  auto early = run(act::Create{.kind = ConnectionKind::Generic, .repo = "", .repositoryId = "", .publicOrigin = ""});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message, bot_connections::kNoDesktopRunner);
  EXPECT_FALSE(runtime->receiver_port().running);

  // Nothing needs the receiver yet, so the runner's start starts none.
  on_runner_started(state);
  EXPECT_FALSE(runtime->receiver_port().running);

  const auto free_port = test_support::port_to_bind_later();
  ASSERT_TRUE(free_port) << free_port.error();
  const int wanted = *free_port;
  // Set before the create, since that action starts the receiver and the port is read at that
  // moment.
  test_support::ScopedEnv env(std::string(kPortVariable), std::to_string(wanted).c_str());
  auto made = run(act::Create{.kind = ConnectionKind::Generic, .repo = "", .repositoryId = "", .publicOrigin = ""});
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(runtime->receiver_port().port, wanted);
  const bot_connections::ConnectionView view = made->connections.back();
  EXPECT_EQ(view.localUrl, bot_connections::local_hook_url(static_cast<std::uint16_t>(wanted), view.id));
  // Both this test and the enabling below are needed: a source that lacks either counts as paused,
  // and the delivery would get 204 instead of 202.
  ASSERT_TRUE(run(act::Test{.id = view.id})) << "the test delivery reached this receiver";
  ASSERT_TRUE(run(act::SetEnabled{.id = view.id, .enabled = true}));

  const std::string body = R"({"event_id":"one"})";
  const std::string stamp = test_support::now_text();
  // Signs by version 2: the digest covers the timestamp, a dot and the body, so the header and the
  // signed text must use the same stamp.
  http::Request request{.method = "POST",
                        .url = *view.localUrl,
                        .headers = {{"Content-Type", "application/json"},
                                    {"X-Tarn-Timestamp", stamp},
                                    {"X-Hub-Signature-256",
                                     "sha256=" + test_support::SigningReceiver::hmac_hex(*made->signingSecret,
                                                                                          stamp + "." + body)}},
                        .body = body};
  // Keeps a proxy set in the environment from taking the request meant for the local port.
  request.no_proxy = true;
  auto answer = http::exchange(request, {}, [](std::string_view) { return true; });
  ASSERT_TRUE(answer) << answer.error().detail;
  EXPECT_EQ(answer->status, 202);
  auto listed = run(act::List{});
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->connections.back().recent.size(), 1u);
  EXPECT_EQ(listed->connections.back().recent[0].runId, std::nullopt);
}

// Breaks the listening socket from outside and checks that the receiver notices by itself, that
// only the bot with a local webhook is told, and that the reason stays in ana's answers until a
// new test starts the receiver again.
TEST(DesktopReceiver, AReceiverThatStopsForGoodIsToldToTheViewsOfItsBotsUntilATestStartsItAgain) {
  const auto home = test_support::make_temp_dir("receiver-stopped");
  test_support::CatalogueOnDisk catalogue(home / "bots");
  catalogue.make_bot("ana");
  catalogue.make_bot("ben");
  auto store = std::make_shared<bot_connections::ConnectionStore>(home / "bot-connections.json");
  store->attach_catalog(catalogue.state);
  std::mutex told_lock;
  std::vector<std::string> told;
  // The mutex is needed because the listener can run on another thread than the test, as it does
  // when the receiver stops.
  store->attach_listener([&](const std::string& bot) {
    std::lock_guard hold(told_lock);
    told.push_back(bot);
  });
  const auto told_to = [&](std::string_view bot) {
    std::lock_guard hold(told_lock);
    return std::ranges::count(told, bot);
  };
  const ReceiverDesk desk(home / "bots", store);
  ASSERT_TRUE(desk.runtime && desk.state);
  const auto& runtime = desk.runtime;
  const auto& state = desk.state;
  // No connection exists yet, so this only marks the runner as present; the create below starts
  // the receiver.
  on_runner_started(state);
  auto run = [&](std::string_view bot, const bot_connections::ConnectionAction& action) {
    return bot_connections::bots_connections_blocking(home / "bots", *store, runtime.get(), bot, action);
  };
  const auto free_port = test_support::port_to_bind_later();
  ASSERT_TRUE(free_port) << free_port.error();
  const int port = *free_port;
  test_support::ScopedEnv env(std::string(kPortVariable), std::to_string(port).c_str());
  auto made = run("ana", act::Create{.kind = ConnectionKind::Generic, .repo = "", .repositoryId = "", .publicOrigin = ""});
  ASSERT_TRUE(made) << made.error().message;
  const std::string id = made->connections.back().id;
  ASSERT_TRUE(run("ana", act::Test{.id = id}));
  ASSERT_TRUE(run("ana", act::SetEnabled{.id = id, .enabled = true}));
  EXPECT_EQ(made->receiverStopped, std::nullopt);
  // The actions so far may have told ana already, so the later check looks for a count above this
  // one and not above zero.
  const auto before = told_to("ana");

  // What a program holding the listener could do to it.
  const int listener = test_support::listener_of(static_cast<std::uint16_t>(port));
  ASSERT_GE(listener, 0);
  // On a listening socket, shutdown ends accepting while the descriptor stays open, so the
  // receiver sees its accept fail rather than a closed socket.
  ASSERT_EQ(::shutdown(listener, SHUT_RDWR), 0);
  // The stop is noticed on the receiver's side some time after the shutdown returns, so the test
  // has to wait for it.
  ASSERT_TRUE(test_support::wait_for([&] { return told_to("ana") > before; })) << "the bot's views are told to read again";
  EXPECT_EQ(told_to("ben"), 0) << "a bot without a local webhook loses nothing";
  auto listed = run("ana", act::List{});
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_FALSE(runtime->receiver_port().running);
  ASSERT_TRUE(listed->receiverStopped);
  EXPECT_TRUE(listed->receiverStopped->starts_with(
      "The local webhook receiver stopped: it could not accept connections ("))
      << *listed->receiverStopped;
  auto other = run("ben", act::List{});
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_EQ(other->receiverStopped, std::nullopt);
  // Pausing a connection does not start the receiver, so the answer repeats the reason already
  // listed.
  auto paused = run("ana", act::SetEnabled{.id = id, .enabled = false});
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->receiverStopped, listed->receiverStopped) << "said with every answer until it starts again";

  // A test needs a running receiver and so starts it again, on the same port, which clears the
  // reason from this answer and from later ones.
  auto tested = run("ana", act::Test{.id = id});
  ASSERT_TRUE(tested) << tested.error().message;
  EXPECT_EQ(tested->receiverStopped, std::nullopt);
  EXPECT_EQ(runtime->receiver_port().port, port);
  auto after = run("ana", act::List{});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->receiverStopped, std::nullopt);
}

// Calls on_runner_started twice on the same state: first with the configured port taken, which
// must leave the runner marked as present without a receiver, then with a free port, where the
// receiver starts.
TEST(DesktopReceiver, TheRunnerStartsTheReceiverWhenAConnectionNeedsItAndGoesOnWithoutOne) {
  const auto home = test_support::make_temp_dir("runner-start");
  auto store = std::make_shared<bot_connections::ConnectionStore>(home / "bot-connections.json");
  // Written by hand, because the connections command could not create a local webhook without a
  // runner.
  bot_connections::Connection local;
  local.bot = "ana";
  local.incarnation = std::string(32, 'a');
  local.token = std::string(64, 'b');
  local.view.id = std::string(32, 'c');
  // Only the presence of a local URL makes the record need the receiver; the port 1 in it plays no
  // part in which port is opened.
  local.view.localUrl = bot_connections::local_hook_url(1, local.view.id);
  {
    std::lock_guard hold(store->file_lock());
    ASSERT_TRUE(bot_connections::save_connections_file(*store, {local}));
  }
  auto state = std::make_shared<WebhookState>();
  state->triggers = bot_triggers::open_trigger_state(home, {});
  state->connections = store;

  // Occupies a port for the whole test, so that the first start cannot bind it.
  test_support::HeldPort taken(true);
  {
    test_support::ScopedEnv env(std::string(kPortVariable), std::to_string(taken.port()).c_str());
    on_runner_started(state);
  }
  EXPECT_TRUE(state->desktop_runner) << "the runner counts as present without a receiver";
  EXPECT_FALSE(receiver_port(*state));

  const auto free_port = test_support::port_to_bind_later();
  ASSERT_TRUE(free_port) << free_port.error();
  const int wanted = *free_port;
  test_support::ScopedEnv env(std::string(kPortVariable), std::to_string(wanted).c_str());
  // The flag is already set from the first call; the start is tried again all the same and now
  // reads the new port.
  on_runner_started(state);
  EXPECT_EQ(receiver_port(*state), wanted);
}

}  // namespace
}  // namespace tarn::bots::trigger_webhook_receiver
