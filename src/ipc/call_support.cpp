/*
 * These helpers turn a call's raw text into values and its outcome into one reply. Arguments come
 * in through parse_arguments, are looked up under camel_case keys, and channel texts go through
 * parse_channel_id. The answer functions all end in a single InvokeReply, whose flag tells success
 * from failure. Nothing here keeps state.
 */
#include "ipc/call_support.hpp"

#include <fmt/format.h>

#include <charconv>

namespace tarn::ipc {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string invalid_channel_text(std::string_view value) {
  return fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format", value, kChannelPrefix);
}

std::string missing_service_text(std::string_view service, std::string_view command) {
  return fmt::format("command {} needs the service {}, which setup did not register", command, service);
}

std::string camel_case(std::string_view snake) {
  std::string out;
  out.reserve(snake.size());
  bool upper_next = false;
  for (char c : snake) {
    if (c == '_') {
      // An underscore at the start is dropped without raising the next letter: "_a_b" becomes
      // "aB".
      upper_next = !out.empty();
      continue;
    }
    if (upper_next && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
    // Cleared after any character, so a digit uses up the underscore: "a_1b" becomes "a1b".
    upper_next = false;
    out += c;
  }
  return out;
}

std::optional<std::uint32_t> parse_channel_id(std::string_view text) {
  if (!text.starts_with(kChannelPrefix)) {
    return std::nullopt;
  }
  auto digits = text.substr(kChannelPrefix.size());
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // from_chars stops at the first non-digit and reports overflow, so the end check refuses "12x"
  // and the error check refuses 4294967296, one above the u32 range.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return id;
}

std::string json_string(std::string_view text) {
  std::string out;
  tarn_core::json::write_string(out, text);
  return out;
}

std::expected<tarn_core::json::Object, tarn_core::json::Error> parse_arguments(std::string_view args_json) {
  if (args_json.empty()) {
    return tarn_core::json::Object{};
  }
  // With a repeated member the last one counts: {"a":1,"a":2} reads as 2.
  auto parsed = tarn_core::json::parse(args_json, tarn_core::json::Duplicates::KeepLast);
  if (!parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  if (auto* object = parsed->as_object()) {
    return std::move(*object);
  }
  // For a value such as [1], a required argument is then reported as a missing key, not as bad
  // JSON.
  return tarn_core::json::Object{};
}

void answer_ok(Resolver& resolver, std::string json) { resolver(InvokeReply{true, std::move(json)}); }

void answer_failure(Resolver& resolver, std::string json) { resolver(InvokeReply{false, std::move(json)}); }

void answer_ipc_error(Resolver& resolver, const error::IpcError& error) {
  answer_failure(resolver, error::ipc_error_json(error));
}

void answer_text_failure(Resolver& resolver, std::string_view text) { answer_failure(resolver, json_string(text)); }

}  // namespace tarn::ipc
