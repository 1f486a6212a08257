#pragma once
// What an agent monitor and the title followers report about a terminal's
// agent. The terminal's record sink is one; implementations never fail their
// caller.

#include <optional>
#include <string>

#include "core/agents/activity.hpp"
#include "core/agents/harness.hpp"

namespace tarn::agents {

using tarn_core::agents::HarnessId;

class AgentRecordSink {
 public:
  virtual ~AgentRecordSink() = default;
  /// What the session runs now (null and null for a plain shell).
  virtual void on_agent_status(const std::string& id, std::optional<tarn_core::agents::HarnessId> harness,
                               std::optional<tarn_core::agents::AgentStatus> status) = 0;
  /// The agent's conversation id became known.
  virtual void on_resume_id(const std::string& id, tarn_core::agents::HarnessId harness,
                            const std::string& resume_id) = 0;
  /// The agent's conversation title changed.
  virtual void on_title(const std::string& id, const std::string& title) = 0;
};

}  // namespace tarn::agents
