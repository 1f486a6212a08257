/*
 * Gathers the program's commands into one fixed table and lends it out as a read-only view. The
 * table holds pointers, not copies, so an entry's name, handler and argument description stay with
 * the code that owns the command. `constinit` makes the compiler reject the table if it would need
 * code at start-up, so it can be read during static initialisation. The order is visible to
 * readers of the list: the tests take the element at index 0 to be `app_info`.
 */
#include "ipc/command_list.hpp"

#include "app/app_info.hpp"
#include "app/links.hpp"
#include "config/config_commands.hpp"
#include "terminal/terminal_commands.hpp"
#include "workspace/folder_commands.hpp"
#include "workspace/project_commands.hpp"
#include "workspace/sidebar_icons.hpp"
#include "workspace/worktree_commands.hpp"

namespace tarn::ipc {
namespace {

// One line per command, in catalogue order; each entry is declared beside its
// body in the owner's folder.
constinit const CommandEntry* const kCommands[] = {
    &app_info::kAppInfoCommand,
    &links::kOpenLinkCommand,
    &config::kGetConfigCommand,
    &config::kUpdateConfigCommand,
    &config::kOpenConfigFileCommand,
    &config::kListShellsCommand,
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
    &terminal::kPrepareQuitCommand,
    &terminal::kTerminalAttachCommand,
    &terminal::kWriteTerminalCommand,
    &terminal::kResizeTerminalCommand,
    &terminal::kMarkAgentSeenCommand,
    &terminal::kCloseTerminalCommand,
};

}  // namespace

// The view covers static storage, which meets the `Dispatcher` rule that its entries outlive it. A
// new command needs a line in the table and its header above; a repeated name would leave the
// later entry unserved.
std::span<const CommandEntry* const> command_list() { return kCommands; }

}  // namespace tarn::ipc
