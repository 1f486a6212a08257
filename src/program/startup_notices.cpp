/*
 * Answers the `startup_notices` command with the list held in the shared notices state, and
 * defines the constant entry that runs it as a task.
 */
#include "program/startup_notices.hpp"

namespace tarn::startup_notices {

std::vector<StartupNotice> startup_notices(ipc::State<StartupNotices> notices) { return notices->list(); }

constinit const ipc::CommandEntry kStartupNoticesCommand =
    ipc::command<&startup_notices>(
        {.name = "startup_notices",
         .run = ipc::RunMode::Task,
         .doc = "What this start repaired by itself (a damaged app database moved aside), for the window to show once."});

}  // namespace tarn::startup_notices
