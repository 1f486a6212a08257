/*
 * Puts one bot's triggers behind a command: a request goes to the trigger store, and the resulting
 * view or an error goes back to the caller. The command takes the store's state from the app
 * state, so the setup that opens and registers it has to come first.
 */
#include "bots/commands/trigger_commands.hpp"

#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "bots/model/trigger_records.hpp"
#include "bots/triggers/trigger_store.hpp"
#include "error/ipc_error.hpp"
#include "ipc/command.hpp"

namespace tarn::bots {
namespace {

using bot_triggers::TriggerState;

std::expected<BotTriggerView, error::IpcError> bots_triggers(std::string bot_id, TriggerRequest request,
                                                             ipc::State<TriggerState> state) {
  auto view = bot_triggers::apply_trigger_request(*state, bot_id, request);
  if (!view) {
    // A failure not flagged as an invalid bot counts as a refused change; the store's message is
    // passed on in both cases.
    const auto kind = view.error().invalid_bot ? error::IpcErrorKind::InvalidBot : error::IpcErrorKind::ChangeRefused;
    return std::unexpected(error::IpcError{kind, std::move(view.error().message)});
  }
  return std::move(*view);
}

}  // namespace

constinit const ipc::CommandEntry kBotsTriggersCommand = ipc::command<&bots_triggers>(
    {.name = "bots_triggers",
     .args = {"bot_id", "request"},
     .run = ipc::RunMode::Blocking,
     .doc = "Lists, saves, enables, pauses or removes one bot's triggers and answers its triggers, their sources\n"
            "and its latest runs. It reads and writes the trigger database, so it runs off the main thread.",
     .main_window_only = "Open the bot in Tarn to manage its triggers."});

void setup_bot_triggers(AppHandle& app, const std::filesystem::path& bots_root) {
  // A repeated call keeps the registered state instead of opening a second one over the same
  // folder.
  if (app.state.try_get<TriggerState>()) return;
  app.state.manage(bot_triggers::open_trigger_state(bots_root, {}));
}

}  // namespace tarn::bots
