/*
 * Holds the stateless checks that a transport runs around each send and wait. Outgoing messages
 * pass through serialize_message; incoming ones are tried as the awaited response first and then
 * as a request needing an answer.
 */
#include "bots/mcp/mcp_messages.hpp"

#include <algorithm>

#include "core/text_rules.hpp"

namespace tarn::bots::mcp {

namespace json = tarn_core::json;

std::expected<void, std::string> check_turn_deadline(const Limits& limits) {
  // Stop is tested first, so a stopped turn is reported as stopped even when its deadline has also
  // passed.
  if (limits.stop.load()) return std::unexpected(std::string(kStopped));
  if (Clock::now() >= limits.deadline) return std::unexpected(std::string(kTimedOut));
  return {};
}

bool is_response_to(const json::Value& message, std::uint32_t id) {
  const auto* object = message.as_object();
  if (object == nullptr) return false;
  const auto* version = object->find("jsonrpc");
  if (version == nullptr || version->as_string() == nullptr || *version->as_string() != "2.0") return false;
  const auto* got = object->find("id");
  // The id must be an integer: for id 3, the string "3" does not match.
  if (got == nullptr || !got->is_integer() || got->as_u64() != std::optional<std::uint64_t>(id)) return false;
  return object->find("result") != nullptr || object->find("error") != nullptr;
}

std::optional<json::Value> answer_server_request(const json::Value& message) {
  const auto* object = message.as_object();
  if (object == nullptr) return std::nullopt;
  const auto* id = object->find("id");
  const auto* method = object->find("method");
  // A notification lacks the id and a response lacks the method, so neither gets an answer.
  if (id == nullptr || method == nullptr || !method->is_string()) return std::nullopt;
  json::Object answer{{"jsonrpc", "2.0"}, {"id", *id}};
  if (*method->as_string() == "ping") {
    answer.append("result", json::Object{});
  } else {
    answer.append("error", json::Object{{"code", -32601}, {"message", "Method not supported"}});
  }
  return json::Value(std::move(answer));
}

std::expected<std::string, std::string> serialize_message(const json::Value& message) {
  auto text = json::write(message);
  if (text.size() > kMaxOutgoingBytes) return std::unexpected(std::string(kLocalLimit));
  return text;
}

bool is_event_stream_type(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  // The whole value is checked, parameters included, so a control character after the ";" also
  // refuses it.
  const auto visible = std::ranges::all_of(*content_type, [](char c) {
    return c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f);
  });
  if (!visible) return false;
  // Without a ";" the whole value is used. "Text/Event-Stream; charset=utf-8" matches.
  auto kind = tarn_core::text::trim(content_type->substr(0, content_type->find(';')));
  constexpr std::string_view wanted = "text/event-stream";
  return kind.size() == wanted.size() && std::ranges::equal(kind, wanted, [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

}  // namespace tarn::bots::mcp
