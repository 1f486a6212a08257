/*
 * Fits the terminal manager to the interface the wake service uses, so that service does not
 * depend on the manager itself.
 */
#pragma once
// The terminal manager's terminals as the wake service sees them.

#include <memory>

#include "orchestration/agent_wake.hpp"
#include "terminal/terminal_manager.hpp"

namespace tarn::orchestration {

class WakeManagerTerminals final : public WakeTerminals {
 public:
  explicit WakeManagerTerminals(std::shared_ptr<terminal::TerminalManager> manager) : manager_(std::move(manager)) {}
  std::optional<Info> info(const std::string& id) override;
  std::expected<void, terminal::TerminalError> write(const std::string& id, std::string_view bytes) override;
  bool agent_in_foreground(const std::string& id) override;
  std::vector<std::string> session_ids() override;

 private:
  // Shared, so the manager lives at least as long as this object. It must not be null: the methods
  // use it unchecked.
  std::shared_ptr<terminal::TerminalManager> manager_;
};

}  // namespace tarn::orchestration
