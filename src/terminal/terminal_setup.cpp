#include "terminal/terminal_setup.hpp"

#include "app/package_details.hpp"
#include "app/program_path.hpp"
#include "config/config_store.hpp"
#include "persistence/app_database.hpp"
#include "pty_daemon/server.hpp"
#include "terminal/output_channels.hpp"
#include "terminal/terminal_events.hpp"
#include "terminal/terminal_manager.hpp"

namespace tarn::terminal {

void setup_terminals(AppHandle& app, const std::filesystem::path& home) {
  auto channels = std::make_shared<OutputChannels>();
  app.state.manage(channels);

  auto daemon = std::make_shared<daemon_host::DaemonHost>();
  daemon->folder = pty_daemon::server::daemon_dir(home);
  daemon->program = program_path(current_executable());
  StateRegistry* state = &app.state;
  // The settings are read at every use, so a change applies to the next terminal.
  daemon->enabled = [state] {
    auto store = state->try_get<config::ConfigStore>();
    return store && store->snapshot_config().terminal.pty_daemon;
  };

  ManagerOptions options;
  options.daemon = std::move(daemon);
  options.configured_shell = [state]() -> std::optional<std::string> {
    auto store = state->try_get<config::ConfigStore>();
    if (!store) return std::nullopt;
    auto shell = store->snapshot_config().terminal.shell;
    return shell && !shell->empty() ? shell : std::nullopt;
  };
  options.sink = std::make_shared<AppEventSink>(app, channels);
  options.app_db = app.state.try_get<persistence::AppDatabase>();
  options.version = std::string(kPackageDetails.version_text);
  app.state.manage(std::make_shared<TerminalManager>(std::move(options)));
}

void rejoin_terminal_sessions(AppHandle& app) {
  // The one-task worker registry joins with the bots; until then it is empty.
  if (auto manager = app.state.try_get<TerminalManager>()) manager->rejoin_sessions({});
}

void shutdown_terminal_sessions(AppHandle& app) {
  if (auto manager = app.state.try_get<TerminalManager>()) shutdown_sessions(*manager);
}

}  // namespace tarn::terminal
