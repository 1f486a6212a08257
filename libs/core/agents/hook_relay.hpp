#pragma once
// The relay modes that agent programs run as their hook commands:
// `--agent-hook <harness> [event]` posts the hook to the hub (or hands it to
// the terminal daemon), `--agent-gate <harness>` asks the hub for a decision:
// of a pre-tool-use hook, or of the permission the engine asks for after it.
// Every path prints a well-formed answer and exits 0, except a report from
// Tarn's own OpenCode or OMP plugin that neither took: it exits 1, so that
// the plugin sends it again.

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tarn_core::agents::hook_relay {

inline constexpr std::string_view kUnavailableReason = "Tarn's approval check is unavailable, so this call did not run.";
inline constexpr std::size_t kInputLimit = 1'048'576;
/// The hook event of Claude Code asking for the person's permission.
inline constexpr std::string_view kPermissionRequestEvent = "PermissionRequest";

/// The daemon hand-over of a hook the hub did not take: session id, harness as
/// typed, the payload's compact JSON text. True when the daemon took it.
using DaemonFallback = std::function<bool(const std::string& session, const std::string& harness,
                                          const std::string& payload)>;

struct RelayIo {
  std::FILE* in = stdin;
  std::FILE* out = stdout;
  DaemonFallback fallback;  // none: hooks that the hub did not take are dropped
};

/// Handles `args` (element 0 is the program) when element 1 is `--agent-hook`
/// or `--agent-gate`, giving the exit code; nullopt otherwise.
std::optional<int> run_hook_relay(const std::vector<std::string>& args, const RelayIo& io);

/// The command an engine's settings run as its approval hook:
/// `'<program>' --agent-gate claude`.
std::string gate_hook_command(std::string_view program);

/// The gate decision line Claude Code reads (compact JSON, no line feed);
/// with `updated_input`, the tool input the engine runs in place of its own.
std::string gate_decision_line(bool allow, std::string_view reason,
                               const std::optional<json::Value>& updated_input = std::nullopt);

/// The answer Claude Code reads to a permission it asks for (compact JSON, no
/// line feed): allowed, or denied with `reason` as the model's text.
std::string permission_decision_line(bool allow, std::string_view reason);

}  // namespace tarn_core::agents::hook_relay
