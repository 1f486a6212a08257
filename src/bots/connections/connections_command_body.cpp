/*
 * Carries one connection action for a bot through a fixed chain in which the first failure ends
 * the call. The bot's folder leads to its owner key, the key and the action decide which receiver
 * state is needed, and these go to apply_connection_action with the store. The change notice goes
 * out only after that succeeds. The returned views are then completed with the receiver's stop
 * state and the runtime's recent receipts.
 */
#include "bots/connections/connections_command_body.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "bots/accounts/owner_key.hpp"
#include "bots/store/bot_folder.hpp"

namespace tarn::bots::bot_connections {
namespace {

namespace act = connection_action;

// Create and attach make the bot's owner key; every other action only reads it.
Result<std::string> owner_key(const std::filesystem::path& bot_dir, const ConnectionAction& action) {
  if (std::holds_alternative<act::Create>(action) || std::holds_alternative<act::AttachGitHubEvents>(action)) {
    auto made = bot_catalog::ensure_owner_key(bot_dir);
    if (!made) return change_refused(made.error());
    return std::move(*made);
  }
  auto read = bot_catalog::read_owner_key(bot_dir);
  if (!read) return change_refused(read.error());
  // A missing key is not an error here: the action goes on with empty text as the owner.
  return read->value_or("");
}

// The connection a test or an enable is for; none for every other action.
const std::string* tested_or_enabled(const ConnectionAction& action) {
  if (const auto* test = std::get_if<act::Test>(&action)) return &test->id;
  // Switching a connection off falls through to null, so it works with the receiver stopped or
  // with no runtime at all.
  if (const auto* set = std::get_if<act::SetEnabled>(&action); set && set->enabled) return &set->id;
  return nullptr;
}

// An action kind not named here counts as a change, so a newly added one sends a notice until it
// is listed as a read.
bool changes_connections(const ConnectionAction& action) {
  return !std::holds_alternative<act::List>(action) && !std::holds_alternative<act::ReusableGitHubEvents>(action) &&
         !std::holds_alternative<act::Refresh>(action);
}

Result<ReceiverState> receiver_for(const ConnectionStore& store, WebhookRuntime* runtime, std::string_view bot,
                                   std::string_view owner, const ConnectionAction& action) {
  const ReceiverState current = runtime ? runtime->receiver_port() : ReceiverState{};
  // A new connection needs the receiver's port; a test or an enable only that of a local connection.
  if (!std::holds_alternative<act::Create>(action)) {
    const std::string* id = tested_or_enabled(action);
    if (!id) return current;
    auto local = connection_view(store, bot, owner, *id);
    // A lookup that fails or finds nothing local is not reported here; the action goes on with the
    // receiver as it is.
    if (!local || !*local) return current;
  }
  // Reached only for a create, or for a test or enable of a local connection, so a null runtime
  // refuses just those.
  if (!runtime) return change_refused(kNoDesktopRunner);
  auto port = runtime->ensure_receiver_running();
  if (!port) return std::unexpected(port.error());
  // Built from the port just returned, because `current` was read before the start and may still
  // say stopped.
  return ReceiverState{.running = true, .port = *port};
}

}  // namespace

Result<ConnectionUpdate> bots_connections_blocking(const std::filesystem::path& bots_root, ConnectionStore& store,
                                                   WebhookRuntime* runtime, std::string_view bot_id,
                                                   const ConnectionAction& action) {
  auto folder = existing_bot_dir(bots_root, bot_id);
  if (!folder) return change_refused(folder.error());
  auto owner = owner_key(*folder, action);
  if (!owner) return std::unexpected(owner.error());
  auto receiver = receiver_for(store, runtime, bot_id, *owner, action);
  if (!receiver) return std::unexpected(receiver.error());
  auto update = apply_connection_action(store, bot_id, *owner, action, *receiver);
  if (!update) return std::unexpected(update.error());
  if (changes_connections(action)) store.notify(std::string(bot_id));
  // Said only to a bot that has a webhook it stops.
  if (!receiver->running && std::ranges::any_of(update->connections, [](const ConnectionView& view) {
        return view.localUrl.has_value();
      })) {
    update->receiverStopped = receiver->stopped;
  }
  if (runtime) {
    for (ConnectionView& view : update->connections) {
      if (!view.localUrl) continue;
      const std::string_view local = *view.localUrl;
      // The source is what follows the last slash: a local URL ending in /hooks/abc gives abc.
      // Without a slash, npos + 1 wraps to 0 and the whole text is used.
      auto recent = runtime->recent_receipts(local.substr(local.rfind('/') + 1));
      // When the receipts can't be read, the view keeps the deliveries it came with and the action
      // still succeeds.
      if (recent) view.recent = std::move(*recent);
    }
  }
  return update;
}

}  // namespace tarn::bots::bot_connections
