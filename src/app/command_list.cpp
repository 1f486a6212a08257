/*
 * Gathers the commands that the window can invoke into one constant table of pointers and hands it
 * out as a span, which a dispatcher is built from. The entries themselves live with their owners,
 * so this code holds only their addresses and runs none of their bodies. A new command needs its
 * owner's header included here and its address added to the table; declaring the entry elsewhere
 * does not put it in the list. The table is constant-initialised, so it is complete before any
 * dynamic initialiser runs and needs no set-up call or lock.
 */
#include "app/command_list.hpp"

#include "agents/agent_commands.hpp"
#include "agents/hub_commands.hpp"
#include "browser/browser_commands.hpp"
#include "browser/engine_commands.hpp"
#include "browser/preview_pages.hpp"
#include "browser/recording_commands.hpp"
#include "bots/commands/bot_access_commands.hpp"
#include "bots/commands/catalog_commands.hpp"
#include "bots/commands/trigger_commands.hpp"
#include "bots/commands/connection_commands.hpp"
#include "bots/commands/bot_lifecycle_commands.hpp"
#include "bots/commands/bot_mcp_commands.hpp"
#include "bots/commands/bot_conversation_commands.hpp"
#include "bots/commands/bot_execution_commands.hpp"
#include "bots/commands/bot_home_commands.hpp"
#include "bots/commands/bot_image_commands.hpp"
#include "bots/commands/bot_memory_commands.hpp"
#include "bots/commands/bot_model_commands.hpp"
#include "bots/commands/chatgpt_sign_in_commands.hpp"
#include "bots/commands/jev_commands.hpp"
#include "bots/commands/bot_process_commands.hpp"
#include "bots/commands/bot_work_commands.hpp"
#include "bots/commands/bot_pattern_commands.hpp"
#include "bots/commands/bot_setup_commands.hpp"
#include "bots/commands/bot_skill_commands.hpp"
#include "bots/commands/bot_thread_commands.hpp"
#include "bots/commands/bot_turn_commands.hpp"
#include "bots/commands/mcp_approval_commands.hpp"
#include "bots/commands/channel_commands.hpp"
#include "bots/commands/channel_turn_commands.hpp"
#include "changes/changes_commands.hpp"
#include "changes/watch_state.hpp"
#include "config/config_commands.hpp"
#include "files/files_commands.hpp"
#include "orchestration/work_view_commands.hpp"
#include "performance/performance_commands.hpp"
#include "program/app_info.hpp"
#include "program/links.hpp"
#include "program/startup_notices.hpp"
#include "pull_request/pull_request_commands.hpp"
#include "remote/host_setup.hpp"
#include "remote/host_terminal_commands.hpp"
#include "remote/preview_commands.hpp"
#include "remote/remote_commands.hpp"
#include "remote/remote_projects.hpp"
#include "team/team_commands.hpp"
#include "terminal/terminal_commands.hpp"
#include "terminal/terminal_presets.hpp"
#include "updates/restart_command.hpp"
#include "updates/update_commands.hpp"
#include "usage/usage_commands.hpp"
#include "workspace/folder_commands.hpp"
#include "workspace/project_commands.hpp"
#include "workspace/sidebar_icons.hpp"
#include "workspace/ssh_projects.hpp"
#include "workspace/worktree_commands.hpp"

