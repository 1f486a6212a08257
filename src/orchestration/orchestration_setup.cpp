#include "orchestration/orchestration_setup.hpp"

#include <thread>

#include "core/log.hpp"
#include "orchestration/agent_wake.hpp"
#include "orchestration/host.hpp"
#include "orchestration/wake_manager_terminals.hpp"
#include "terminal/terminal_events.hpp"
#include "terminal/terminal_manager.hpp"

namespace tarn::orchestration {
namespace {

// The person's keys reach the terminals through the wake.
class WakeInputRoute final : public terminal::TerminalInputRoute {
 public:
  explicit WakeInputRoute(std::shared_ptr<AgentWake> wake) : wake_(std::move(wake)) {}

  std::expected<void, terminal::TerminalError> write_terminal_input(const std::string& id,
                                                                    std::string_view input) override {
    return wake_->write_terminal_input(id, input);
  }

 private:
  std::shared_ptr<AgentWake> wake_;
};

// A terminal that rejoins its session reports its saved status before the manager
// holds it; a worker looked at then would seem gone, though it runs on.
bool held_by_manager(const std::weak_ptr<terminal::TerminalManager>& weak, const std::string& id) {
  constexpr auto kRejoinWait = std::chrono::seconds(10);
  constexpr auto kStep = std::chrono::milliseconds(20);
  const auto deadline = std::chrono::steady_clock::now() + kRejoinWait;
  while (true) {
    auto manager = weak.lock();
    if (!manager) return false;
    if (manager->live_session(id)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    manager.reset();
    std::this_thread::sleep_for(kStep);
  }
}

// Status changes wake coordinators; they, an agent leaving its terminal and a
// terminal's final exit let the service notice what a worker did not say.
class OrchestrationListener final : public terminal::SessionEventListener {
 public:
  OrchestrationListener(std::shared_ptr<AgentWake> wake, std::shared_ptr<OrchestrationService> service,
                        std::weak_ptr<terminal::TerminalManager> manager)
      : wake_(std::move(wake)), service_(std::move(service)), manager_(std::move(manager)) {}

  void agent_status_changed(const std::string& id, std::optional<AgentStatus> status) override {
    wake_->on_agent_status(id);
    // No status: the terminal's agent went, though its shell may run on.
    if (status && *status != AgentStatus::Working && *status != AgentStatus::NeedsYou && *status != AgentStatus::Done) {
      return;
    }
    notice_worker(id);
  }
  // A worker whose program ended sends nothing more: its orchestrator hears of it now, not at its next check.
  void terminal_exited(const std::string& id) override { notice_worker(id); }
  void terminal_closed(const std::string& id) override { wake_->forget_session(id); }

 private:
  // On a thread of its own, so the terminal that called never waits for the Team.
  void notice_worker(const std::string& id) {
    if (!service_) return;
    try {
      std::thread([service = service_, manager = manager_, id] {
        if (!held_by_manager(manager, id)) return;
        if (auto checked = service->check_terminal_worker(id); !checked) {
          tarn_core::log::error("tarn_ide_lib::terminal::terminal_events", "could not notice the worker {}: {}", id,
                                error_text(checked.error()));
        }
      }).detach();
    } catch (const std::system_error&) {
    }
  }

  std::shared_ptr<AgentWake> wake_;
  std::shared_ptr<OrchestrationService> service_;
  std::weak_ptr<terminal::TerminalManager> manager_;
};

}  // namespace

std::shared_ptr<OrchestrationService> setup_orchestration_service(AppHandle& app) {
  auto team = app.state.try_get<team::TeamService>();
  if (!team) return nullptr;
  // The bots register their seam before this step; without it no bot exists.
  auto bots = app.state.try_get<BotSeam>();
  auto service = std::make_shared<OrchestrationService>(
      team, std::make_shared<AppOrchestrationHost>(app, bots ? std::move(bots) : no_bots()));
  app.state.manage(service);
  return app.state.try_get<OrchestrationService>();
}

void setup_agent_wake(AppHandle& app, std::shared_ptr<persistence::AppDatabase> app_db) {
  auto manager = app.state.try_get<terminal::TerminalManager>();
  if (!manager) return;
  auto service = app.state.try_get<OrchestrationService>();
  if (!service) return;
  std::shared_ptr<ReportSource> reports = service;
  auto wake = AgentWake::create(std::make_shared<WakeManagerTerminals>(manager), reports, std::move(app_db));
  app.state.manage(wake);
  app.state.manage(std::static_pointer_cast<terminal::TerminalInputRoute>(std::make_shared<WakeInputRoute>(wake)));
  app.state.manage(std::static_pointer_cast<terminal::SessionEventListener>(
      std::make_shared<OrchestrationListener>(wake, service, manager)));
}

void restore_report_notifications(AppHandle& app) {
  if (auto wake = app.state.try_get<AgentWake>()) wake->restore_report_notifications();
}

}  // namespace tarn::orchestration
