/*
 * Parses one frame body from JSON, reducing the reader's error record to its message text alone.
 */
#include "remote_wire/link_messages.hpp"

namespace remote_wire {

std::expected<Message, std::string> read_message(std::string_view body) {
  auto message = tarn_core::json::from_json<Message>(body, {.objects_only = true});
  if (!message) return std::unexpected(std::move(message.error().message));
  return std::move(*message);
}

}  // namespace remote_wire
