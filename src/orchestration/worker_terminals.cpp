/*
 * Looks the session up afresh on every call, so nothing is cached here.
 */
#include "orchestration/worker_terminals.hpp"

namespace tarn::orchestration {

bool ManagerTerminals::terminal_alive(const std::string& session_id) const {
  auto session = manager_.live_session(session_id);
  // Being found is not enough: the session must also say it is running.
  return session && (*session)->running();
}

std::optional<AgentStatus> ManagerTerminals::terminal_agent_status(const std::string& session_id) const {
  auto session = manager_.live_session(session_id);
  if (!session) return std::nullopt;
  return (*session)->info().agent_status;
}

}  // namespace tarn::orchestration
