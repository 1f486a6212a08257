/*
 * Derives the digests that decide whether a signed delivery counts as new. The body's digest is
 * computed first and stands alone as primary when there is no timestamp; otherwise it becomes the
 * secondary, beside a primary made from the sender's id or from the timestamp and body.
 */
#include "bots/webhooks/event_id.hpp"

#include <algorithm>
#include <string>

#include "core/agents/hook_files.hpp"

namespace tarn::bots::bot_triggers {
namespace json = tarn_core::json;

namespace {

bool is_event_id_text(const std::string& text) {
  if (text.empty() || text.size() > 128) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == ':';
  });
}

}  // namespace

std::optional<ReceiptDigests> event_id(std::optional<std::string_view> timestamp, std::string_view body,
                                       const json::Value& parsed) {
  using tarn_core::agents::hook_files::sha256_hex;
  std::string body_digest = sha256_hex(body);
  if (!timestamp) return ReceiptDigests{.primary = std::move(body_digest)};
  const json::Object* object = parsed.as_object();
  const json::Value* given = object ? object->find("event_id") : nullptr;
  std::string primary;
  if (given) {
    const std::string* text = given->as_string();
    // A present but unusable id refuses the delivery instead of falling back to the signed text,
    // so a JSON number 5 is refused too.
    if (!text || !is_event_id_text(*text)) return std::nullopt;
    primary = sha256_hex("v2:event:" + *text);
  } else {
    primary = sha256_hex("v2:signed:" + std::string(*timestamp) + "." + std::string(body));
  }
  return ReceiptDigests{.primary = std::move(primary), .secondary = std::move(body_digest)};
}

}  // namespace tarn::bots::bot_triggers
