#pragma once
// The desktop: the window, its page and the backend, until the last window closes.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "base/app_handle.hpp"
#include "base/args.hpp"
#include "base/events.hpp"
#include "ipc/invoke.hpp"

namespace tarn::shell {

/// Makes the command handler once the application handle exists.
using CommandHandlerFactory = std::function<std::unique_ptr<ipc::CommandHandler>(AppHandle&)>;

/// What the program's top hands the shell: the backend's setup step, run once
/// beside the first page load, and its exit steps, run once after the loop.
struct DesktopBackend {
  std::function<std::expected<void, std::string>(AppHandle&, const events::EventSet&)> setup;
  std::function<void(AppHandle&)> exit_steps;
  /// Runs on the main thread when SIGTERM or SIGINT ends the loop, before the
  /// exit steps: what a close would have asked the user, it settles here.
  std::function<void(AppHandle&)> quit_signalled;
  /// The command handler; the program's dispatcher when empty.
  CommandHandlerFactory commands;
};

/// Runs the desktop start and its event loop with `backend`; gives the loop's
/// exit code, 0 for a second start handed over to the running program, 101
/// when the start fails.
int desktop_start(const Args& args, DesktopBackend backend);

/// Environment variable that allows WebDriver automation ("1"). Off by default:
/// automation opens an unauthenticated loopback inspector port.
inline constexpr const char* kAutomationVariable = "TARN_AUTOMATION";

}  // namespace tarn::shell
