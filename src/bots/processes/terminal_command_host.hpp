#pragma once
// Runs bots' background commands in Tarn terminals, where the person can
// watch and stop them like any other.

#include <chrono>
#include <memory>

#include "bots/processes/command_host.hpp"
#include "terminal/terminal_manager.hpp"

namespace tarn::bots {

class TerminalCommandHost final : public CommandHost {
 public:
  explicit TerminalCommandHost(std::shared_ptr<terminal::TerminalManager> terminals,
                               std::chrono::milliseconds stop_grace = std::chrono::seconds(3));
  std::expected<std::string, std::string> start(const std::filesystem::path& folder,
                                                const std::vector<std::string>& argv) override;
  bool is_running(const std::string& session) override;
  std::optional<std::int32_t> exit_code(const std::string& session) override;
  std::string output(const std::string& session) override;
  std::expected<void, std::string> stop(const std::string& session) override;

 private:
  std::shared_ptr<terminal::TerminalManager> terminals_;
  std::chrono::milliseconds stop_grace_;
};

}  // namespace tarn::bots
