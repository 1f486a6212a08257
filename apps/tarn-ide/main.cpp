// tarn-ide: the desktop program and, by its first argument, its other modes.

#include <cstdio>
#include <cstdlib>

#include "agents/codex_app_server.hpp"
#include "agents/relay_modes.hpp"
#include "app/bot_host_mode.hpp"
#include "app/cli_mode.hpp"
#include "app/desktop_module.hpp"
#include "app/entry.hpp"
#include "app/pty_modes.hpp"
#include "bots/commands/bot_cli.hpp"
#include "bots/isolation/engine_shell.hpp"
#include "bots/isolation/socket_seal.hpp"

namespace {

#ifdef TARN_DESKTOP_OWN_LOOKUP
constexpr tarn::ModuleLookup kDesktopLookup = tarn::ModuleLookup::OwnLibrariesFirst;
#else
constexpr tarn::ModuleLookup kDesktopLookup = tarn::ModuleLookup::ExecutableFirst;
#endif

}  // namespace

int main(int argc, char** argv) {
  tarn::EntryModes modes{
      // Each mode lands with the subsystem that owns it; an empty slot declines,
      // so its keyword falls through to the desktop start.
      .codex_tui = tarn::agents::codex_tui_mode,
      .bot_host = tarn::bot_host_mode,
      .hook_relay = tarn::agents::hook_relay_mode,
      .cli = tarn::cli_mode,
      .bot_cli = [](const tarn::Args& args) { return tarn::bots::bot_cli(args); },
      .pty_daemon = tarn::pty_daemon_mode,
      .sealed = tarn::bots::isolation::sealed_mode,
      .engine_shell = tarn::bots::isolation::engine_shell_mode,
      .pty_session = tarn::pty_session_mode,
      .desktop = [](const tarn::Args& args) { return tarn::run_desktop_module(args, kDesktopLookup); },
  };
  const tarn::EntryOutcome outcome = tarn::run_entry(modes, argc, argv);
  if (outcome.refused_enrolled_host) {
    return 0;
  }
  std::exit(outcome.code);
}
