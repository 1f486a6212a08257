/*
 * Checks the request's arguments one after another and stops at the first that fails, so a call
 * with several mistakes hears of one at a time.
 */
#include "bots/tools/access_ask.hpp"

#include "bots/tools/tool_answer.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots::tools {

namespace json = tarn_core::json;

std::expected<AccessAsk, std::string> read_access_ask(const json::Value& arguments) {
  const json::Object* object = arguments.as_object();
  const json::Value* kind = object ? object->find("kind") : nullptr;
  const std::string* kind_text = kind ? kind->as_string() : nullptr;
  AccessAsk ask;
  if (kind_text && *kind_text == "commands") {
    ask.kind = AccessAsk::Kind::Commands;
  } else if (kind_text && (*kind_text == "project" || *kind_text == "workers")) {
    ask.kind = AccessAsk::Kind::Project;
  } else {
    return std::unexpected(std::string("Informe kind: \"project\" ou \"commands\"."));
  }
  // object cannot be null here: without an object there is no kind text, and the branch above has
  // returned.
  const json::Value* items = object->find("items");
  if (const json::Array* list = items ? items->as_array() : nullptr) {
    for (const json::Value& item : *list) {
      const std::string* text = item.as_string();
      if (!text) continue;
      const std::string_view trimmed = tarn_core::text::trim_unicode(*text);
      if (!trimmed.empty()) ask.items.emplace_back(trimmed);
    }
  }
  // The count is taken after the filtering, so 21 entries with one blank pass as 20, and a list of
  // blanks only is refused like an empty one.
  if (ask.items.empty() || ask.items.size() > 20) {
    return std::unexpected(std::string("Informe de 1 a 20 itens em items."));
  }
  auto reason = required_reason(arguments);
  if (!reason) return std::unexpected(std::move(reason.error()));
  ask.reason = std::move(*reason);
  return ask;
}

}  // namespace tarn::bots::tools
