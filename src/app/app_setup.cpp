#include "app/app_setup.hpp"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agents/browser_tool_handler.hpp"
#include "agents/hook_setup.hpp"
#include "agents/hub_setup.hpp"
#include "app/bot_private_folders.hpp"
#include "app/bot_tool_lists.hpp"
#include "base/app_log.hpp"
#include "base/home_folder.hpp"
#include "base/program_path.hpp"
#include "browser/agent_browser_bridge.hpp"
#include "browser/browser_setup.hpp"
#include "bots/accounts/catalog_state.hpp"
#include "bots/chat/assembled_turn_prompt.hpp"
#include "bots/chatgpt_host/chatgpt_tool_host.hpp"
#include "bots/chatgpt_host/trigger_tool_list.hpp"
#include "bots/commands/bot_list_watch_setup.hpp"
#include "bots/commands/bot_access_setup.hpp"
#include "bots/commands/bot_chat_setup.hpp"
#include "bots/commands/channel_chat_setup.hpp"
#include "bots/commands/bot_orchestration_seam.hpp"
#include "bots/commands/bot_configuration_setup.hpp"
#include "bots/commands/bot_process_setup.hpp"
#include "bots/commands/catalog_commands.hpp"
#include "bots/commands/connection_commands.hpp"
#include "bots/commands/chatgpt_sign_in_commands.hpp"
#include "bots/commands/jev_setup.hpp"
#include "bots/commands/mcp_approval_setup.hpp"
#include "bots/commands/trigger_commands.hpp"
#include "bots/engines/claude/claude_cli.hpp"
#include "bots/isolation/engine_shell.hpp"
#include "bots/isolation/stand_ins.hpp"
#include "bots/mcp/mcp_relay.hpp"
#include "bots/model/chatgpt_access.hpp"
#include "bots/processes/pattern_gate.hpp"
#include "bots/prompt/system_prompt.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bots_root.hpp"
#include "bots/tools/attach_image_tool.hpp"
#include "bots/tools/bot_tool_setup.hpp"
#include "bots/tools/configure_tool.hpp"
#include "bots/tools/connector_tools.hpp"
#include "bots/tools/request_tool.hpp"
#include "bots/tools/workspaces_tool.hpp"
#include "bots/tools/command_tool_rows.hpp"
#include "bots/tools/self_sources.hpp"
#include "bots/tools/ui_catalog_guide.hpp"
#include "bots/trigger_runtime/trigger_runtime.hpp"
#include "bots/trigger_runtime/trigger_tool_server.hpp"
#include "bots/webhooks/webhook_state.hpp"
#include "bots/store/recorded_skill_store.hpp"
#include "bots/webhooks/desktop_receiver.hpp"
#include "changes/watch_state.hpp"
#include "core/agents/child_env.hpp"
#include "core/agents/hook_hub.hpp"
#include "config/config_setup.hpp"
#include "orchestration/one_task_host.hpp"
#include "orchestration/orchestration_setup.hpp"
#include "orchestration/tools.hpp"
#include "persistence/app_database.hpp"
#include "performance/live/capture_setup.hpp"
#include "persistence/app_database_setup.hpp"
#include "program/startup_notices.hpp"
#include "remote/remote_state.hpp"
#include "team/team_setup.hpp"
#include "terminal/terminal_setup.hpp"
#include "updates/update_service.hpp"
#include "workspace/workspace_service.hpp"
#include "workspace/workspace_setup.hpp"
#include "workspace/workspace_store.hpp"
#include "usage/claude_usage.hpp"
#include "usage/codex_usage.hpp"
#include "usage/plan_usage_service.hpp"

