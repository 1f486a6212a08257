#include "bots/commands/jev_commands.hpp"

#include <expected>
#include <string>

#include "bots/commands/bot_command_error.hpp"
#include "bots/engines/jev/jev_decider.hpp"
#include "error/ipc_error.hpp"
#include "ipc/command.hpp"

namespace tarn::bots {
namespace {

using jev::JevDecider;
using jev::JevStatus;
using jev::JevTest;

std::expected<JevStatus, error::IpcError> bots_jev_status(ipc::State<JevDecider> jev) { return jev->status(); }

std::expected<JevStatus, BotError> bots_jev_save_key(ipc::State<JevDecider> jev, std::string key) {
  return bot_result(jev->save_key(key));
}

std::expected<JevStatus, BotError> bots_jev_clear_key(ipc::State<JevDecider> jev) {
  return bot_result(jev->clear_key());
}

// Every outcome is a JevTest: the settings show its reason in place.
std::expected<JevTest, error::IpcError> bots_jev_test(ipc::State<JevDecider> jev) { return jev->run_test(); }

}  // namespace

// Whether a Jev key is saved.
constinit const ipc::CommandEntry kBotsJevStatusCommand = ipc::command<&bots_jev_status>(
    {.name = "bots_jev_status", .args = {}, .run = ipc::RunMode::Blocking});

// Saves the Jev key, replacing the old one.
constinit const ipc::CommandEntry kBotsJevSaveKeyCommand = ipc::command<&bots_jev_save_key>(
    {.name = "bots_jev_save_key",
     .args = {"key"},
     .run = ipc::RunMode::Blocking});

// Forgets the Jev key.
constinit const ipc::CommandEntry kBotsJevClearKeyCommand = ipc::command<&bots_jev_clear_key>(
    {.name = "bots_jev_clear_key", .args = {}, .run = ipc::RunMode::Blocking});

constinit const ipc::CommandEntry kBotsJevTestCommand = ipc::command<&bots_jev_test>(
    {.name = "bots_jev_test",
     .args = {},
     .run = ipc::RunMode::Blocking,
     .doc = "Asks Jev a fixed question with the saved key: whether it works and how long it took. Never fails."});

}  // namespace tarn::bots
