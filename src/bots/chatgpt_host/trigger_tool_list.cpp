/*
 * Builds the tool array for one run in two steps: a filter that copies the two connector
 * definitions out of the caller's list, then four definitions put together here from small schema
 * helpers. The copied entries keep the schema key they came with, while those made here carry
 * theirs under "parameters". Nothing is kept between calls, so the result depends on the argument
 * alone.
 */
#include "bots/chatgpt_host/trigger_tool_list.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace tarn::bots::bot_bridge {

namespace json = tarn_core::json;

namespace {

// {"type": "object", "properties": ..., ["required": ...,] "additionalProperties": false}
json::Value object_schema(json::Object properties, json::Array required = {}) {
  json::Object schema{{"type", "object"}, {"properties", std::move(properties)}};
  // An empty list leaves the key out, so a tool without mandatory arguments has no "required"
  // member rather than an empty array.
  if (!required.empty()) schema.append("required", std::move(required));
  schema.append("additionalProperties", false);
  return schema;
}

json::Value string_type() { return json::Object{{"type", "string"}}; }

// At the top both baseSha and review are required; inside review only body is, so a review without
// line comments fits the schema. A comment, once given, needs its four fields.
json::Value review_schema() {
  json::Value comment = object_schema(
      json::Object{{"path", string_type()},
                   {"line", json::Object{{"type", "integer"}}},
                   {"side", json::Object{{"type", "string"}, {"enum", json::Array{"LEFT", "RIGHT"}}}},
                   {"body", string_type()}},
      json::Array{"path", "line", "side", "body"});
  json::Value review = object_schema(
      json::Object{{"body", string_type()},
                   {"comments", json::Object{{"type", "array"}, {"items", std::move(comment)}}}},
      json::Array{"body"});
  return object_schema(json::Object{{"baseSha", string_type()}, {"review", std::move(review)}},
                       json::Array{"baseSha", "review"});
}

json::Value definition(std::string_view name, std::string_view description, json::Value parameters) {
  return json::Object{{"name", name}, {"description", description}, {"parameters", std::move(parameters)}};
}

}  // namespace

json::Array trigger_tool_list(const json::Array& full_list) {
  json::Array list;
  for (const json::Value& tool : full_list) {
    const json::Object* fields = tool.as_object();
    // A null is passed down the chain, so an entry that is no object, has no name or has a name
    // that is not a string is skipped.
    const json::Value* name = fields ? fields->find("name") : nullptr;
    const std::string* text = name ? name->as_string() : nullptr;
    if (text && (*text == "bot_connector_list" || *text == "bot_connector_read")) list.push_back(tool);
  }
  list.push_back(definition("bot_trigger_event", "Read verified facts about the event that started this execution.",
                            object_schema({})));
  // `page` is not listed as required, so a call without it fits the schema too; when given it runs
  // from 1 to 10.
  list.push_back(definition(
      "bot_trigger_read_pull_request",
      "Read this PR's metadata or one bounded diff page (set page starting at 1). No other PR may be selected.",
      object_schema(json::Object{{"page", json::Object{{"type", "integer"}, {"minimum", 1}, {"maximum", 10}}}})));
  list.push_back(definition("bot_trigger_run_check",
                            "Run the owner's preconfigured test profile for this PR's exact commit. Do not claim "
                            "tests ran unless the tool reports a result.",
                            object_schema({})));
  list.push_back(definition("bot_trigger_publish_review",
                            "Publish one COMMENT review on this PR and exact revision if pre-authorized. Do not "
                            "retry after an uncertain response.",
                            review_schema()));
  return list;
}

}  // namespace tarn::bots::bot_bridge
