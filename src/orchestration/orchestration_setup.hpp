#pragma once
// The orchestration's setup steps: the service on the Team and the
// application host, its tool handler for the hub, the agent wake service
// over the terminal manager, and the start-up restore of waiting reports.

#include <memory>

#include "base/app_handle.hpp"
#include "orchestration/service.hpp"

namespace tarn::persistence {
class AppDatabase;
}

namespace tarn::orchestration {

/// Builds and registers the service over the registered TeamService; null without one.
std::shared_ptr<OrchestrationService> setup_orchestration_service(AppHandle& app);

/// Builds and registers the agent wake service over the registered
/// TerminalManager and `app_db`, and the listener that passes status changes
/// and closes to it and to the worker check.
void setup_agent_wake(AppHandle& app, std::shared_ptr<persistence::AppDatabase> app_db);

/// After the rejoin: notes every live coordinator that has unread reports.
void restore_report_notifications(AppHandle& app);

}  // namespace tarn::orchestration
