/*
 * Carries the connections panel's actions to the connections store, and at start-up ties that
 * store to the catalogue and the trigger rules. A call takes the store and the bots folder from
 * the registry, adds the webhook runtime if there is one, and leaves the work to
 * bots_connections_blocking. The set-up looks the other parts up once, so they must be registered
 * earlier to be tied in. They get weak references, so their hooks do not keep the store alive.
 */
#include "bots/commands/connection_commands.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bots/accounts/catalog_service.hpp"
#include "bots/accounts/catalog_state.hpp"
#include "bots/commands/bot_event_emitters.hpp"
#include "bots/connections/connection_store.hpp"
#include "bots/connections/connections_command_body.hpp"
#include "bots/connections/trigger_sources.hpp"
#include "bots/connections/webhook_runtime.hpp"
#include "bots/model/connection_records.hpp"
#include "bots/store/bots_root.hpp"
#include "bots/triggers/trigger_store.hpp"
#include "error/ipc_error.hpp"
#include "ipc/command.hpp"

namespace tarn::bots {
namespace {

using bot_connections::ConnectionStore;

std::expected<bot_connections::ConnectionUpdate, error::IpcError> bots_connections(
    std::string bot_id, bot_connections::ConnectionAction request, AppHandle app, ipc::State<ConnectionStore> store,
    ipc::State<BotsRoot> root) {
  // Looked up on each call and not injected as state, because it may be absent: the pointer is
  // then null, listing still works, and create is refused.
  auto runtime = app.state.try_get<bot_connections::WebhookRuntime>();
  return bot_connections::bots_connections_blocking(root->path, *store, runtime.get(), bot_id, request);
}

}  // namespace

constinit const ipc::CommandEntry kBotsConnectionsCommand = ipc::command<&bots_connections>(
    {.name = "bots_connections",
     .args = {"bot_id", "request"},
     .run = ipc::RunMode::Blocking,
     .doc = "Runs one action on a bot's webhook connections and answers its connections; a new signing secret\n"
            "comes in this answer only. Tests post to the local receiver, so it runs off the main thread.",
     .main_window_only = "Open the bot in Tarn to manage its connections."});

void setup_bot_connections(AppHandle& app, const std::filesystem::path& home) {
  auto store = std::make_shared<ConnectionStore>(home / bot_connections::kConnectionsFileName);
  if (auto catalog = app.state.try_get<bot_catalog::CatalogState>()) store->attach_catalog(std::move(catalog));
  // Attached before the store is registered, so changes made by commands are announced from the
  // first one on.
  store->attach_listener(connections_notifier(app));
  if (auto service = app.state.try_get<bot_catalog::CatalogService>()) {
    std::weak_ptr<const ConnectionStore> weak = store;
    service->grants_changed = [weak] {
      if (auto alive = weak.lock()) bot_connections::notify_grant_holders(*alive);
    };
  }
  // Trigger rules take their deliveries from these connections.
  if (auto triggers = app.state.try_get<bot_triggers::TriggerState>()) {
    std::weak_ptr<const ConnectionStore> weak = store;
    triggers->sources = [weak](std::string_view bot, std::string_view owner)
        -> std::expected<std::vector<TriggerSource>, std::string> {
      auto alive = weak.lock();
      // A store that is gone counts as having no connections, not as an error.
      if (!alive) return std::vector<TriggerSource>();
      auto sources = bot_connections::lock_connections(*alive, bot, owner);
      // The trigger side takes plain text errors, so just the message is passed on.
      if (!sources) return std::unexpected(std::move(sources.error().message));
      return std::move(*sources);
    };
  }
  // Comes last because it empties `store`, from which the weak references above are taken.
  app.state.manage(std::move(store));
}

}  // namespace tarn::bots
