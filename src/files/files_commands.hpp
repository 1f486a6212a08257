#pragma once
// The commands of the file explorer and editor: list a folder, search names,
// read text or an image, save text, create, rename, delete, and show an item
// in the system's file manager.

#include <expected>
#include <filesystem>
#include <string>

#include "ipc/command_entry.hpp"

namespace tarn::files {

/// Opens `folder` in the user's file manager: the first of xdg-open, gio,
/// gnome-open and kde-open that starts decides; the error names why not.
std::expected<void, std::string> open_in_file_manager(const std::filesystem::path& folder);

/// The file commands of the command list, in catalogue order.
extern const ipc::CommandEntry kListDirectoryCommand;
extern const ipc::CommandEntry kSearchWorktreeFilesCommand;
extern const ipc::CommandEntry kCreateWorktreePathCommand;
extern const ipc::CommandEntry kRenameWorktreeFileCommand;
extern const ipc::CommandEntry kDeleteWorktreeFileCommand;
extern const ipc::CommandEntry kReadFileCommand;
extern const ipc::CommandEntry kReadFileImageCommand;
extern const ipc::CommandEntry kWriteFileCommand;
extern const ipc::CommandEntry kRevealInFileManagerCommand;

}  // namespace tarn::files
