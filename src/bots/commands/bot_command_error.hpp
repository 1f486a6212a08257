#pragma once
// How a bot-store refusal reaches the UI: its sentence unchanged, and a kind
// chosen by which refusal it is. Only the busy and turn-state refusals have
// kinds of their own; every other one is invalidBot.

#include <expected>
#include <string>
#include <utility>

#include "bots/store/store_error.hpp"
#include "error/ipc_error.hpp"

namespace tarn::bots {

/// A refusal of the bot store, carried as its English sentence.
struct BotError {
  std::string text;
};

/// The refusal's IpcError: its text and its kind.
error::IpcError to_ipc_error(BotError error);

/// `result` with its failure text turned into a BotError.
template <typename T>
std::expected<T, BotError> bot_result(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(BotError{std::move(result.error())});
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

/// `result` with its conversation-store failure turned into its sentence.
template <typename T>
std::expected<T, BotError> bot_result(std::expected<T, StoreError> result) {
  if (!result) return std::unexpected(BotError{result.error().message()});
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace tarn::bots
