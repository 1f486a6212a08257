/*
 * Connects the terminals to the app's state registry at start-up and to its exit steps.
 * `setup_terminal_manager` fills a `ManagerOptions`, builds the manager, ties it to the remote
 * state when there is one, and registers it last. The hook hub, the browser owners and the remote
 * state are looked up once during that call, so they take part only if registered before it. The
 * config store is looked up again by each callback and may come later. The other steps find the
 * manager through the registry; without one, the rejoin reports an error and the two exit
 * functions do nothing.
 */
#include "terminal/terminal_setup.hpp"

#include <algorithm>
#include <cstdint>

#include "base/package_details.hpp"
#include "config/config_store.hpp"
#include "core/log.hpp"
#include "core/private_file.hpp"
#include "persistence/app_database.hpp"
#include "pty_daemon/server.hpp"
#include "remote/remote_state.hpp"
#include "terminal/output_channels.hpp"
#include "terminal/remote_pty.hpp"
#include "terminal/terminal_events.hpp"
#include "terminal/terminal_manager.hpp"

namespace tarn::terminal {

void setup_output_channels(AppHandle& app) { app.state.manage(std::make_shared<OutputChannels>()); }

void setup_terminal_manager(AppHandle& app, const std::filesystem::path& home,
                            std::optional<std::filesystem::path> program,
                            std::shared_ptr<persistence::AppDatabase> app_db) {
  // Channels that are already registered are reused, so the sink built below and other users of
  // the registry share one set.
  auto channels = app.state.try_get<OutputChannels>();
  if (!channels) {
    setup_output_channels(app);
    channels = app.state.try_get<OutputChannels>();
  }
  auto daemon = std::make_shared<daemon_host::DaemonHost>();
  daemon->folder = pty_daemon::server::daemon_dir(home);
  daemon->program = std::move(program);
  // The callbacks capture this plain pointer, which keeps nothing alive: the registry has to
  // outlive every call of them.
  StateRegistry* state = &app.state;
  // The settings are read at every use, so a change applies to the next terminal.
  daemon->enabled = [state] {
    auto store = state->try_get<config::ConfigStore>();
    // With no store registered the daemon counts as switched off, while the row and spool
    // callbacks fall back to the defaults of `TerminalConfig`.
    return store && store->snapshot_config().terminal.pty_daemon;
  };
  daemon->scrollback_rows = [state]() -> std::uint64_t {
    auto store = state->try_get<config::ConfigStore>();
    return store ? store->snapshot_config().terminal.scrollback : config::TerminalConfig{}.scrollback;
  };

  ManagerOptions options;
  // Copied before the move on the next line, which leaves `daemon` null.
  const std::optional<std::filesystem::path> program_path = daemon->program;
  options.daemon = std::move(daemon);
  options.configured_shell = [state]() -> std::optional<std::string> {
    auto store = state->try_get<config::ConfigStore>();
    if (!store) return std::nullopt;
    auto shell = store->snapshot_config().terminal.shell;
    return shell && !shell->empty() ? shell : std::nullopt;
  };
  options.ssh_spool_bytes = [state]() -> std::uint64_t {
    auto store = state->try_get<config::ConfigStore>();
    const std::uint32_t mib = store ? store->snapshot_config().terminal.ssh_spool_mib : config::TerminalConfig{}.ssh_spool_mib;
    // Widened before the shift: 4096 MiB is 4294967296 bytes, which would wrap to 0 in 32 bits.
    return std::uint64_t{mib} << 20;
  };
  options.sink = std::make_shared<AppEventSink>(app, channels);
  options.app_db = std::move(app_db);
  options.version = std::string(kPackageDetails.version_text);
  options.hub = app.state.try_get<tarn_core::agents::HookHub>();
  options.browser_owners = app.state.try_get<browser::SessionOwners>();
  // Without the program's path, or a folder for the endpoint files, Codex runs without the title bridge.
  if (program_path) {
    const std::filesystem::path folder = home / "codex-terminals";
    if (auto made = tarn_core::private_file::create_private_folders(folder); made) {
      options.codex_bridge = codex_bridge::BridgeSettings{folder, *program_path};
    } else {
      // A folder that cannot be made costs only the bridge: setup goes on with `codex_bridge`
      // unset.
      tarn_core::log::warn("tarn_ide_lib", "could not enable the Codex title connection: {}: {}",
                           made.error().path.string(), made.error().code.message());
    }
  }
  // Taken out before `options` is moved into the manager, since the reader context needs the same
  // hub.
  auto hub = options.hub;
  auto manager = std::make_shared<TerminalManager>(std::move(options));
  if (auto remote = app.state.try_get<remote::RemoteState>()) {
    manager->set_remote_registry(remote);
    // The link's terminals start their readers here, with the hub and the tool route.
    remote_pty::ReaderContext context;
    context.hub = std::move(hub);
    // Held weakly because the context goes into the terminal host given to this same
    // `RemoteState`; a shared pointer could keep that object alive through itself.
    context.tools = [weak = std::weak_ptr<remote::RemoteState>(remote)]() -> std::shared_ptr<remote::AgentToolRoute> {
      auto held = weak.lock();
      return held ? held->agent_tools() : nullptr;
    };
    remote->set_terminal_host(remote_pty::make_terminal_host(std::move(context)));
    // An SSH checkout is not forgotten while one of its terminals is kept.
    remote->set_terminal_check([weak = std::weak_ptr<TerminalManager>(manager)](std::string_view worktree) {
      // Weak for the same reason: the manager was given `remote` above, so a strong pointer back
      // could tie the two together. Once the manager is gone, the answer is that no terminal holds
      // the checkout.
      auto held = weak.lock();
      if (!held) return false;
      const auto sessions = held->list_sessions();
      return std::any_of(sessions.begin(), sessions.end(),
                         [&](const TerminalInfo& info) { return info.worktree_path == worktree; });
    });
  }
  app.state.manage(std::move(manager));
}

std::expected<void, std::string> rejoin_terminal_sessions(AppHandle& app,
                                                          const std::set<std::string>& one_task_workers) {
  auto manager = app.state.try_get<TerminalManager>();
  if (!manager) return std::unexpected(std::string("the terminal manager is not registered"));
  manager->rejoin_sessions(one_task_workers);
  return {};
}

void keep_sessions_at_signal(AppHandle& app) {
  if (auto manager = app.state.try_get<TerminalManager>()) manager->set_keep_sessions(true);
}

void shutdown_terminal_sessions(AppHandle& app) {
  if (auto manager = app.state.try_get<TerminalManager>()) shutdown_sessions(*manager);
}

}  // namespace tarn::terminal
