#pragma once
// The plain pieces of answering a command call: the shell's argument failure
// texts, key spelling, channel values and writing the answer.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "error/ipc_error.hpp"
#include "ipc/invoke.hpp"

namespace tarn::ipc {

/// The prefix of a channel argument's text; the callback id follows it.
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

/// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

/// "command {command} missing required key {key}".
std::string missing_key_reason(std::string_view command, std::string_view key);

/// "invalid channel value `{value}`, expected a string in the `__CHANNEL__:ID` format".
std::string invalid_channel_text(std::string_view value);

/// The failure of a shared service that setup never registered.
std::string missing_service_text(std::string_view service, std::string_view command);

/// The wire key of a snake_case argument name: "worktree_path" -> "worktreePath".
std::string camel_case(std::string_view snake);

/// The callback id of a channel text "__CHANNEL__:{decimal u32}"; none for
/// any other text.
std::optional<std::uint32_t> parse_channel_id(std::string_view text);

/// `text` as a JSON string.
std::string json_string(std::string_view text);

/// The argument object of a call. Text that is no JSON fails with the reader's
/// error (naming the top-level member at fault, when there is one); a value
/// that is no object reads as an object without members.
std::expected<tarn_core::json::Object, tarn_core::json::Error> parse_arguments(std::string_view args_json);

/// Answers `resolver` once: success with `json`.
void answer_ok(Resolver& resolver, std::string json);

/// Answers `resolver` once: failure with `json`.
void answer_failure(Resolver& resolver, std::string json);

/// Answers `resolver` once with `error`'s JSON object.
void answer_ipc_error(Resolver& resolver, const error::IpcError& error);

/// Answers `resolver` once with `text` as a JSON string.
void answer_text_failure(Resolver& resolver, std::string_view text);

}  // namespace tarn::ipc
