#pragma once
// The kinds of coding-agent program Tarn recognises, their fixed facts, and
// the recognition of an agent from a path, a command or a process's argv.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"

namespace tarn_core::agents {

enum class HarnessId { Claude, Codex, Opencode, Omp };

inline constexpr std::array<HarnessId, 4> kHarnesses = {HarnessId::Claude, HarnessId::Codex, HarnessId::Opencode,
                                                        HarnessId::Omp};

namespace harness {

/// The stored and sent identifier ("claude", "codex", "opencode", "omp").
std::string_view harness_id_str(HarnessId harness);
/// The executable that runs this agent.
std::string_view binary_name(HarnessId harness);
/// The name the user reads ("Claude Code", "Codex", "OpenCode", "OMP").
std::string_view display_name(HarnessId harness);
/// The flag that lets the agent run without asking.
std::string_view auto_approve_flag(HarnessId harness);

/// The kind whose identifier equals the whole `text`, ignoring ASCII case.
std::optional<HarnessId> parse_harness_id(std::string_view text);
/// The kind named by the last component of `path` (either separator, one
/// trailing separator ignored, the extension after a non-leading dot cut).
std::optional<HarnessId> harness_of_program(std::string_view path);
/// The words of `command`, split at runs of Unicode white space.
std::vector<std::string_view> command_words(std::string_view command);
/// The kind that the first white-space-separated word of `command` runs.
std::optional<HarnessId> harness_of_command(std::string_view command);
/// The kind a running process runs: its program, the Codex title bridge, or a
/// script given to a known interpreter.
std::optional<HarnessId> harness_of_argv(const std::vector<std::string>& argv);
/// The two arguments that resume conversation `id`.
std::array<std::string, 2> resume_args(HarnessId harness, std::string_view id);

}  // namespace harness
}  // namespace tarn_core::agents

template <>
struct tarn_core::json::Mapping<tarn_core::agents::HarnessId> {
  static constexpr std::string_view name = "HarnessId";
  static constexpr auto names = enum_names<tarn_core::agents::HarnessId>(
      {{tarn_core::agents::HarnessId::Claude, "claude"},
       {tarn_core::agents::HarnessId::Codex, "codex"},
       {tarn_core::agents::HarnessId::Opencode, "opencode"},
       {tarn_core::agents::HarnessId::Omp, "omp"}});
};
