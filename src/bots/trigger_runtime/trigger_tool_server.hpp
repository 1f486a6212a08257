#pragma once
// The handler of every tool call of a trigger turn: the turn's own event, its
// own pull request, one admitted check and one comment review, nothing else.
// It runs on the caller's thread and always answers a tool result.

#include <cstddef>
#include <memory>
#include <string_view>

#include "bots/trigger_runtime/trigger_runtime.hpp"
#include "core/agents/hook_hub.hpp"
#include "core/json.hpp"

namespace tarn::bots::bot_trigger_runtime {

inline constexpr std::size_t kArgumentLimit = 45056;

inline constexpr std::string_view kCheckArguments = "Check the trigger tool arguments.";
inline constexpr std::string_view kToolUnavailable = "That tool is not available during a triggered turn.";
inline constexpr std::string_view kConnectorReadArguments = "Check the connector read arguments.";
inline constexpr std::string_view kOnlyDiffPage = "Only a diff page can be selected.";
inline constexpr std::string_view kNotPullEvent = "This execution was not started by a pull request event.";
inline constexpr std::string_view kForkCode = "Automatic checks are not allowed for fork code.";
inline constexpr std::string_view kNoTestProfile = "No test profile was authorized for this trigger.";
inline constexpr std::string_view kProfileNotAdmitted = "The owner must configure this test profile on the runner.";
inline constexpr std::string_view kTestRegistryUnavailable = "The test registry is unavailable.";
inline constexpr std::string_view kCheckAlreadyRun = "This execution already attempted its one authorized test run.";
inline constexpr std::string_view kReviewArguments = "Check the review content and the base commit.";
inline constexpr std::string_view kPublishNotAuthorized = "Publishing reviews was not authorized for this trigger.";
inline constexpr std::string_view kNoPublisher = "Configure a GitHub App installation on the runner before publishing.";
inline constexpr std::string_view kKeyInsideBots = "Use a private GitHub App key outside all bot folders.";
inline constexpr std::string_view kKeyUnverified = "The GitHub App key could not be verified.";
inline constexpr std::string_view kProfileUnverified = "The bot profile could not be verified.";
inline constexpr std::string_view kKeyNotRegular = "Use a regular private key outside all bot profiles.";
inline constexpr std::string_view kConnectorLate =
    "The connector did not confirm its result in time. Do not retry publication automatically.";

/// The tool result of one call of a trigger turn under `key`.
tarn_core::json::Value trigger_tool_server(TriggerRuntime& runtime, std::string_view key, std::string_view tool,
                                           const tarn_core::json::Value& arguments);

/// The runtime as the bridge's handler of trigger tool calls.
std::shared_ptr<tarn_core::agents::ToolHandler> trigger_tool_handler(std::shared_ptr<TriggerRuntime> runtime);

}  // namespace tarn::bots::bot_trigger_runtime
