#pragma once
// What the work views ask of a worker's terminal: whether it runs and what
// its agent is doing. The terminal manager answers; tests can stand in.

#include <optional>
#include <string>

#include "core/agents/activity.hpp"
#include "terminal/terminal_manager.hpp"

namespace tarn::orchestration {

using tarn_core::agents::AgentStatus;

class WorkerTerminals {
 public:
  virtual ~WorkerTerminals() = default;
  /// True while the session's terminal runs; false for an unknown session.
  virtual bool terminal_alive(const std::string& session_id) const = 0;
  /// The status of the session's agent; none for an unknown session or one without an agent.
  virtual std::optional<AgentStatus> terminal_agent_status(const std::string& session_id) const = 0;
};

/// The live terminals of the terminal manager.
class ManagerTerminals final : public WorkerTerminals {
 public:
  explicit ManagerTerminals(const terminal::TerminalManager& manager) : manager_(manager) {}
  bool terminal_alive(const std::string& session_id) const override;
  std::optional<AgentStatus> terminal_agent_status(const std::string& session_id) const override;

 private:
  const terminal::TerminalManager& manager_;
};

}  // namespace tarn::orchestration
