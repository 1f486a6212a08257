#pragma once
// The desktop: the window, its page and the backend, until the last window closes.

#include <functional>
#include <memory>

#include "app/app_handle.hpp"
#include "app/entry.hpp"
#include "ipc/invoke.hpp"

namespace tarn::shell {

/// Makes the command handler once the application handle exists.
using CommandHandlerFactory = std::function<std::unique_ptr<ipc::CommandHandler>(AppHandle&)>;

/// Runs the desktop start and its event loop, with the program's command
/// dispatcher unless `commands` is given; gives the loop's exit code, 0 for
/// a second start handed over to the running program, 101 when the start fails.
int desktop_start(const Args& args, CommandHandlerFactory commands = nullptr);

/// Environment variable that allows WebDriver automation ("1"). Off by default:
/// automation opens an unauthenticated loopback inspector port.
inline constexpr const char* kAutomationVariable = "TARN_AUTOMATION";

}  // namespace tarn::shell
