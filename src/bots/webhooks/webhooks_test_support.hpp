/*
 * Lets a test drive the webhook receiver end to end over real HTTP. SetUp joins a connection
 * store, a trigger state that asks that store for its sources, and a receiver whose port is used
 * by the connection actions and the requests alike. A test then usually calls connect, rule and
 * deliver in that order and reads the result from the Answer or, through count, from the database.
 * Helpers note most failures with EXPECT and return what they have, so a test runs on after a
 * failed step.
 */
#pragma once
// A profile for receiver and intake tests: bots with owner keys, a real
// connections file and trigger database, the receiver started on a free
// loopback port, connections made, tested and enabled through the
// connection actions, and signed deliveries sent over libcurl.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http_exchange.hpp"
#include "bots/connections/connection_actions.hpp"
#include "bots/connections/connection_store.hpp"
#include "bots/connections/connections_test_support.hpp"
#include "bots/connections/trigger_sources.hpp"
#include "bots/model/trigger_records.hpp"
#include "bots/triggers/trigger_store.hpp"
#include "bots/webhooks/desktop_receiver.hpp"
#include "bots/webhooks/webhook_receiver.hpp"
#include "bots/webhooks/webhook_state.hpp"
#include "core/sqlite.hpp"
#include "support/must.hpp"
#include "support/temp_env.hpp"

namespace test_support {

/// What came back: the status and the two headers replies may carry.
struct Answer {
  long status = 0;
  std::optional<std::string> allow;
  std::optional<std::string> retry_after;
};

/// A connection made for a test, with its signing secret.
struct Hook {
  std::string id;
  std::string secret;
  // Taken from the connection's signing version in connect; it decides whether deliver adds a
  // timestamp and signs it.
  bool timestamped = false;
};

// Unix time in whole seconds as decimal text, moved by `shift` seconds: now_text(-600) is a stamp
// ten minutes old.
inline std::string now_text(std::int64_t shift = 0) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count() + shift);
}

inline std::string fixture(const std::string& name) {
  return read_file(test_support::source_dir() / "src/bots/webhooks/testdata" / name);
}

class WebhookProfile : public ::testing::Test {
 protected:
  // Must stay the first member: members are initialised in order of declaration, and the catalogue
  // and the store build their paths from it.
  std::filesystem::path home = make_temp_dir("webhooks");
  CatalogueOnDisk catalogue{home / "bots"};
  std::shared_ptr<tarn::bots::bot_connections::ConnectionStore> store =
      std::make_shared<tarn::bots::bot_connections::ConnectionStore>(home / "bot-connections.json");
  std::shared_ptr<tarn::bots::bot_triggers::TriggerState> triggers;
  std::shared_ptr<tarn::bots::trigger_webhook_receiver::WebhookState> state =
      std::make_shared<tarn::bots::trigger_webhook_receiver::WebhookState>();
  std::uint16_t port = 0;
  // The owner key of the bot "ana", set in SetUp; connect falls back to it.
  std::string ana;
  // Guards told and told_under_lock, which the listener writes on whichever thread calls it, so a
  // test should hold it while reading them.
  std::mutex told_lock;
  std::vector<std::string> told;     // bots the listener was told about
  bool told_under_lock = false;      // whether a listener call ran while the file lock was held

  void SetUp() override {
    namespace bots = tarn::bots;
    namespace conn = tarn::bots::bot_connections;
    namespace trig = tarn::bots::bot_triggers;
    namespace recv = tarn::bots::trigger_webhook_receiver;
    store->attach_catalog(catalogue.state);
    store->attach_listener([this](const std::string& bot) {
      std::unique_lock<std::mutex> probe(store->file_lock(), std::try_to_lock);
      std::lock_guard hold(told_lock);
      // The flag only ever goes from false to true, so one bad call still shows after many good
      // ones.
      if (!probe.owns_lock()) told_under_lock = true;
      told.push_back(bot);
    });
    // The callback lives on with the trigger state, so it holds the store weakly; a shared pointer
    // here would keep the store alive for as long as the trigger state.
    std::weak_ptr<conn::ConnectionStore> weak = store;
    triggers = trig::open_trigger_state(home / "bots", [weak](std::string_view bot, std::string_view owner)
                                                           -> std::expected<std::vector<bots::TriggerSource>, std::string> {
      auto alive = weak.lock();
      // A store that is gone counts as having no sources, whereas a failed lookup is passed on as
      // an error with its message.
      if (!alive) return std::vector<bots::TriggerSource>();
      auto sources = conn::lock_connections(*alive, bot, owner);
      if (!sources) return std::unexpected(sources.error().message);
      return std::move(*sources);
    });
    // Both stores are put in before the state goes to ensure_receiver, so the receiver never
    // starts on null stores.
    state->triggers = triggers;
    state->connections = store;
    ana = catalogue.make_bot("ana");
    // Port 0 lets the system pick a free port, so test runs side by side do not collide. The
    // number picked comes back in `started`.
    auto started = recv::ensure_receiver(state, 0, recv::admit_all());
    ASSERT_TRUE(started) << started.error();
    port = *started;
  }

  // Passes the receiver to each action as running on the port chosen in SetUp, so an action that
  // needs to reach it gets the real port.
  tarn::bots::bot_connections::Result<tarn::bots::bot_connections::ConnectionUpdate> act(
      const tarn::bots::bot_connections::ConnectionAction& action, const std::string& bot, const std::string& owner) {
    return tarn::bots::bot_connections::apply_connection_action(*store, bot, owner, action,
                                                                {.running = true, .port = port});
  }

