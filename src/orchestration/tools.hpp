#pragma once
// The dispatch of the `tarn_` tools: find the tool by name, read its
// arguments, run it through the orchestration service, and turn the outcome
// into one answer text: compact JSON on success, one sentence on failure.

#include <expected>
#include <memory>
#include <string>

#include "core/agents/hook_hub.hpp"
#include "core/json.hpp"
#include "orchestration/service.hpp"

namespace tarn::orchestration::tools {

/// The answer object, or the failure sentence ("there is no tool named {}", an argument's, a handler's).
std::expected<json::Value, std::string> dispatch_tool(OrchestrationService& service, const std::string& session,
                                                      const std::string& tool, const json::Value& arguments);

/// `content` with the one text item (the compact answer or the sentence), then `isError`.
json::Value run_tool(OrchestrationService& service, const std::string& session, const std::string& tool,
                     const json::Value& arguments);

/// The hub's handler of the `tarn_` tools over the service.
std::shared_ptr<tarn_core::agents::ToolHandler> orchestration_tool_handler(std::shared_ptr<OrchestrationService> service);

}  // namespace tarn::orchestration::tools
