#include "agents/tool_dispatch.hpp"

#include "bots/model/bot_session_key.hpp"

namespace tarn::agents {

using tarn_core::agents::ToolHandler;
using tarn_core::agents::ToolOutcome;
namespace {

namespace json = tarn_core::json;

// A bot thread that a trigger started ("auto-" and 32 hex digits).
bool is_trigger_turn(const std::string& session_id) {
  auto ref = bots::bot_bridge::parse_bot_session_key(session_id);
  return ref && bots::bot_bridge::session_is_automatic(*ref);
}

class ToolDispatcher final : public ToolHandler {
 public:
  explicit ToolDispatcher(ToolServices services) : services_(std::move(services)) {}

  ToolOutcome call(const std::string& session_id, const std::string& agent, const json::Value& arguments,
                   const std::string& tool) override {
    if (is_trigger_turn(session_id)) {
      if (!services_.triggers) {
        // This answer alone puts `isError` first.
        return json::Object{{"isError", true},
                            {"content", json::Array{json::Object{{"type", "text"},
                                                                 {"text", "The trigger runtime is unavailable."}}}}};
      }
      return services_.triggers->call(session_id, agent, arguments, tool);
    }
    if (tool.starts_with("bot_") && services_.bots) return services_.bots->call(session_id, agent, arguments, tool);
    if (tool.starts_with("tarn_")) {
      if (!services_.orchestration) return tool_error_result("The Tarn team tools are not available in this build.");
      return services_.orchestration->call(session_id, std::string(), arguments, tool);
    }
    if (!services_.browser) return tool_error_result("The Tarn browser tools are not available in this build.");
    return services_.browser->call(session_id, agent, arguments, tool);
  }

 private:
  const ToolServices services_;
};

}  // namespace

json::Value tool_error_result(std::string_view text) {
  return json::Object{{"content", json::Array{json::Object{{"type", "text"}, {"text", text}}}}, {"isError", true}};
}

std::shared_ptr<ToolHandler> make_tool_dispatcher(ToolServices services) {
  return std::make_shared<ToolDispatcher>(std::move(services));
}

}  // namespace tarn::agents