  /// A connection made, tested through the receiver and enabled.
  Hook connect(tarn::bots::ConnectionKind kind = tarn::bots::ConnectionKind::Generic, const std::string& bot = "ana",
               std::optional<std::string> owner = std::nullopt, const std::string& repository_id = "") {
    namespace act_ = tarn::bots::bot_connections::connection_action;
    // The fallback is ana's key whatever `bot` is, so a test that names another bot has to pass
    // that bot's owner too.
    const std::string key = owner.value_or(ana);
    auto made = act(act_::Create{.kind = kind, .repo = "", .repositoryId = repository_id, .publicOrigin = ""}, bot, key);
    EXPECT_TRUE(made && made->signingSecret) << (made ? "no secret" : made.error().message);
    if (!made || !made->signingSecret) return {};
    // Relies on the new connection being the last in the returned list. The secret is copied into
    // the hook here because deliver needs it for every signature.
    Hook hook{made->connections.back().id, *made->signingSecret, made->connections.back().signingVersion == 2};
    // If testing or enabling fails, the failure is recorded but the hook is still returned with
    // its id and secret.
    auto tested = act(act_::Test{.id = hook.id}, bot, key);
    EXPECT_TRUE(tested) << (tested ? "" : tested.error().message);
    auto enabled = act(act_::SetEnabled{.id = hook.id, .enabled = true}, bot, key);
    EXPECT_TRUE(enabled) << (enabled ? "" : enabled.error().message);
    return hook;
  }

  /// A saved, enabled rule of the bot on `source`.
  std::string rule(const std::string& source, std::vector<tarn::bots::TriggerEventKind> events,
                   std::function<void(tarn::bots::TriggerConfig&)> adjust = {}, const std::string& bot = "ana") {
    namespace req = tarn::bots::trigger_request;
    tarn::bots::TriggerConfig config;
    // The counter gives each rule of one test its own name: "Rule 1", then "Rule 2".
    config.name = "Rule " + std::to_string(++rules_made_);
    config.sourceId = source;
    config.events = std::move(events);
    config.instructions = "Look at the event.";
    // Runs after the defaults are set and before the save, so it can replace any of them, the name
    // and the source included.
    if (adjust) adjust(config);
    auto saved = tarn::bots::bot_triggers::apply_trigger_request(*triggers, bot, req::Save{std::nullopt, config});
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().message);
    if (!saved || saved->triggers.empty()) return {};
    // The id is read from the end of the returned list, which relies on a new rule being added
    // last. The rule is then enabled by a second request.
    const std::string id = saved->triggers.back().id;
    auto enabled = tarn::bots::bot_triggers::apply_trigger_request(*triggers, bot, req::Enable{id, true});
    EXPECT_TRUE(enabled) << (enabled ? "" : enabled.error().message);
    return id;
  }

  /// Any request to the receiver, as written.
  Answer send(const std::string& method, const std::string& target, tarn::http::Headers headers,
              std::optional<std::string> body) {
    tarn::http::Request request{.method = method,
                                .url = "http://127.0.0.1:" + std::to_string(port) + target,
                                .headers = std::move(headers),
                                .body = std::move(body),
                                .timeout = std::chrono::milliseconds(20000)};
    // Keeps a proxy configured on the machine from taking a request meant for the loopback
    // address.
    request.no_proxy = true;
    // Body chunks are accepted and dropped, since an Answer carries only the status and two
    // headers.
    auto answer = tarn::http::exchange(request, {}, [](std::string_view) { return true; });
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().detail);
    // Without any reply the Answer keeps status 0, which no HTTP reply has, so a check for a
    // certain status fails as well.
    if (!answer) return {};
    Answer out{.status = answer->status};
    if (auto allow = answer->header("allow")) out.allow = std::string(*allow);
    if (auto retry = answer->header("retry-after")) out.retry_after = std::string(*retry);
    return out;
  }

  /// A delivery signed as the hook signs: "<timestamp>.<body>" for a timestamped one.
  Answer deliver(const Hook& hook, const std::string& body, tarn::http::Headers extra = {},
                 std::optional<std::string> timestamp = std::nullopt) {
    tarn::http::Headers headers{{"Content-Type", "application/json"}};
    std::string signed_text = body;
    if (hook.timestamped) {
      // One stamp serves both the header and the signed text, as the two must agree. With stamp
      // "1700000000" and body "{}" the signed text is "1700000000.{}". For a hook without
      // timestamps the `timestamp` argument is ignored.
      const std::string stamp = timestamp.value_or(now_text());
      headers.emplace_back("X-Tarn-Timestamp", stamp);
      signed_text = stamp + "." + body;
    }
    headers.emplace_back("X-Hub-Signature-256", "sha256=" + SigningReceiver::hmac_hex(hook.secret, signed_text));
    // Extra headers are added after the standard ones and replace none: a second signature header
    // would be sent beside the first.
    for (auto& header : extra) headers.push_back(std::move(header));
    return send("POST", "/hooks/" + hook.id, std::move(headers), body);
  }

  // The event name travels in a header outside the signed text, so changing it leaves the
  // signature as it was.
  Answer github(const Hook& hook, const std::string& event, const std::string& body) {
    return deliver(hook, body, {{"X-GitHub-Event", event}});
  }

  // Opens a new connection on each call, separate from the one the trigger state works with, so a
  // query sees what has been committed by then.
  tarn_core::sqlite::Connection db() {
    auto opened = tarn_core::sqlite::Connection::open(triggers->database);
    test_support::must(opened, "the trigger database did not open");
    return std::move(*opened);
  }
  // Gives -1 when the query yields no value, which keeps that case apart from a real count of 0.
  // The connection lasts until the end of the expression.
  std::int64_t count(const std::string& sql) { return db().query_one<std::int64_t>(sql)->value_or(-1); }

 private:
  int rules_made_ = 0;
};

}  // namespace test_support
