#pragma once
// The agent catalogue: per agent, whether its program is on PATH and how far
// Tarn's hooks are in its settings.

#include <vector>

#include "core/agents/harness.hpp"
#include "core/agents/hook_files.hpp"
#include "core/agents/hook_targets.hpp"
#include "core/json_record.hpp"

namespace tarn::agents {

using tarn_core::agents::HarnessId;

struct AgentEntry {
  tarn_core::agents::HarnessId harness = tarn_core::agents::HarnessId::Claude;
  bool found = false;
  tarn_core::agents::HookInstallStatus hooks;
};

/// One entry per agent, in harness order. Never fails.
std::vector<AgentEntry> agent_catalog(const tarn_core::agents::HookTargets& targets);

}  // namespace tarn::agents

template <>
struct tarn_core::json::Mapping<tarn::agents::AgentEntry> {
  using T = tarn::agents::AgentEntry;
  static constexpr std::string_view name = "AgentEntry";
  static constexpr auto fields =
      std::tuple{field("harness", &T::harness), field("found", &T::found).doc("The CLI is on this computer's PATH."),
                 field("hooks", &T::hooks)
                     .doc("Tarn's hooks for the agent; installed means the agent is on: Tarn follows its sessions and\n"
                          "offers it in the new-terminal menu.")};
};