namespace tarn {

namespace {
constexpr std::string_view kLogTarget = "tarn_ide_lib";

// The folder of a registered project, as the bots reach their projects.
std::function<std::optional<std::filesystem::path>(std::string_view)> registered_project_folder(AppHandle& app) {
  return [workspace = app.state.try_get<workspace::WorkspaceService>()](
             std::string_view project_id) -> std::optional<std::filesystem::path> {
    if (!workspace) return std::nullopt;
    auto repo = app_database::get_repo(workspace->db(), std::string(project_id));
    if (!repo || !*repo) return std::nullopt;
    return std::filesystem::path((*repo)->path);
  };
}
}  // namespace

// The steps run in their numbered order; a service that lands later takes its
// number's place below, and the numbers with nothing to build yet are listed
// where they belong.
std::expected<void, std::string> app_setup(AppHandle& app, const events::EventSet& event_set) {
  // 1. Typed events, before anything that could emit.
  events::install_event_set(app.state, event_set);
  // What the start repairs by itself is told to the window through these.
  app.state.manage(std::make_shared<startup_notices::StartupNotices>());

  // 2. Updater plugin.

  // 3. Log.
  const auto user_home = tarn::user_home();
  if (!user_home) {
    return std::unexpected(std::string("the user's home folder could not be found"));
  }
  const auto home = home_folder(*user_home);
  if (auto opened = open_app_log(home); !opened) {
    std::fprintf(stderr, "tarn: could not start the log: %s\n", opened.error().message().c_str());
  }

  // 4. Program location, and what children keep of an AppImage's environment.
  const std::optional<std::filesystem::path> program = program_path(current_executable());
  tarn_core::agents::install_process_env_edit();

  // 5. Hook targets, with the "browser-tools-install" thread.
  agents::setup_hook_targets(app, *user_home, home, program);

  // 6. Settings store and its "config-watcher" thread.
  auto settings_store = config::setup_config_store(app, home, *user_home);
  // The one performance capture; turning its switch off stops a recording.
  performance::live::setup_performance_capture(app, settings_store);

  // 7. Update service.
  auto update_service = updates::UpdateService::from_environment(app);
  updates::spawn_update_checks(update_service, settings_store);
  app.state.manage(std::move(update_service));
  // 8. ChatGPT sign-in and client.
  bots::setup_chatgpt_login(app, home);
  // 9. BotsRoot: the folder is made by the first bot created, not here.
  app.state.manage(std::make_shared<bots::BotsRoot>(bots::BotsRoot{home / "bots"}));
  bots::setup_bot_list_watch(app);
  app.state.manage<browser::BotSkillStore>(std::make_shared<bots::RecordedSkillStore>(home / "bots"));
  // 10. Connections and triggers; the connector catalogue beside them.
  bots::setup_bot_catalog(app, home / "bots");
  bots::setup_bot_triggers(app, home / "bots");
  bots::setup_bot_connections(app, home);
  bots::trigger_webhook_receiver::setup_webhook_receiver(app);
  // The small program beside Tarn's own that seals and makes the views of bots' commands.
  const std::filesystem::path view_program =
      program ? bots::isolation::view_program(*program) : std::filesystem::path();
  // 11. ClaudeCli, with the bots' shared rules, and the catalogue guide and each bot's memory after its instructions.
  auto claude = std::make_shared<bots::claude::ClaudeCli>(bots::claude::ClaudeCliOptions{
      .home = *user_home,
      .bots_root = home / "bots",
      .base_prompt = std::string(bots::prompt::base_prompt()),
      .catalogue_guide = std::string(bots::tools::kUiCatalogGuide),
      .prompt_tail = bots::prompt::with_prompt_tail,
      .trigger_tools = [] { return bots::bot_bridge::trigger_tool_list(full_bot_tool_list()); },
      .bot_tools = [](std::string_view) { return full_bot_tool_list(); },
      .private_folders = bot_private_folders(home, *user_home),
      .isolation = {.sealer = view_program}});
  claude->end_left_runs();
  // What a view that was killed left standing in the person's folders goes.
  bots::isolation::stand_ins::sweep(bots::isolation::stand_ins::records_folder(home));
  app.state.manage<bots::BotEngine>(claude);
  app.state.manage<bots::TurnPrompt>(std::make_shared<bots::AssembledTurnPrompt>());
  // 12. BotChat, over the engine and the turn prompt registered under their interfaces.
  if (auto engine = app.state.try_get<bots::BotEngine>()) {
    if (auto prompt = app.state.try_get<bots::TurnPrompt>()) bots::setup_bot_chat(app, engine, prompt);
  }
  // 13. Channel chat over the same engine, with the Jev decider as the router that picks who answers.
  bots::setup_channel_chat(app, home, bots::setup_jev_decider(app, home));

  // 14. App database, connection 1: a database that cannot be opened ends the start.
  if (auto database = persistence::setup_shared_app_database(app.state, *user_home); !database) {
    return std::unexpected(persistence::fmt_database_error(database.error()));
  }

  // 15. RemoteState and the WorkspaceService, both on connection 1. The
  // server builds for SSH hosts lie in "remote-server" beside the executable.
  std::optional<std::filesystem::path> resources;
  if (auto executable = current_executable()) resources = executable->parent_path();
  app.state.manage(remote::new_remote_state(home, app.state.try_get<persistence::AppDatabase>(), resources));
  if (auto workspace = workspace::setup_workspace_service(app.state); !workspace) {
    return std::unexpected(workspace.error());
  }

  // 16. The watch of the worktree on screen, behind watch_worktree; plan usage.
  app.state.manage(std::make_shared<changes::WatchState>(app));
  app.state.manage(usage::new_plan_usage_service(usage::codex_usage::codex_app_server_command(),
                                                 usage::claude_usage::claude_probe_command()));

  // 17. BrowserService, over the frame sink the window shell registered; the
  // engine release an installed Tarn carries beside the executable first.
  if (resources) browser::install_shipped_engine_at_start(home, *resources);
  browser::setup_browser_service(app, home);
  // 18. Hook hub, with its "agent-hook-listener" thread.
  agents::setup_hook_hub(app, home);
  agents::link_hub_to_remote(app);
  // Bot turns register their sessions with the hub and reach the registered projects.
  claude->attach_app(bots::claude::ClaudeAppLink{.hub = app.state.try_get<tarn_core::agents::HookHub>(),
                                                 .tarn_ide = program.value_or(std::filesystem::path()),
                                                 .project_folder = registered_project_folder(app)});
  // A turn's MCP servers run under Tarn, reached by the engine through the hub's relay.
  if (auto hub = app.state.try_get<tarn_core::agents::HookHub>()) {
    auto relay = bots::mcp::McpRelay::create();
    hub->set_mcp_relay_handler(relay);
    claude->attach_mcp_relay(std::move(relay));
  }

  // 19. RegisteredRepos.
  bots::setup_registered_repos(app);
  // 20. MCP gate and approval rules.   21. Tool bridge.
  bots::setup_mcp_approvals(app, home);
  claude->attach_approvals({app.state.try_get<bots::approvals::McpGate>(),
                            app.state.try_get<bots::approvals::ApprovalRules>()});
  // A "chatgpt" bot's turns: the tool host with the sign-in's account, and
  // the hub and gate its tool calls pass.
  auto chatgpt = std::make_shared<bots::chatgpt_host::ChatGptToolHost>(
      bots::chatgpt_host::ChatGptToolHostOptions{.full_tool_list = [] { return full_bot_tool_list(); },
                                                 .catalogue_guide = std::string(bots::tools::kUiCatalogGuide)});
  if (auto access = app.state.try_get<bots::ChatGptAccess>()) chatgpt->attach_access(std::move(access));
  chatgpt->attach_bridge(
      {app.state.try_get<tarn_core::agents::HookHub>(), app.state.try_get<bots::approvals::McpGate>()},
      app.state.try_get<bots::approvals::ApprovalRules>());
  claude->attach_chatgpt(chatgpt);
  app.state.manage(std::move(chatgpt));

  // 22. Connection 2, the terminal manager's own (connection 3 comes with the Team).
  auto terminal_db = persistence::open_app_database_connection(app.state, *user_home);
  if (!terminal_db) return std::unexpected(persistence::fmt_database_error(terminal_db.error()));

  // 23. TeamService on connection 3.
  auto team = team::setup_team_service(app.state, *user_home, [root = home / "bots"](const std::string& bot) {
    return bots::existing_bot_dir(root, bot).has_value();
  });
  if (!team) return std::unexpected(team.error());

  // 24. Orchestration: the service on the Team and the application's host, with the bots' seam.
  bots::setup_bot_orchestration_seam(app);
  orchestration::setup_orchestration_service(app);

  // 25. The Team members of bots that no longer exist; the bots' project Teams
  // are reconciled by the bots' own step once bots are stored.
  if (auto cleared = (*team)->remove_members_of_missing_bots(); !cleared) {
    tarn_core::log::error(kLogTarget, "could not clear the team of deleted bots: {}",
                          team::team_error_message(cleared.error()));
  } else if (*cleared > 0) {
    tarn_core::log::info(kLogTarget, "removed {} team members of bots that no longer exist", *cleared);
  }

  // 26. BotChat wiring: wake notes are delivered, and granted bots join their projects' Teams.
  bots::setup_bot_access(app);
  bots::setup_configuration_applier(app);
  // 27. Bot processes.   28. Catalogue accounts.   29. Trigger context.
  // 30. Bot tools state: the one executor of the `bot_` tools; the other tools add their rows to it.
  auto bot_tools = bots::tools::make_bot_tool_service(home / "bots", bots::tools::bot_self_sources());
  app.state.manage(bot_tools);
  if (auto repos = app.state.try_get<bots::RegisteredRepos>()) {
    bots::tools::register_workspaces_tool(*bot_tools, repos);
    if (auto chat = app.state.try_get<bots::BotChat>()) {
      bots::tools::register_request_tool(*bot_tools, chat, repos);
      bots::tools::register_attach_image_tool(*bot_tools, chat, repos);
    }
  }
  // The connector tools read the catalogue's connections; a prepared review becomes a card in the chat.
  bot_tools->set_connectors(app.state.try_get<bots::bot_catalog::CatalogState>());
  bots::tools::add_connector_tools(*bot_tools, {.runtime = &app.runtime,
                                                .chat = app.state.try_get<bots::BotChat>(),
                                                .operations = bots::tools::catalog_connector_operations()});
  if (auto chat = app.state.try_get<bots::BotChat>()) {
    app.state.manage(std::make_shared<bots::approvals::ProposalDispatch>(
        bots::tools::register_configure_tool(*bot_tools, chat, bots::tools::store_configuration_readers())));
  }
  // 31. Hub handlers: the tool dispatcher, with the browser's agent entry and
  // the session owners the terminal manager fills; the approval gate joins
  // with the bots, so gates answer 503 until then.
  agents::ToolServices tools;
  tools.bots = bots::tools::bot_tool_handler(bot_tools);
  if (auto orchestration = app.state.try_get<orchestration::OrchestrationService>()) {
    tools.orchestration = orchestration::tools::orchestration_tool_handler(orchestration);
  }
  browser::setup_agent_browser_bridge(app);
  if (auto bridge = app.state.try_get<browser::AgentBrowserBridge>()) {
    tools.browser = agents::browser_tool_handler(std::move(bridge));
  }
  // The trigger runtime answers a trigger turn's tool calls; it starts below.
  std::shared_ptr<bots::bot_trigger_runtime::TriggerRuntime> trigger_runtime;
  if (auto webhooks = bots::trigger_webhook_receiver::ensure_webhook_state(app); webhooks->triggers) {
    trigger_runtime = std::make_shared<bots::bot_trigger_runtime::TriggerRuntime>();
    trigger_runtime->webhooks = std::move(webhooks);
    trigger_runtime->chat = app.state.try_get<bots::BotChat>();
    trigger_runtime->catalog = app.state.try_get<bots::bot_catalog::CatalogState>();
    trigger_runtime->repos = app.state.try_get<bots::RegisteredRepos>();
    trigger_runtime->tasks = &app.runtime;
    tools.triggers = bots::bot_trigger_runtime::trigger_tool_handler(trigger_runtime);
  }
  agents::install_hub_handlers(app, std::move(tools));

  // 32. Trigger runtime.
  // Kept in the state: the exit steps end its runner, and its threads end before it goes.
  if (trigger_runtime) {
    app.state.manage(trigger_runtime);
    bots::bot_trigger_runtime::start_trigger_runtime(*trigger_runtime);
  }

  // 33. Terminal output channels.
  terminal::setup_output_channels(app);

  // 34-37. TerminalManager with its daemon folder, on connection 2.
  terminal::setup_terminal_manager(app, home, program, *terminal_db);
  team::link_terminals_to_team(app);
  // Bot processes: the commands bots leave running, in terminals of their own.
  if (auto processes = bots::setup_bot_processes(
          app, bots::pattern_gate(home / "bots"),
          {.folders = bot_private_folders(home, *user_home), .isolation = {.sealer = view_program}})) {
    bots::tools::add_command_tools(*bot_tools, processes, app.state.try_get<bots::RegisteredRepos>());
  }

  // 38. Agent wake service, on connection 2 too.
  orchestration::setup_agent_wake(app, std::move(*terminal_db));

  // 39. The sessions the terminal daemon still holds; one-task workers are
  // never restored, and a restart closes what is left of them.
  const auto restore = [&]() -> std::expected<void, std::string> {
    auto one_task = orchestration::host::load_one_task_workers(app);
    if (!one_task) return std::unexpected(std::move(one_task.error()));
    if (auto rejoined = terminal::rejoin_terminal_sessions(app, *one_task); !rejoined) return rejoined;
    orchestration::host::finish_host_workers(app, *one_task, false);
    return {};
  };
  if (auto restored = restore(); !restored) {
    tarn_core::log::error(kLogTarget, "Terminal restore was skipped: {}", restored.error());
  } else {
    orchestration::restore_report_notifications(app);
  }

  // 40.
  tarn_core::log::info(kLogTarget, "setup finished");
  return {};
}

}  // namespace tarn
