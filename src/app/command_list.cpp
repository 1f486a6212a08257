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
    &app_info::kAppInfoCommand,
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
    &config::kGetConfigCommand,
    &config::kUpdateConfigCommand,
    &config::kListShellsCommand,
    &config::kOpenConfigFileCommand,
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
    &links::kOpenLinkCommand,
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
    &changes::kWatchWorktreeCommand,
    &changes::kRefreshChangesCommand,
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
    &bots::kBotsListCommand,
    &bots::kBotsGetCommand,
    &bots::kBotsCreateCommand,
    &bots::kBotsUpdateProfileCommand,
    &bots::kBotsUpdateInstructionsCommand,
    &bots::kBotsDeleteImpactCommand,
    &bots::kBotsDeleteCommand,
    &bots::kBotsUpdateSetupCommand,
    &bots::kBotsApprovalModeCommand,
    &bots::kBotsSetApprovalModeCommand,
    &bots::kBotsDefaultProjectCommand,
    &bots::kBotsSetDefaultProjectCommand,
    &bots::kBotsJevStatusCommand,
    &bots::kBotsJevSaveKeyCommand,
    &bots::kBotsJevClearKeyCommand,
    &bots::kBotsJevTestCommand,
    &bots::kBotsModelsCommand,
    &bots::kBotsChatGptStatusCommand,
    &bots::kBotsChatGptSignInCommand,
    &bots::kBotsChatGptSignOutCommand,
    &bots::kBotsRunningCommandsCommand,
    &bots::kBotsStopCommandCommand,
    &bots::kBotsWorkersCommand,
    &bots::kBotsWorkCommand,
    &bots::kBotsThreadsCommand,
    &bots::kBotsThreadCreateCommand,
    &bots::kBotsThreadRenameCommand,
    &bots::kBotsThreadDeleteCommand,
    &bots::kBotsMessagePreviewsCommand,
    &bots::kBotsConversationCommand,
    &bots::kBotsConversationPageCommand,
    &bots::kBotsActivityCommand,
    &bots::kChannelsListCommand,
    &bots::kChannelsCreateCommand,
    &bots::kChannelsUpdateMembersCommand,
    &bots::kChannelsDeleteCommand,
    &bots::kChannelsConversationCommand,
    &bots::kChannelsChatCommand,
    &bots::kChannelsStopCommand,
    &bots::kBotsReadImageCommand,
    &bots::kBotsSaveImageCommand,
    &bots::kBotsChatCommand,
    &bots::kBotsQueueSendCommand,
    &bots::kBotsQueueRunCommand,
    &bots::kBotsQueueCancelCommand,
    &bots::kBotsRetryCommand,
    &bots::kBotsStopCommand,
    &bots::kBotsStopTurnCommand,
    &bots::kBotsStopAndSendCommand,
    &bots::kBotsTurnsCommand,
    &bots::kBotsSendImageCommand,
    &bots::kBotsMcpRulesCommand,
    &bots::kBotsMcpSetRuleCommand,
    &bots::kBotsMcpPendingCommand,
    &bots::kBotsMcpAnswerCommand,
    &bots::kBotsMcpServersCommand,
    &bots::kBotsMcpReviewCommand,
    &bots::kBotsMcpAddReviewedCommand,
    &bots::kBotsMcpProbeCommand,
    &bots::kBotsMcpRemoveCommand,
    &bots::kBotsSkillsCommand,
    &bots::kBotsSkillsInventoryCommand,
    &bots::kBotsSkillPreviewCommand,
    &bots::kBotsSkillInspectCommand,
    &bots::kBotsSkillInstallReviewedCommand,
    &bots::kBotsSkillAddCommand,
    &bots::kBotsSkillRemoveCommand,
    &bots::kBotsSkillSetEnabledCommand,
    &bots::kBotsAllowedCommandsCommand,
    &bots::kBotsAllowCommandsCommand,
    &bots::kBotsDisallowCommandCommand,
    &bots::kBotsExecutionSettingsCommand,
    &bots::kBotsExecutionSetModeCommand,
    &bots::kBotsExecutionHostGrantCommand,
    &bots::kBotsHomeListCommand,
    &bots::kBotsHomeReadCommand,
    &bots::kBotsHomeSaveCommand,
    &bots::kBotsHomeSaveReplyCommand,
    &bots::kBotsMemoryCommand,
    &bots::kBotsMemorySaveCommand,
    &bots::kBotsGrantsCommand,
    &bots::kBotsApproveAccessCommand,
    &bots::kBotsDenyAccessCommand,
    &bots::kBotsRevokeAccessCommand,
    &bots::kBotsCatalogCommand,
    &bots::kBotsTriggersCommand,
    &bots::kBotsConnectionsCommand,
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
    &browser::kBrowserPageStateCommand,
    &browser::kBrowserCloseCommand,
    &browser::kBrowserPageDetachCommand,
    &browser::kBrowserPageAttachCommand,
    &browser::kBrowserPlaceCommand,
    &browser::kBrowserHideCommand,
    &browser::kBrowserPageTakeControlCommand,
    &browser::kBrowserPageHandBackCommand,
    &browser::kBrowserPageAssignAgentCommand,
    &browser::kBrowserPageRecordingStateCommand,
    &browser::kBrowserPageRecordingStartCommand,
    &browser::kBrowserPageRecordingStopCommand,
    &browser::kBrowserPageRecordingDiscardCommand,
    &browser::kBrowserPageShareCommand,
    &browser::kBrowserPageRecordingSaveSkillCommand,
    &browser::kBrowserEngineStatusCommand,
    &browser::kBrowserEngineInstallCommand,
    &browser::kBrowserEngineRemoveCommand,
    &browser::kBrowserEngineCancelCommand,
    &remote::kRemoteHostsCommand,
    &remote::kRemoteHostSaveCommand,
    &remote::kRemoteHostRemoveCommand,
    &remote::kRemoteHostProbeCommand,
    &remote::kRemoteCheckoutsCommand,
    &remote::kRemoteHostSetupCheckCommand,
    &remote::kRemoteHostSetupInstallCommand,
    &remote::kRemoteHostSetupOpenInstallCommand,
    &remote::kRemoteProjectImportCommand,
    &remote::kRemoteProjectCloneCommand,
    &workspace::projects::kRemoteCreateProjectWorktreeCommand,
    &remote::kRemoteHostTerminalOpenCommand,
    &remote::kRemoteTerminalCloseCommand,
    &remote::kRemoteTerminalResizeCommand,
    &remote::kRemoteTerminalWriteCommand,
    &remote::kRemoteTerminalAckCommand,
    &remote::kRemotePreviewStartCommand,
    &browser::kRemotePreviewStopCommand,
    &browser::kRemotePreviewsCommand,
    &remote::kRemoteWorktreePortsCommand,
    &browser::kRemoteWorktreePreviewOpenCommand,
    &browser::kRemoteHostPreviewOpenCommand,
    &remote::kRemoteHostPreviewOpenExternalCommand,
    &performance::kPerformanceStatusCommand,
    &performance::kPerformanceSetActiveCommand,
    &performance::kPerformanceDiscardCommand,
    &performance::kPerformanceUiDelayCommand,
    &performance::kPerformanceUiObservationsCommand,
    &performance::kPerformanceExportCommand,
    &performance::kPerformanceLiveConnectionCommand,
    &performance::kPerformanceCopyLiveConnectionCommand,
    &usage::kGetPlanUsageCommand,
    // Past the catalogue: what start-up could not do, for the window to tell.
    &startup_notices::kStartupNoticesCommand,
    // Self-update.
    &updates::kGetUpdateStatusCommand,
    &updates::kCheckForUpdatesCommand,
    &updates::kInstallUpdateCommand,
    &updates::kRestartToUpdateCommand,
};

}  // namespace

std::span<const ipc::CommandEntry* const> command_list() { return kCommands; }

}  // namespace tarn
