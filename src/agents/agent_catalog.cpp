/*
 * Builds the catalogue afresh on each call by walking kHarnesses, so entries follow that array's
 * order and an agent whose program is missing still gets one.
 */
#include "agents/agent_catalog.hpp"

#include "core/agents/hook_install.hpp"
#include "core/process.hpp"

namespace tarn::agents {

namespace ta = tarn_core::agents;

std::vector<AgentEntry> agent_catalog(const ta::HookTargets& targets) {
  std::vector<AgentEntry> entries;
  for (ta::HarnessId harness : ta::kHarnesses) {
    entries.push_back({harness, tarn_core::process::on_path(ta::harness::binary_name(harness)),
                       ta::hook_install::harness_hook_status(targets, harness)});
  }
  return entries;
}

}  // namespace tarn::agents
