// tarn-ide: the desktop program and, by its first argument, its other modes.

#include <cstdio>
#include <cstdlib>

#include "app/entry.hpp"
#include "app/pty_modes.hpp"
#include "shell/desktop_start.hpp"

int main(int argc, char** argv) {
  tarn::EntryModes modes{
      // Each mode lands with the subsystem that owns it; an empty slot declines,
      // so its keyword falls through to the desktop start.
      .codex_tui = nullptr,
      .bot_host = nullptr,
      .hook_relay = nullptr,
      .cli = nullptr,
      .bot_cli = nullptr,
      .pty_daemon = tarn::pty_daemon_mode,
      .pty_session = tarn::pty_session_mode,
      .desktop = [](const tarn::Args& args) { return tarn::shell::desktop_start(args); },
  };
  const tarn::EntryOutcome outcome = tarn::run_entry(modes, argc, argv);
  if (outcome.refused_enrolled_host) {
    return 0;
  }
  std::exit(outcome.code);
}