namespace tarn {
namespace {

// One line per command, in catalogue order; each entry is declared beside its
// body in the owner's folder.
constinit const ipc::CommandEntry* const kCommands[] = {
    // The application shell.
    &app_info::kAppInfoCommand,
    // SSH hosts.
    &remote::kRemoteHostsCommand,
    &remote::kRemoteHostSaveCommand,
    &remote::kRemoteHostRemoveCommand,
    &remote::kRemoteHostProbeCommand,
    &remote::kRemoteHostSetupCheckCommand,
    &remote::kRemoteHostSetupInstallCommand,
    &remote::kRemoteHostSetupOpenInstallCommand,
    &remote::kRemoteCheckoutsCommand,
    &remote::kRemoteProjectImportCommand,
    &remote::kRemoteProjectCloneCommand,
    &workspace::projects::kRemoteCreateProjectWorktreeCommand,
    &remote::kRemotePreviewStartCommand,
    &browser::kRemotePreviewsCommand,
    &browser::kRemotePreviewStopCommand,
    &remote::kRemoteWorktreePortsCommand,
    &browser::kRemoteWorktreePreviewOpenCommand,
    &remote::kRemoteTerminalWriteCommand,
    &remote::kRemoteTerminalAckCommand,
    &remote::kRemoteTerminalResizeCommand,
    &remote::kRemoteTerminalCloseCommand,
    &remote::kRemoteHostTerminalOpenCommand,
    &browser::kRemoteHostPreviewOpenCommand,
    &remote::kRemoteHostPreviewOpenExternalCommand,
    // Performance capture.
    &performance::kPerformanceStatusCommand,
    &performance::kPerformanceSetActiveCommand,
    &performance::kPerformanceLiveConnectionCommand,
    &performance::kPerformanceCopyLiveConnectionCommand,
    &performance::kPerformanceUiDelayCommand,
    &performance::kPerformanceUiObservationsCommand,
    &performance::kPerformanceExportCommand,
    &performance::kPerformanceDiscardCommand,
    // Bots.
    &bots::kBotsChatGptStatusCommand,
    &bots::kBotsChatGptSignInCommand,
    &bots::kBotsChatGptSignOutCommand,
    &bots::kBotsListCommand,
    &bots::kBotsModelsCommand,
    &bots::kBotsMessagePreviewsCommand,
    &bots::kBotsCreateCommand,
    &bots::kBotsGetCommand,
    &bots::kBotsConversationCommand,
    &bots::kBotsConversationPageCommand,
    &bots::kBotsActivityCommand,
    // Bot connections.
    &bots::kBotsConnectionsCommand,
    // Bot triggers.
    &bots::kBotsTriggersCommand,
    // Bots.
    &bots::kBotsChatCommand,
    &bots::kBotsUpdateInstructionsCommand,
    &bots::kBotsUpdateProfileCommand,
    &bots::kBotsDeleteCommand,
    &bots::kBotsDeleteImpactCommand,
    &bots::kBotsGrantsCommand,
    &bots::kBotsApproveAccessCommand,
    &bots::kBotsDenyAccessCommand,
    &bots::kBotsRevokeAccessCommand,
    &bots::kBotsWorkersCommand,
    &bots::kBotsWorkCommand,
    &bots::kBotsUpdateSetupCommand,
    &bots::kBotsDefaultProjectCommand,
    &bots::kBotsSetDefaultProjectCommand,
    &bots::kBotsApprovalModeCommand,
    &bots::kBotsSetApprovalModeCommand,
    &bots::kBotsJevStatusCommand,
    &bots::kBotsJevSaveKeyCommand,
    &bots::kBotsJevClearKeyCommand,
    &bots::kBotsJevTestCommand,
    &bots::kBotsAllowedCommandsCommand,
    // Bot execution policy.
    &bots::kBotsExecutionSettingsCommand,
    &bots::kBotsExecutionSetModeCommand,
    &bots::kBotsExecutionHostGrantCommand,
    // Bots.
    &bots::kBotsAllowCommandsCommand,
    &bots::kBotsDisallowCommandCommand,
    &bots::kBotsRunningCommandsCommand,
    &bots::kBotsStopCommandCommand,
    &bots::kBotsMemoryCommand,
    &bots::kBotsMemorySaveCommand,
    // Bot home.
    &bots::kBotsHomeListCommand,
    &bots::kBotsHomeReadCommand,
    &bots::kBotsHomeSaveCommand,
    &bots::kBotsHomeSaveReplyCommand,
    // Bots.
    &bots::kBotsThreadsCommand,
    &bots::kBotsThreadCreateCommand,
    &bots::kBotsThreadRenameCommand,
    &bots::kBotsThreadDeleteCommand,
    &bots::kBotsStopCommand,
    &bots::kBotsTurnsCommand,
    &bots::kBotsQueueSendCommand,
    &bots::kBotsSendImageCommand,
    &bots::kBotsReadImageCommand,
    &bots::kBotsSaveImageCommand,
    &bots::kBotsStopAndSendCommand,
    &bots::kBotsStopTurnCommand,
    &bots::kBotsQueueCancelCommand,
    &bots::kBotsRetryCommand,
    &bots::kBotsQueueRunCommand,
    &bots::kChannelsStopCommand,
    &bots::kBotsSkillsCommand,
    &bots::kBotsSkillsInventoryCommand,
    &bots::kBotsSkillPreviewCommand,
    &bots::kBotsSkillInspectCommand,
    &bots::kBotsSkillInstallReviewedCommand,
    &bots::kBotsSkillSetEnabledCommand,
    &bots::kBotsSkillAddCommand,
    &bots::kBotsSkillRemoveCommand,
    // Connected accounts.
    &bots::kBotsCatalogCommand,
    // Bots.
    &bots::kBotsMcpServersCommand,
    &bots::kBotsMcpReviewCommand,
    &bots::kBotsMcpAddReviewedCommand,
    &bots::kBotsMcpProbeCommand,
    &bots::kBotsMcpRemoveCommand,
    // MCP rules and approvals.
    &bots::kBotsMcpRulesCommand,
    &bots::kBotsMcpSetRuleCommand,
    &bots::kBotsMcpPendingCommand,
    &bots::kBotsMcpAnswerCommand,
    // Channels.
    &bots::kChannelsUpdateMembersCommand,
    &bots::kChannelsDeleteCommand,
    &bots::kChannelsListCommand,
    &bots::kChannelsCreateCommand,
    &bots::kChannelsConversationCommand,
    &bots::kChannelsChatCommand,
    // The built-in browser.
    &browser::kBrowserOpenCommand,
    &browser::kBrowserNavigateCommand,
    &browser::kBrowserBackCommand,
    &browser::kBrowserForwardCommand,
    &browser::kBrowserReloadCommand,
    &browser::kBrowserStopCommand,
    &browser::kBrowserStateCommand,
    &browser::kBrowserPagesCommand,
    &browser::kBrowserThumbnailsCommand,
    &browser::kBrowserPageNewCommand,
    &browser::kBrowserPageShowCommand,
    &browser::kBrowserPageCloseCommand,
    &browser::kBrowserPlaceCommand,
    &browser::kBrowserHideCommand,
    &browser::kBrowserPageStateCommand,
    &browser::kBrowserPageDetachCommand,
    &browser::kBrowserPageAttachCommand,
    &browser::kBrowserPageAssignAgentCommand,
    &browser::kBrowserPageTakeControlCommand,
    &browser::kBrowserPageHandBackCommand,
    &browser::kBrowserPageRecordingStateCommand,
    &browser::kBrowserPageRecordingStartCommand,
    &browser::kBrowserPageRecordingStopCommand,
    &browser::kBrowserPageRecordingDiscardCommand,
    &browser::kBrowserPageShareCommand,
    &browser::kBrowserPageRecordingSaveSkillCommand,
    &browser::kBrowserCloseCommand,
    &browser::kBrowserEngineStatusCommand,
    &browser::kBrowserEngineInstallCommand,
    &browser::kBrowserEngineRemoveCommand,
    // Projects, folders and worktrees.
    &workspace::workspace_commands::kListReposCommand,
    &workspace::workspace_commands::kAddRepoCommand,
    &workspace::workspace_commands::kCreateProjectCommand,
    &workspace::workspace_commands::kRemoveRepoCommand,
    &workspace::workspace_commands::kSidebarIconsGetCommand,
    &workspace::workspace_commands::kSidebarIconSaveCommand,
    &workspace::workspace_commands::kListWorktreesCommand,
    &workspace::workspace_commands::kCreateWorktreeCommand,
    &workspace::workspace_commands::kRemoveWorktreeCommand,
    &workspace::workspace_commands::kRepoRefsCommand,
    &workspace::workspace_commands::kListFoldersCommand,
    &workspace::workspace_commands::kCreateFolderCommand,
    &workspace::workspace_commands::kPreviewLinkedFolderCommand,
    &workspace::workspace_commands::kRescanLinkedFolderCommand,
    &workspace::workspace_commands::kUnlinkFolderCommand,
    &workspace::workspace_commands::kRenameFolderCommand,
    &workspace::workspace_commands::kMoveFolderCommand,
    &workspace::workspace_commands::kDeleteFolderCommand,
    &workspace::workspace_commands::kSetFolderCollapsedCommand,
    &workspace::workspace_commands::kMoveRepoCommand,
    // Terminals and agents.
    &terminal::kCreateTerminalCommand,
    &terminal::kListTerminalsCommand,
    &terminal::kPtyDaemonStatusCommand,
    &terminal::kPtyDaemonMemoryCommand,
    &terminal::kHibernateTerminalCommand,
    &terminal::kRestoreTerminalCommand,
    &terminal::kAgentLaunchLineCommand,
    &terminal::kPrepareQuitCommand,
    &terminal::kTerminalAttachCommand,
    &terminal::kWriteTerminalCommand,
    &terminal::kResizeTerminalCommand,
    &terminal::kMarkAgentSeenCommand,
    &terminal::kCloseTerminalCommand,
    &agents::kAgentCatalogCommand,
    &terminal::kAgentPresetsCommand,
    &agents::kHookStatusCommand,
    &agents::kHubStatusCommand,
    &agents::kInstallHooksCommand,
    &agents::kRemoveHooksCommand,
    &agents::kWriteAgentPromptCommand,
    &agents::kPrepareAgentPromptCommand,
    // Settings.
    &config::kGetConfigCommand,
    &config::kUpdateConfigCommand,
    &config::kListShellsCommand,
    &config::kOpenConfigFileCommand,
    // Files, changes and history.
    &files::kListDirectoryCommand,
    &files::kSearchWorktreeFilesCommand,
    &files::kCreateWorktreePathCommand,
    &files::kRenameWorktreeFileCommand,
    &files::kDeleteWorktreeFileCommand,
    &files::kReadFileCommand,
    &files::kReadFileImageCommand,
    &files::kWriteFileCommand,
    &files::kRevealInFileManagerCommand,
    &changes::kReadFileDiffCommand,
    &changes::kStageChangeCommand,
    &changes::kStageChangesCommand,
    &changes::kDiscardChangesCommand,
    &changes::kUnstageChangeCommand,
    &changes::kCommitChangesCommand,
    &changes::kGetLastCommitMessageCommand,
    &changes::kDraftCommitMessageCommand,
    &changes::kGetBranchSyncCommand,
    &changes::kPushBranchCommand,
    &changes::kFetchRemoteCommand,
    &changes::kPullBranchCommand,
    &changes::kForcePushBranchCommand,
    &changes::kListCommitsCommand,
    &changes::kListCommitFilesCommand,
    // Links.
    &links::kOpenLinkCommand,
    // Pull requests.
    &pull_request::kGetPullRequestCommand,
    &pull_request::kCleanUpMergedWorktreeCommand,
    &pull_request::kGetCheckLogCommand,
    &pull_request::kGetPullRequestFilesCommand,
    &pull_request::kGetPullRequestDiscussionCommand,
    &pull_request::kCommentOnPullRequestCommand,
    &pull_request::kReplyToReviewThreadCommand,
    &pull_request::kResolveReviewThreadCommand,
    &pull_request::kGetMergeMethodsCommand,
    &pull_request::kRunPullRequestActionCommand,
    &pull_request::kGetGithubAccountCommand,
    &pull_request::kCreateGithubRemoteCommand,
    &pull_request::kGetPullRequestFormCommand,
    &pull_request::kDraftPullRequestTextCommand,
    &pull_request::kCreatePullRequestCommand,
    // Watching a worktree's changes.
    &changes::kWatchWorktreeCommand,
    &changes::kRefreshChangesCommand,
    // Plan usage and self-update.
    &usage::kGetPlanUsageCommand,
    &updates::kGetUpdateStatusCommand,
    &updates::kCheckForUpdatesCommand,
    &updates::kInstallUpdateCommand,
    &updates::kRestartToUpdateCommand,
    // The Team.
    &orchestration::kTeamSnapshotCommand,
    &team::kTeamAddMemberCommand,
    &team::kTeamSetParentCommand,
    &team::kTeamSetOrchestratorCommand,
    &team::kTeamSetRoleCommand,
    &team::kTeamSetTaskCommand,
    &team::kTeamDismissMemberCommand,
    &team::kTeamSetLinkedCommand,
    &team::kTeamSetDependenciesCommand,
    &team::kTeamSetExpandedCommand,
    &team::kTeamNoteSaveCommand,
    &team::kTeamNoteDeleteCommand,
    &team::kTeamNoteLinkCommand,
    &team::kTeamNoteUnlinkCommand,
    &orchestration::kTeamWorkerProgressCommand,
    &team::kTeamTurnChangesCommand,
    &orchestration::kTeamQueriesCommand,
    // Past the catalogue: cancelling an engine install, and what start-up
    // could not do, for the window to tell.
    &browser::kBrowserEngineCancelCommand,
    &startup_notices::kStartupNoticesCommand,
    // Beyond the catalogue: a chat's Stop and clear the queue, and Retry of a channel's failed answer.
    &bots::kBotsQueueClearCommand,
    &bots::kChannelsRetryCommand,
    // Past the catalogue too: the diff view's first screen without both whole texts.
    &changes::kReadDrawnDiffCommand,
};

}  // namespace

// The span views the static table without copying it, so it stays valid for the whole run and
// callers own nothing. Its length comes from the array's type, so adding or removing a line above
// needs no count to be updated. Both the table and the entries it points to are const through this
// view, so a caller can read or walk them but not reorder or replace them.
std::span<const ipc::CommandEntry* const> command_list() { return kCommands; }

}  // namespace tarn
