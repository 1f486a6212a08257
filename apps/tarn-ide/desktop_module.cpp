// tarn-ide's desktop module: the window, its page and the backend, opened by
// the entry only for the desktop start.

#include <type_traits>

#include "app/app_setup.hpp"
#include "app/desktop_module.hpp"
#include "app/exit_steps.hpp"
#include "shell/desktop_start.hpp"

extern "C" [[gnu::visibility("default")]] int tarn_desktop_run(int argc, const char* const* argv) {
  static_assert(std::is_same_v<decltype(&tarn_desktop_run), tarn::DesktopEntry>);
  tarn::Args args(argv, argv + argc);
  return tarn::shell::desktop_start(args, {.setup = tarn::app_setup, .exit_steps = tarn::app_exit_steps,
                                                .quit_signalled = tarn::app_quit_signalled});
}
