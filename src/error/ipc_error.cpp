/*
 * Maps error kinds to their JSON names, back again and to optional doc texts, and writes an
 * IpcError as JSON. Both name lookups use the enum value as an index into one table, so enum and
 * table must keep the same order.
 */
#include "error/ipc_error.hpp"

#include <algorithm>

namespace tarn::error {

// Stops the build if a kind is added after Internal or the count is not updated with the enum.
static_assert(static_cast<std::size_t>(IpcErrorKind::Internal) + 1 == kIpcErrorKindCount);

// The index is not range-checked, so the kind must be a real enumerator.
std::string_view json_name(IpcErrorKind kind) { return kIpcErrorKindNames[static_cast<std::size_t>(kind)]; }

std::optional<IpcErrorKind> kind_from_json_name(std::string_view name) {
  auto found = std::find(kIpcErrorKindNames.begin(), kIpcErrorKindNames.end(), name);
  if (found == kIpcErrorKindNames.end()) {
    return std::nullopt;
  }
  // The position in the table is the enum value: a name found at index 20 gives GitHub.
  return static_cast<IpcErrorKind>(found - kIpcErrorKindNames.begin());
}

std::string_view kind_doc(IpcErrorKind kind) {
  switch (kind) {
    case IpcErrorKind::BotBusy:
      return "The bot is answering: the message is queued or the turn is refused until its answer is written.";
    case IpcErrorKind::TurnInterrupted:
      return "The answer to that message was interrupted; the person retries it on purpose.";
    case IpcErrorKind::TurnNotInterrupted:
      return "The message is not interrupted, so there is nothing to retry.";
    case IpcErrorKind::TurnNotQueued:
      return "The message is no longer queued: it started, was answered, or was cancelled.";
    case IpcErrorKind::TeamNotFound:
      return "The team has no member with that id.";
    case IpcErrorKind::TeamInvalid:
      return "A team value is malformed: a role, a text, a bot id, a worktree or a session id that is not valid.";
    case IpcErrorKind::TeamRefused:
      return "A team rule refuses the change, e.g. a cycle or two bots in a line.";
    default:
      // An empty view means the kind has no doc text.
      return {};
  }
}

std::string ipc_error_json(const IpcError& error) {
  return tarn_core::json::to_json(error);
}

}  // namespace tarn::error
