#include "shell/app_setup.hpp"

#include <cstdio>

#include "app/app_log.hpp"
#include "app/home_folder.hpp"
#include "config/config_setup.hpp"
#include "persistence/app_database.hpp"
#include "persistence/app_database_setup.hpp"
#include "terminal/terminal_setup.hpp"
#include "workspace/workspace_setup.hpp"

namespace tarn::shell {

std::expected<void, std::string> app_setup(AppHandle& app, const events::EventSet& event_set) {
  // 1. Typed events, before anything that could emit.
  events::install_event_set(app.state, event_set);

  // 2. Updater plugin: lands with the self-update.

  // 3. Log.
  const auto user_home = tarn::user_home();
  if (!user_home) {
    return std::unexpected(std::string("the user's home folder could not be found"));
  }
  const auto home = home_folder(*user_home);
  if (auto opened = open_app_log(home); !opened) {
    std::fprintf(stderr, "tarn: could not start the log: %s\n", opened.error().message().c_str());
  }

  // 4. Program location.        5. Hook targets.           6. Settings store.
  // 7. Update service.          8. ChatGPT sign-in/client. 9. BotsRoot.
  // 10. Connections, triggers.  11. ClaudeCli.             12. BotChat.
  // 13. Channel chat.           14. App database.          15. RemoteState, WorkspaceService.
  // 16. Watching, plan usage.   17. BrowserService.        18. Hook hub.
  // 19. RegisteredRepos.        20. MCP gate and rules.    21. Tool bridge.
  // 22. More connections.       23. TeamService.           24. Orchestration.
  // 25. Team reconciliation.    26. BotChat wiring.        27. Bot processes.
  // 28. Catalogue accounts.     29. Trigger context.       30. Bot tools state.
  // 31. Hub handlers.           32. Trigger runtime.       33. Terminal output channels.
  // 34-37. TerminalManager.     38. Agent wake.            39. Rejoin.
  // Each lands here, in this order, with the service it builds.

  // 6. Settings store and its "config-watcher" thread.
  config::setup_config_store(app, home, *user_home);

  // 14. App database, connection 1: a database that cannot be opened ends the start.
  if (auto database = persistence::setup_shared_app_database(app.state, *user_home); !database) {
    return std::unexpected(persistence::fmt_database_error(database.error()));
  }

  // 15. RemoteState lands with the SSH hosts; the WorkspaceService on connection 1.
  if (auto workspace = workspace::setup_workspace_service(app.state); !workspace) {
    return std::unexpected(workspace.error());
  }

  // 33-37. Terminal output channels and the TerminalManager with its daemon folder.
  terminal::setup_terminals(app, home);
  // 39. The sessions the terminal daemon still holds.
  terminal::rejoin_terminal_sessions(app);

  tarn_core::log::info("tarn_ide_lib", "setup finished");
  return {};
}

}  // namespace tarn::shell
