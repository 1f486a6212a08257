/*
 * Sets up one webhook for an enrolled bot: a connection, a rule that reports on its deliveries,
 * and the text that tells the user how to sign them. `bot_host_webhook` makes its checks first,
 * then opens the state, starts the receiver and creates the connection, and `finish_setup` does
 * the rest. From the moment the connection exists, a failure leads to one undo step, which also
 * covers a secret that could not be shown. `rule` tells that step how far the set-up got.
 */
#include "bots/headless/host_webhook.hpp"

#include <optional>
#include <string>
#include <vector>

#include "bots/accounts/owner_key.hpp"
#include "bots/connections/connection_actions.hpp"
#include "bots/headless/host_admission.hpp"
#include "bots/headless/host_enrollment.hpp"
#include "bots/headless/host_files.hpp"
#include "bots/headless/host_serve.hpp"
#include "bots/headless/host_trigger_state.hpp"
#include "bots/model/host_records.hpp"
#include "bots/triggers/trigger_config_check.hpp"
#include "bots/triggers/trigger_store.hpp"
#include "core/json_record.hpp"

namespace tarn::bots::trigger_headless {
namespace fs = std::filesystem;
namespace connection_action = bot_connections::connection_action;

namespace {

// Holds references to the host and the state, so it must not outlive the call that built it.
struct Setup {
  BotHost& host;
  trigger_webhook_receiver::WebhookState& state;
  std::string bot;
  std::string owner;
  bot_connections::ReceiverState receiver;
};

HostError webhook_failed(std::string message) { return HostError{HostErrorKind::Webhook, std::move(message)}; }

// Save, test and enable; `rule` is set once the rule is saved, for the undo.
HostResult<std::string> finish_setup(const Setup& setup, const WebhookSetup& file,
                                     const bot_connections::NewConnection& made, std::optional<std::string>& rule) {
  TriggerConfig config{.name = file.name,
                       .sourceId = made.id,
                       .events = {TriggerEventKind::WebhookReceived},
                       .instructions = file.instructions,
                       .webhookPayload = file.webhookPayload};
  // Checked before the save: a refusal here leaves `rule` empty, and the undo has only the
  // connection to remove.
  const auto skills = bot_triggers::cited_skills(config);
  if (!skills || !skills->empty()) return host_error(HostErrorKind::UnsupportedBot);
  auto& triggers = *setup.state.triggers;
  auto saved = bot_triggers::apply_trigger_request(triggers, setup.bot, trigger_request::Save{std::nullopt, config});
  if (!saved) return std::unexpected(webhook_failed(saved.error().message));
  // The save was given no rule id, so the new rule is found by its source, the connection made for
  // this set-up.
  auto found = bot_connections::find_trigger_for_source(saved->triggers, made.id);
  if (!found) return std::unexpected(webhook_failed(found.error().message));
  // Set before any later step can fail, because the undo removes the rule only when its id is
  // known.
  rule = *found;
  auto& store = *setup.state.connections;
  const auto act = [&](const bot_connections::ConnectionAction& action) {
    return bot_connections::apply_connection_action(store, setup.bot, setup.owner, action, setup.receiver);
  };
  if (auto tested = act(connection_action::Test{made.id}); !tested) {
    return std::unexpected(webhook_failed(tested.error().message));
  }
  auto enabled = act(connection_action::SetEnabled{made.id, true});
  if (!enabled) return std::unexpected(webhook_failed(enabled.error().message));
  // Points into `enabled->connections`, so it is valid only as long as `enabled` is.
  const bot_connections::ConnectionView* view = nullptr;
  for (const auto& candidate : enabled->connections) {
    if (candidate.id == made.id) view = &candidate;
  }
  if (view == nullptr || !view->localUrl) return host_error(HostErrorKind::Database);
  // The rule is enabled last, after the connection is tested and enabled and its local address is
  // known.
  if (auto on = bot_triggers::apply_trigger_request(triggers, setup.bot, trigger_request::Enable{*rule, true}); !on) {
    return std::unexpected(webhook_failed(on.error().message));
  }
  std::string lines = "Local URL: " + *view->localUrl + "\n";
  if (view->url != *view->localUrl) lines += "Public URL (configure your proxy separately): " + view->url + "\n";
  lines += "Signing: X-Tarn-Timestamp (Unix seconds); HMAC-SHA256 over timestamp.rawJSON\n";
  lines += "Signing secret (shown once): " + made.secret + "\n";
  return lines;
}

}  // namespace

HostResult<void> bot_host_webhook(BotHost& host, std::string_view bot, const fs::path& config,
                                  const ShowSetup& show) {
  auto bot_dir = check_headless_bot(host.bots, host.uid, bot);
  if (!bot_dir) return std::unexpected(std::move(bot_dir.error()));
  auto marker = bot_catalog::read_owner_key(*bot_dir);
  if (!marker) return std::unexpected(webhook_failed(marker.error()));
  // Three outcomes are kept apart: the marker could not be read, there is none, or it holds the
  // owner that the enrollment must name.
  if (!*marker) return host_error(HostErrorKind::NotAssigned);
  const std::string owner = **marker;
  if (auto enrolled = check_enrolled(host.profile, host.uid, host.instance, bot, owner); !enrolled) {
    return std::unexpected(std::move(enrolled.error()));
  }

  // A file that cannot be read as private and one that does not parse give the same error, and
  // nothing has been created by then.
  const auto bytes = read_private_file(config, host.uid);
  if (!bytes) return host_error(HostErrorKind::UnsafeWebhookConfig);
  const auto file = tarn_core::json::from_json<WebhookSetup>(*bytes);
  if (!file) return host_error(HostErrorKind::UnsafeWebhookConfig);

  auto state = open_host_trigger_state(host);
  if (!state) return std::unexpected(std::move(state.error()));
  // Has to come before the connection, which is created with the port the receiver answers.
  auto port = start_host_receiver(host, *state);
  if (!port) return std::unexpected(std::move(port.error()));

  auto& store = *(*state)->connections;
  auto made = bot_connections::create_connection(store, bot, owner, ConnectionKind::Generic, "", std::nullopt,
                                                 file->publicOrigin, *port);
  if (!made) return std::unexpected(webhook_failed(made.error().message));
  const Setup setup{host, **state, std::string(bot), owner, {.running = true, .port = *port}};
  std::optional<std::string> rule;
  auto lines = finish_setup(setup, *file, *made, rule);
  // Starts as success. `show` answers a reason when the text was not seen; the webhook is then
  // given up, since the secret in it is shown only once.
  HostResult<void> shown;
  if (!lines) {
    shown = std::unexpected(std::move(lines.error()));
  } else if (auto unseen = show(*lines)) {
    shown = std::unexpected(webhook_failed("its signing secret could not be shown (" + *unseen +
                                           "), so the webhook was removed again"));
  }
  // Takes the rule away before the connection it refers to. The results of both removals are
  // dropped, so the caller gets the error that stopped the set-up.
  if (!shown) {
    if (rule) (void)bot_triggers::apply_trigger_request(*(*state)->triggers, setup.bot, trigger_request::Remove{*rule});
    (void)bot_connections::apply_connection_action(store, setup.bot, owner, connection_action::Remove{made->id},
                                                   setup.receiver);
  }
  return shown;
}

}  // namespace tarn::bots::trigger_headless
