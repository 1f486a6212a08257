/*
 * Joins the base, configuration, connector and Team tools into one list, in that order, adapting
 * the Team's definitions on the way.
 */
#include "bots/tools/tool_list.hpp"

#include <string>
#include <utility>

#include "bots/store/bot_configuration.hpp"
#include "bots/tools/connector_tool_catalog.hpp"
#include "bots/tools/tool_catalog.hpp"

namespace tarn::bots::tools {

namespace json = tarn_core::json;

namespace {

const std::string* tool_name(const json::Value& tool) {
  const json::Object* object = tool.as_object();
  const json::Value* name = object ? object->find("name") : nullptr;
  return name ? name->as_string() : nullptr;
}

}  // namespace

json::Array bot_tool_list(json::Array orchestration_tools) {
  json::Array list = bot_base_tools();
  list.push_back(bot_configure_tool());
  for (json::Value& tool : connector_tool_definitions()) list.push_back(std::move(tool));
  for (json::Value& tool : orchestration_tools) {
    // Points into tool, so it is used only before tool is moved into the list.
    const std::string* name = tool_name(tool);
    // A bot never reports to an orchestrator.
    if (name && *name == "tarn_report") continue;
    // A bot that starts a worker always names the worktree.
    if (name && *name == "tarn_worker_start") {
      // tool must be an object here, since its name was found in it; the schema is still checked,
      // and a tool without one passes through as it is.
      if (json::Value* schema = tool.as_object()->find("inputSchema"); schema && schema->as_object()) {
        // Replaces the whole required list instead of adding to it.
        schema->as_object()->set("required", json::Array{"memberId", "agent", "worktree"});
      }
    }
    list.push_back(std::move(tool));
  }
  return list;
}

}  // namespace tarn::bots::tools
