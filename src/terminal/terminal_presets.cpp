/*
 * Builds the preset list from the harness table and an agent's launch line from the current
 * settings, and offers both as in-place commands. The harness id joins the two: each agent preset
 * carries one, and the launch line command takes one as its argument.
 */
#include "terminal/terminal_presets.hpp"

#include "terminal/launch_line.hpp"

namespace tarn::terminal {

namespace ta = tarn_core::agents;

std::vector<TerminalPreset> agent_presets() {
  // Filled by position: the three nulls are command, yolo and harness, so reordering
  // TerminalPreset's fields changes what this list and the one below mean.
  std::vector<TerminalPreset> presets{{"shell", "Shell", std::nullopt, std::nullopt, std::nullopt, PresetKind::Shell}};
  for (ta::HarnessId harness : ta::kHarnesses) {
    presets.push_back({std::string(ta::harness::harness_id_str(harness)), std::string(ta::harness::display_name(harness)),
                       std::string(ta::harness::binary_name(harness)),
                       std::string(ta::harness::auto_approve_flag(harness)), harness, PresetKind::Agent});
  }
  return presets;
}

std::string agent_launch_line(ta::HarnessId harness, ipc::State<config::ConfigStore> config) {
  // Mode and arguments both come from this one copy, not from two separate reads of the settings.
  const config::AgentsConfig agents = config->snapshot_config().agents;
  return terminal::build_launch_line_default(harness, agents.launch_mode == config::LaunchMode::Yolo,
                                             agents.launch_arguments);
}

constinit const ipc::CommandEntry kAgentPresetsCommand = ipc::command<&agent_presets>(
    {.name = "agent_presets",
     .run = ipc::RunMode::InPlace,
     .doc = "The presets a new terminal offers: the shell, then each agent Tarn supports.",
     .bare_answer = true});
constinit const ipc::CommandEntry kAgentLaunchLineCommand = ipc::command<&agent_launch_line>(
    {.name = "agent_launch_line",
     .args = {"harness"},
     .run = ipc::RunMode::InPlace,
     .doc = "The command line a new terminal types to start the agent, with the launch mode and arguments of the settings.",
     .bare_answer = true});

}  // namespace tarn::terminal
