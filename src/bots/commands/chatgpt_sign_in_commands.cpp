/*
 * Lets the UI read, start and end the ChatGPT sign-in, and builds the state behind it at start-up.
 * The three handlers work on one shared ChatGptLogin, which tells the windows of a change of
 * status through the callback it is given. The same login is handed to the ChatGptClient, so
 * access for the engine and the status on screen rest on one state.
 */
#include "bots/commands/chatgpt_sign_in_commands.hpp"

#include <memory>

#include "base/events.hpp"
#include "bots/accounts/chatgpt_client.hpp"
#include "bots/accounts/chatgpt_login.hpp"
#include "config/config_store.hpp"
#include "core/json_record.hpp"
#include "error/ipc_error.hpp"
#include "ipc/command.hpp"

namespace tarn::bots {
namespace {

using chatgpt_login::ChatGptLogin;
using chatgpt_login::ChatGptStatus;

// Runs in place, as starting a sign-in does, so neither may wait for the browser or the network.
ChatGptStatus bots_chatgpt_status(ipc::State<ChatGptLogin> login) { return login->status(); }

ChatGptStatus bots_chatgpt_sign_in(ipc::State<ChatGptLogin> login) { return login->start_sign_in(); }

std::expected<ChatGptStatus, error::IpcError> bots_chatgpt_sign_out(ipc::State<ChatGptLogin> login) {
  return login->revoke_session();
}

}  // namespace

// Where the ChatGPT sign-in stands.
constinit const ipc::CommandEntry kBotsChatGptStatusCommand = ipc::command<&bots_chatgpt_status>(
    {.name = "bots_chatgpt_status",
     .args = {},
     .run = ipc::RunMode::InPlace,
     .bare_answer = true});
constinit const ipc::CommandEntry kBotsChatGptSignInCommand = ipc::command<&bots_chatgpt_sign_in>(
    {.name = "bots_chatgpt_sign_in",
     .args = {},
     .run = ipc::RunMode::InPlace,
     .doc = "Opens the browser and returns at once. The outcome comes later as an event.",
     .bare_answer = true});
constinit const ipc::CommandEntry kBotsChatGptSignOutCommand = ipc::command<&bots_chatgpt_sign_out>(
    {.name = "bots_chatgpt_sign_out",
     .args = {},
     .run = ipc::RunMode::Blocking,
     .doc = "Ends the session at OpenAI, a network call, so it runs off the main thread."});

void setup_chatgpt_login(AppHandle& app, const std::filesystem::path& home) {
  auto login = std::make_shared<ChatGptLogin>(chatgpt_login::LoginOptions{
      .file = home / "chatgpt.json",
      .announce =
          [app](const ChatGptStatus& status) mutable {
            // The change stands whether or not a window heard of it.
            (void)events::emit_json(app, chatgpt_login::ChatGptAuthChanged::kEventName,
                                    tarn_core::json::to_json(chatgpt_login::ChatGptAuthChanged{status}));
          },
      .open_browser = {},
      .now = {}});
  app.state.manage(login);
  // Looked up once, so the config store must be registered before this runs. Without it the lambda
  // below answers false and plan usage counts as switched off.
  auto config = app.state.try_get<config::ConfigStore>();
  // Registered under the ChatGptAccess interface, which is the type to look it up by. The switch
  // is read from a new snapshot each time the lambda is called, so a changed setting counts
  // without a restart.
  app.state.manage<ChatGptAccess>(std::make_shared<ChatGptClient>(login, [config] {
    return config && config->snapshot_config().bots.chatgpt.enabled;
  }));
}

}  // namespace tarn::bots
