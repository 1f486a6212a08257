#include "program/startup_notices.hpp"

namespace tarn::startup_notices {

void StartupNotices::add(StartupNotice notice) {
  std::lock_guard lock(mutex_);
  notices_.push_back(std::move(notice));
}

std::vector<StartupNotice> StartupNotices::list() const {
  std::lock_guard lock(mutex_);
  return notices_;
}

std::vector<StartupNotice> startup_notices(ipc::State<StartupNotices> notices) { return notices->list(); }

constinit const ipc::CommandEntry kStartupNoticesCommand =
    ipc::command<&startup_notices>(
        {.name = "startup_notices",
         .run = ipc::RunMode::Task,
         .doc = "What this start repaired by itself (a damaged app database moved aside), for the window to show once."});

}  // namespace tarn::startup_notices
