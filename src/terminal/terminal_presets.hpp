#pragma once
// What a new terminal can start: the plain shell, then each agent, and the
// commands that answer the presets and an agent's launch line.

#include <optional>
#include <string>
#include <vector>

#include "config/config_store.hpp"
#include "core/agents/harness.hpp"
#include "core/json_record.hpp"
#include "ipc/command.hpp"

namespace tarn::terminal {

enum class PresetKind { Shell, Agent };

struct TerminalPreset {
  std::string id;
  std::string label;
  std::optional<std::string> command;
  std::optional<std::string> yolo;
  std::optional<tarn_core::agents::HarnessId> harness;
  PresetKind kind = PresetKind::Shell;
};

/// The shell, then one preset per agent in harness order; looks at nothing installed.
std::vector<TerminalPreset> agent_presets();

/// The line a new terminal types to start `harness` with the current launch
/// mode and launch arguments, without an effort option.
std::string agent_launch_line(tarn_core::agents::HarnessId harness, ipc::State<config::ConfigStore> config);

extern const ipc::CommandEntry kAgentPresetsCommand;
extern const ipc::CommandEntry kAgentLaunchLineCommand;

}  // namespace tarn::terminal

template <>
struct tarn_core::json::Mapping<tarn::terminal::PresetKind> {
  static constexpr std::string_view name = "PresetKind";
  static constexpr std::string_view rename_all = "lowercase";
  static constexpr auto names = enum_names<tarn::terminal::PresetKind>(
      {{tarn::terminal::PresetKind::Shell, "shell"}, {tarn::terminal::PresetKind::Agent, "agent"}});
};

template <>
struct tarn_core::json::Mapping<tarn::terminal::TerminalPreset> {
  using T = tarn::terminal::TerminalPreset;
  static constexpr std::string_view name = "TerminalPreset";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("label", &T::label),
      field("command", &T::command).doc("The program typed into the shell; null for a plain shell."),
      field("yolo", &T::yolo).doc("The flag that starts the agent without its permission prompts; null when there is none."),
      field("harness", &T::harness).doc("The agent this preset starts; null for a plain shell."),
      field("kind", &T::kind)};
};
