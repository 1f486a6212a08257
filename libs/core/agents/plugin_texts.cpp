/*
 * Builds two plugin texts by filling placeholders in template sources. The relay path goes in as a
 * JSON string literal, and the OMP template also takes its event list as a JSON array.
 */
#include "core/agents/plugin_texts.hpp"

#include "core/json.hpp"

namespace tarn_core::agents::plugin_texts {

extern const std::string_view kOpencodeSource;
extern const std::string_view kOmpSource;

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes past the inserted text, so a replacement that contains `from` is not
  // expanded again. `from` must not be empty, since it would match without end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string literal(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

}  // namespace

std::vector<std::string> opencode_events() {
  return {"session.created",
          "session.status",
          "session.idle",
          "session.error",
          "session.deleted",
          "permission.asked",
          "permission.replied",
          "session.execution.started",
          "session.execution.succeeded",
          "session.execution.failed",
          "session.execution.interrupted"};
}

std::vector<std::string> omp_events() {
  return {"session_start",        "agent_start",          "agent_end",
          "agent_settled",        "session_shutdown",     "tool_call",
          "tool_execution_start", "tool_execution_end",   "tool_approval_requested",
          "tool_approval_resolved"};
}

std::string opencode_plugin_text(std::string_view relay) {
  // The pattern includes the template's quotes because `literal` brings its own: `/a"b` replaces
  // them as `"/a\"b"`.
  return replace_all(std::string(kOpencodeSource), "\"__TARN_RELAY_PATH__\"", literal(relay));
}

std::string omp_extension_text(std::string_view relay) {
  json::Array names;
  // The array keeps the order of `omp_events`, which a test compares word for word.
  for (const std::string& name : omp_events()) names.emplace_back(name);
  std::string text = replace_all(std::string(kOmpSource), "\"__TARN_RELAY_PATH__\"", literal(relay));
  return replace_all(std::move(text), "__TARN_FORWARDED__", json::write(names));
}

}  // namespace tarn_core::agents::plugin_texts
