/*
 * Passes the wake service's calls on to the terminal manager and narrows the answers to what the
 * interface asks for. A terminal without session info becomes an empty result, not an error.
 */
#include "orchestration/wake_manager_terminals.hpp"

#include "terminal/text_delivery.hpp"

namespace tarn::orchestration {

std::optional<WakeTerminals::Info> WakeManagerTerminals::info(const std::string& id) {
  auto info = manager_->session_info(id);
  if (!info) return std::nullopt;
  return Info{info->running, info->agent_status};
}

std::expected<void, terminal::TerminalError> WakeManagerTerminals::write(const std::string& id,
                                                                         std::string_view bytes) {
  return manager_->write_input(id, bytes);
}

// Reduces the result to whether an agent was found; which one it is gets dropped.
bool WakeManagerTerminals::agent_in_foreground(const std::string& id) {
  return terminal::agent_in_foreground(*manager_, id).has_value();
}

std::vector<std::string> WakeManagerTerminals::session_ids() {
  std::vector<std::string> ids;
  for (const auto& info : manager_->list_sessions()) ids.push_back(info.id);
  return ids;
}

}  // namespace tarn::orchestration
