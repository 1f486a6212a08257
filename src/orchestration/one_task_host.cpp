#include "orchestration/one_task_host.hpp"

#include <system_error>
#include <thread>

#include "core/log.hpp"
#include "orchestration/service.hpp"
#include "terminal/one_task_workers.hpp"
#include "terminal/terminal_manager.hpp"

namespace tarn::orchestration::host {
namespace {

constexpr std::string_view kLogTarget = "tarn_ide_lib::orchestration::host";

}  // namespace

std::expected<std::set<std::string>, std::string> load_one_task_workers(AppHandle& app) {
  auto workers = app.state.try_get<terminal::OneTaskWorkers>();
  if (!workers) return std::set<std::string>{};
  return workers->load();
}

void close_expired_worker(AppHandle app, const std::string& terminal, bool update_status) {
  auto manager = app.state.try_get<terminal::TerminalManager>();
  if (!manager) return;
  if (auto closed = manager->close_one_task_terminal(terminal); !closed) {
    tarn_core::log::warn(kLogTarget, "Could not close one-task host worker: {}", closed.error().message());
    return;
  }
  if (auto workers = app.state.try_get<terminal::OneTaskWorkers>()) {
    if (auto forgot = workers->forget(terminal); !forgot) {
      tarn_core::log::warn(kLogTarget, "Could not clear an expired worker record: {}", forgot.error());
    }
  }
  if (!update_status) return;
  if (auto service = app.state.try_get<OrchestrationService>()) {
    if (auto checked = service->check_terminal_worker(terminal); !checked) {
      tarn_core::log::warn(kLogTarget, "Could not update an expired worker status: {}", error_text(checked.error()));
    }
  }
}

void finish_host_workers(AppHandle& app, const std::set<std::string>& ids, bool at_exit) {
  auto manager = app.state.try_get<terminal::TerminalManager>();
  if (!manager) return;
  for (const auto& id : ids) {
    if (at_exit) {
      if (manager->session_info(id)) close_expired_worker(app, id, false);
    } else if (manager->is_ssh_saved_session(id)) {
      // A host may be slow to answer; the start does not wait for it.
      try {
        std::thread([app, id] { close_expired_worker(app, id, true); }).detach();
      } catch (const std::system_error&) {
        close_expired_worker(app, id, true);
      }
    } else {
      close_expired_worker(app, id, true);
    }
  }
}

}  // namespace tarn::orchestration::host
