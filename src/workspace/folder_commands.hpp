#pragma once
// Sidebar folders: workspaces at the top level, groups inside them, and
// folders linked to a directory whose repositories are mirrored from disk.

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "ipc/command_entry.hpp"
#include "workspace/command_result.hpp"
#include "workspace/workspace_models.hpp"
#include "workspace/workspace_service.hpp"

namespace tarn::workspace::workspace_commands {

struct LinkedListing {
  std::vector<Folder> folders;
  std::vector<Repo> projects;
};

/// The mirrored folders and projects of every linked folder, computed from
/// the (cached) scans; fails only on the database.
Result<LinkedListing> linked_listing(WorkspaceService& service);

/// The stored folder; a mirrored id fails with the linked-folder text, any other with folderNotFound.
Result<Folder> folder_by_id(WorkspaceService& service, const std::string& id);

/// The canonical directory text of a path that may be linked, or why not.
Result<std::string> check_linkable_directory(WorkspaceService& service, const std::string& path);

/// Every stored folder (linked roots marked missing when their directory is
/// gone), then the mirrored folders.
Result<std::vector<Folder>> list_folders(WorkspaceService& service);
/// A new folder, linked to `source_path` when given.
Result<Folder> create_folder(WorkspaceService& service, const std::string& name,
                             const std::optional<std::string>& parent_id,
                             const std::optional<std::string>& source_path);
/// The folder with its new, trimmed name.
Result<Folder> rename_folder(WorkspaceService& service, const std::string& folder_id, const std::string& name);
/// Moves a group into a workspace or to the top level; refuses cycles and depth.
Result<void> move_folder(WorkspaceService& service, const std::string& folder_id,
                         const std::optional<std::string>& parent_id);
/// Deletes a folder (unlinking a linked one first); its contents move up.
Result<void> delete_folder(WorkspaceService& service, const std::string& folder_id);
/// Stores the open state; a mirrored folder succeeds without storing.
Result<void> set_folder_collapsed(WorkspaceService& service, const std::string& folder_id, bool collapsed);
/// Turns a linked folder and its mirrored contents into ordinary stored ones.
Result<void> unlink_folder(WorkspaceService& service, const std::string& folder_id);
/// Scans a linked folder afresh; true when the disk changed since the last scan.
Result<bool> rescan_linked_folder(WorkspaceService& service, const std::string& folder_id);
/// What linking `path` would bring in, scanned outside every lock.
Result<LinkedFolderPreview> preview_linked_folder(WorkspaceService& service, const std::string& path);


/// The folder commands of the command list, in catalogue order.
extern const ipc::CommandEntry kListFoldersCommand;
extern const ipc::CommandEntry kCreateFolderCommand;
extern const ipc::CommandEntry kPreviewLinkedFolderCommand;
extern const ipc::CommandEntry kRescanLinkedFolderCommand;
extern const ipc::CommandEntry kUnlinkFolderCommand;
extern const ipc::CommandEntry kRenameFolderCommand;
extern const ipc::CommandEntry kMoveFolderCommand;
extern const ipc::CommandEntry kDeleteFolderCommand;
extern const ipc::CommandEntry kSetFolderCollapsedCommand;

}  // namespace tarn::workspace::workspace_commands
