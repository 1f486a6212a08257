/*
 * Ends one-task workers in a fixed order: close the terminal, drop the id from the registry, then
 * check the Team's worker. The id goes only after a successful closing, so a worker that could not
 * be closed stays listed for a later start. The ways in share one routine and differ in the thread
 * it runs on and in whether the status is checked.
 */
#include "orchestration/one_task_host.hpp"

#include <memory>
#include <system_error>
#include <thread>

#include "core/log.hpp"
#include "orchestration/service.hpp"
#include "terminal/one_task_workers.hpp"
#include "terminal/terminal_manager.hpp"

namespace tarn::orchestration::host {
namespace {

constexpr std::string_view kLogTarget = "tarn_ide_lib::orchestration::host";

// What closing a worker reaches, held by a thread that may outlive the caller.
struct WorkerServices {
  // Each pointer may be null when the app has no such service. Holding shared ownership keeps the
  // services alive until a detached closing is done.
  std::shared_ptr<terminal::TerminalManager> manager;
  std::shared_ptr<terminal::OneTaskWorkers> registry;
  std::shared_ptr<OrchestrationService> service;
};

WorkerServices services_of(AppHandle& app) {
  return {app.state.try_get<terminal::TerminalManager>(), app.state.try_get<terminal::OneTaskWorkers>(),
          app.state.try_get<OrchestrationService>()};
}

void close_worker(const WorkerServices& services, const std::string& terminal, bool update_status) {
  if (!services.manager) return;
  if (auto closed = services.manager->close_one_task_terminal(terminal); !closed) {
    tarn_core::log::warn(kLogTarget, "Could not close one-task host worker: {}", closed.error().message());
    return;
  }
  // A record that cannot be cleared is only logged; the terminal is already closed, so the status
  // check below still has to run.
  if (services.registry) {
    if (auto forgot = services.registry->forget(terminal); !forgot) {
      tarn_core::log::warn(kLogTarget, "Could not clear an expired worker record: {}", forgot.error());
    }
  }
  if (!update_status || !services.service) return;
  if (auto checked = services.service->check_terminal_worker(terminal); !checked) {
    tarn_core::log::warn(kLogTarget, "Could not update an expired worker status: {}", error_text(checked.error()));
  }
}

}  // namespace

std::expected<std::set<std::string>, std::string> load_one_task_workers(AppHandle& app) {
  auto workers = app.state.try_get<terminal::OneTaskWorkers>();
  // An app without the registry has no workers to end, which is an empty set and not an error; a
  // failed load is passed on to the caller.
  if (!workers) return std::set<std::string>{};
  return workers->load();
}

void close_expired_worker(AppHandle& app, const std::string& terminal, bool update_status) {
  close_worker(services_of(app), terminal, update_status);
}

void close_expired_worker_detached(AppHandle& app, const std::string& terminal) {
  // The services are fetched before the thread starts and copied into it, so the thread never
  // touches `app`.
  auto services = services_of(app);
  try {
    std::thread([services, terminal] { close_worker(services, terminal, true); }).detach();
  } catch (const std::system_error&) {
    // std::thread throws when the system cannot start one. The closing then runs on the caller's
    // thread, which waits for it this once, so that the worker is not left open.
    close_worker(services, terminal, true);
  }
}

void finish_host_workers(AppHandle& app, const std::set<std::string>& ids, bool at_exit) {
  auto manager = app.state.try_get<terminal::TerminalManager>();
  if (!manager) return;
  for (const auto& id : ids) {
    if (at_exit) {
      // An id the manager does not know is skipped and so keeps its place in the registry, where
      // the next start finds it.
      if (manager->session_info(id)) close_expired_worker(app, id, false);
    } else if (manager->is_ssh_saved_session(id)) {
      // A host may be slow to answer; the start does not wait for it.
      close_expired_worker_detached(app, id);
    } else {
      close_expired_worker(app, id, true);
    }
  }
}

}  // namespace tarn::orchestration::host
