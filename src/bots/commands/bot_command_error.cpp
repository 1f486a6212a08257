/*
 * Chooses the error kind of a bot refusal by comparing its whole sentence with a small table, so a
 * sentence reworded where it is raised but not here falls back to InvalidBot.
 */
#include "bots/commands/bot_command_error.hpp"

#include <array>
#include <string_view>

namespace tarn::bots {
namespace {

using error::IpcErrorKind;

struct KindOfText {
  std::string_view text;
  IpcErrorKind kind;
};

// The whole sentences, so a store text that merely contains one never takes its kind.
constexpr std::array kOwnKinds{
    KindOfText{"the bot is answering: change it once its reply is written", IpcErrorKind::BotBusy},
    KindOfText{"that message was not interrupted, so there is nothing to retry", IpcErrorKind::TurnNotInterrupted},
    KindOfText{"the answer to that message was interrupted: retry it on purpose", IpcErrorKind::TurnInterrupted},
    KindOfText{"that message is not waiting in the queue: it started, was answered, or was cancelled",
               IpcErrorKind::TurnNotQueued},
};

}  // namespace

error::IpcError to_ipc_error(BotError error) {
  IpcErrorKind kind = IpcErrorKind::InvalidBot;
  for (const auto& own : kOwnKinds) {
    // The match is exact, down to case and punctuation.
    if (error.text == own.text) kind = own.kind;
  }
  // The text is moved only now, as the loop above still reads it.
  return error::IpcError{kind, std::move(error.text)};
}

}  // namespace tarn::bots
