/*
 * Reads one hook payload, already parsed as JSON, and tells what it says about an agent's session
 * or which session it belongs to. status_from_hook_event picks a reader by agent kind; the readers
 * fetch strings by path and match them, mostly against fixed tables. hook_session_id follows paths
 * of its own and then checks the characters of what it finds. Nothing is remembered between calls,
 * and a payload that is malformed or not recognised gives nullopt, so a caller cannot tell these
 * two apart.
 */
#include "core/agents/activity.hpp"

#include <initializer_list>

namespace tarn_core::agents::activity {
namespace {

// The string at a path of object members; nullptr when any step is missing
// or the end is no string.
const std::string* string_at(const json::Value& value, std::initializer_list<std::string_view> path) {
  // The walk copies nothing: the returned pointer leads into the payload and is valid only as long
  // as the payload is. A payload that is an array stops at the first step, since it is no object.
  const json::Value* at = &value;
  for (std::string_view key : path) {
    const json::Object* object = at->as_object();
    if (object == nullptr) return nullptr;
    at = object->find(key);
    if (at == nullptr) return nullptr;
  }
  return at->as_string();
}

struct SignalRow {
  std::string_view name;
  HookSignal signal;
};

// Matching is exact and case-sensitive. A null name is allowed so that the result of string_at can
// be passed in without a check.
std::optional<HookSignal> by_table(const std::string* name, std::initializer_list<SignalRow> rows) {
  if (name == nullptr) return std::nullopt;
  for (const auto& row : rows) {
    if (*name == row.name) return row.signal;
  }
  return std::nullopt;
}

std::optional<HookSignal> opencode_event(const json::Value& payload) {
  const std::string* type = string_at(payload, {"type"});
  if (type == nullptr) return std::nullopt;
  if (*type == "session.status") {
    // The status comes in two shapes. For {"status":{"type":"busy"}} this path finds "busy"; for
    // {"status":"idle"} it stops at the string and gives null, and opencode_status_property then
    // reads the string itself.
    const std::string* status_type = string_at(payload, {"properties", "status", "type"});
    const auto status = opencode_status_property(
        status_type ? std::optional<std::string_view>(*status_type) : std::nullopt, payload);
    if (!status) return std::nullopt;
    if (*status == "idle") return HookSignal::Finished;
    for (std::string_view busy : {"busy", "retry", "active", "pending", "running", "working", "streaming"}) {
      if (*status == busy) return HookSignal::Working;
    }
    // A status outside both lists, such as "dozing", gives no signal instead of being counted as
    // work.
    return std::nullopt;
  }
  // Here the state "unknown" is a signal of its own, HookSignal::Unknown. A missing or unlisted
  // state gives nullopt, which means that the event says nothing.
  if (*type == "tarn.session.status") {
    return by_table(string_at(payload, {"properties", "state"}), {{"ready", HookSignal::Ready},
                                                                   {"working", HookSignal::Working},
                                                                   {"needsYou", HookSignal::NeedsYou},
                                                                   {"finished", HookSignal::Finished},
                                                                   {"unknown", HookSignal::Unknown}});
  }
  return by_table(type, {{"session.created", HookSignal::Ready},
                         {"session.idle", HookSignal::Finished},
                         {"session.error", HookSignal::Finished},
                         {"session.deleted", HookSignal::Ended},
                         {"permission.asked", HookSignal::NeedsYou},
                         {"permission.replied", HookSignal::Working}});
}

// A resolved approval counts as Working whatever the answer was, because the outcome is not looked
// at. It follows the NeedsYou that the request gave.
std::optional<HookSignal> omp_event(const json::Value& payload) {
  return by_table(string_at(payload, {"hook_event_name"}), {{"session_start", HookSignal::Ready},
                                                           {"agent_start", HookSignal::Working},
                                                           {"tool_call", HookSignal::Working},
                                                           {"tool_execution_start", HookSignal::Working},
                                                           {"tool_approval_resolved", HookSignal::Working},
                                                           {"tool_approval_requested", HookSignal::NeedsYou},
                                                           {"agent_end", HookSignal::Finished},
                                                           {"agent_settled", HookSignal::Finished},
                                                           {"session_shutdown", HookSignal::Ended}});
}

// The ranges are spelled out instead of using isalnum, so the locale has no influence and bytes
// outside ASCII are refused. Neither "/" nor "." can get through, and the length limit counts
// bytes: 128 pass, 129 do not.
bool is_safe_session_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<HookSignal> claude_hook_event(const json::Value& payload) {
  const std::string* name = string_at(payload, {"hook_event_name"});
  if (name == nullptr) return std::nullopt;
  if (*name == "SessionStart") {
    const std::string* source = string_at(payload, {"source"});
    // Other sources, such as "compact", and a missing source give no signal, so such a start is
    // not reported as Ready.
    if (source && (*source == "startup" || *source == "resume" || *source == "clear")) return HookSignal::Ready;
    return std::nullopt;
  }
  if (*name == "PreToolUse") {
    const std::string* tool = string_at(payload, {"tool_name"});
    // This tool puts a question to the user, so its start means waiting and not work. A payload
    // without tool_name counts as Working.
    return tool && *tool == "AskUserQuestion" ? HookSignal::NeedsYou : HookSignal::Working;
  }
  return by_table(name, {{"UserPromptSubmit", HookSignal::Working},
                         {"PostToolUse", HookSignal::Working},
                         {"PostToolUseFailure", HookSignal::Working},
                         {"PermissionRequest", HookSignal::NeedsYou},
                         {"Stop", HookSignal::Finished},
                         {"StopFailure", HookSignal::Finished},
                         {"Interrupt", HookSignal::Finished},
                         {"SessionEnd", HookSignal::Ended}});
}

// One table is enough here: unlike in claude_hook_event, SessionStart means Ready whatever its
// source, and PreToolUse means Working whatever the tool.
std::optional<HookSignal> codex_hook_signal(const json::Value& payload) {
  return by_table(string_at(payload, {"hook_event_name"}), {{"SessionStart", HookSignal::Ready},
                                                           {"UserPromptSubmit", HookSignal::Working},
                                                           {"PreToolUse", HookSignal::Working},
                                                           {"PostToolUse", HookSignal::Working},
                                                           {"PermissionRequest", HookSignal::NeedsYou},
                                                           {"Stop", HookSignal::Finished},
                                                           {"Interrupt", HookSignal::Finished},
                                                           {"SessionEnd", HookSignal::Ended}});
}

std::optional<std::string> opencode_status_property(std::optional<std::string_view> status_type,
                                                    const json::Value& payload) {
  // A given status_type wins even when it is an empty string; only nullopt leads to the lookup in
  // the payload.
  if (status_type) return std::string(*status_type);
  if (const std::string* status = string_at(payload, {"properties", "status"})) return *status;
  return std::nullopt;
}

std::optional<HookSignal> status_from_hook_event(HarnessId harness, const json::Value& payload) {
  switch (harness) {
    case HarnessId::Codex: return codex_hook_signal(payload);
    case HarnessId::Opencode: return opencode_event(payload);
    case HarnessId::Omp: return omp_event(payload);
    // Claude leaves the switch so that the return below also serves a value that matches no case.
    case HarnessId::Claude: break;
  }
  return claude_hook_event(payload);
}

std::optional<std::string> hook_session_id(HarnessId harness, const json::Value& payload) {
  const std::string* candidate = nullptr;
  switch (harness) {
    case HarnessId::Claude:
    case HarnessId::Codex: candidate = string_at(payload, {"session_id"}); break;
    case HarnessId::Opencode: {
      const std::string* type = string_at(payload, {"type"});
      // The tarn.session.status event has the id directly in properties, as sessionID. Other
      // events, and payloads without a type, are looked up at properties.info.id.
      candidate = type && *type == "tarn.session.status" ? string_at(payload, {"properties", "sessionID"})
                                                         : string_at(payload, {"properties", "info", "id"});
      break;
    }
    case HarnessId::Omp: return std::nullopt;
  }
  // One check serves each kind that has an id. The pointer still leads into the payload, so the
  // caller is given a copy.
  if (candidate == nullptr || !is_safe_session_id(*candidate)) return std::nullopt;
  return *candidate;
}

}  // namespace tarn_core::agents::activity
