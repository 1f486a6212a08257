/*
 * Builds the bots' tool list from the agents' catalogue. It copies the catalogue, adds a target
 * property to the input schema of tarn_member_add, and appends the definition of
 * tarn_task_command. Changes touch the copy alone, so the agents' own list stays as it was.
 */
#include "orchestration/bot_tool_definitions.hpp"

#include "core/agents/orchestration_tools.hpp"

namespace tarn::orchestration::tools {
namespace {

namespace json = tarn_core::json;

json::Object text_type() { return json::Object{{"type", "string"}}; }

// Only projectId is required: a target with just that key fits the schema, while one with an
// unknown key does not.
json::Object target_property() {
  return json::Object{
      {"type", "object"},
      {"description",
       "For bots: override the default with a registered project. Use exact IDs and checkout key from "
       "bot_list_workspaces. For a host-specific checkout specify both hostId and worktree. Do not combine with "
       "parentId. A saved default never grants access."},
      {"properties", json::Object{{"projectId", text_type()}, {"worktree", text_type()}, {"hostId", text_type()}}},
      {"required", json::Array{"projectId"}},
      {"additionalProperties", false},
  };
}

// argv is a list of 1 to 40 strings with the executable first, so an empty command does not fit
// the schema.
json::Object task_command_tool() {
  return json::Object{
      {"name", "tarn_task_command"},
      {"description",
       "Runs a local, offline command inside the exact worktree of a current assignment, when the bot has Worktree "
       "only enabled. Use the exact member id and worktree from the team. Supply the executable and arguments as an "
       "array, for example make with one argument: test. No implicit shell or host access."},
      {"inputSchema",
       json::Object{
           {"type", "object"},
           {"properties",
            json::Object{{"memberId", text_type()},
                         {"worktree", text_type()},
                         {"argv", json::Object{{"type", "array"},
                                               {"items", text_type()},
                                               {"minItems", 1},
                                               {"maxItems", 40}}}}},
           {"required", json::Array{"memberId", "worktree", "argv"}},
           {"additionalProperties", false},
       }},
      {"annotations", json::Object{{"readOnlyHint", false}, {"openWorldHint", false}}},
  };
}

}  // namespace

json::Array bot_tool_definitions() {
  json::Array tools = tarn_core::agents::orchestration_tools::tool_definitions();
  for (auto& tool : tools) {
    // Each catalogue entry must be a JSON object, since the pointer is dereferenced unchecked.
    json::Object& definition = *tool.as_object();
    const json::Value* name = definition.find("name");
    if (!name || !name->is_string() || *name->as_string() != "tarn_member_add") continue;
    json::Value* schema = definition.find("inputSchema");
    // Every step yields null when a part is absent or is no object, and the tool is then left
    // unchanged.
    json::Value* properties = schema && schema->as_object() ? schema->as_object()->find("properties") : nullptr;
    if (properties && properties->as_object()) properties->as_object()->set("target", target_property());
  }
  // Appended after the loop, so the catalogue's tools keep their positions.
  tools.emplace_back(task_command_tool());
  return tools;
}

}  // namespace tarn::orchestration::tools
