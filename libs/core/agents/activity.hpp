#pragma once
// What the user sees of an agent session, and what one hook payload of each
// agent kind says about it.

#include <optional>
#include <string>
#include <string_view>

#include "core/agents/harness.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"

namespace tarn_core::agents {

/// What the user sees for an agent session. `Done` means it finished and nobody
/// has looked yet; `Unknown` means no authoritative signal has arrived.
enum class AgentStatus { Working, NeedsYou, Done, Idle, Unknown };

/// What one hook event says about an agent session.
enum class HookSignal { Ready, Working, NeedsYou, Finished, Unknown, Ended };

namespace activity {

/// The signal of a payload of `harness`; none when the payload says nothing.
std::optional<HookSignal> status_from_hook_event(HarnessId harness, const json::Value& payload);
/// Claude Code's hooks (also the reader for any other kind not listed).
std::optional<HookSignal> claude_hook_event(const json::Value& payload);
/// Codex's hooks.
std::optional<HookSignal> codex_hook_signal(const json::Value& payload);
/// The status text of an OpenCode event: `status_type` when given, else the
/// string at /properties/status.
std::optional<std::string> opencode_status_property(std::optional<std::string_view> status_type,
                                                    const json::Value& payload);
/// The agent's own conversation id in the payload, only when it is 1 to 128
/// ASCII letters, digits, "-" or "_".
std::optional<std::string> hook_session_id(HarnessId harness, const json::Value& payload);

}  // namespace activity
}  // namespace tarn_core::agents

template <>
struct tarn_core::json::Mapping<tarn_core::agents::AgentStatus> {
  static constexpr std::string_view name = "AgentStatus";
  static constexpr auto names = enum_names<tarn_core::agents::AgentStatus>(
      {{tarn_core::agents::AgentStatus::Working, "working"},
       {tarn_core::agents::AgentStatus::NeedsYou, "needsYou"},
       {tarn_core::agents::AgentStatus::Done, "done"},
       {tarn_core::agents::AgentStatus::Idle, "idle"},
       {tarn_core::agents::AgentStatus::Unknown, "unknown"}});
};
