/*
 * Each file command is a thin body that hands on_worktree two forms of the same request: a lambda
 * that does the work on a checkout path, and a remote_wire operation value carrying the same
 * arguments. The two forms must be changed together. Revealing an item is the exception: it takes
 * no operation value, resolves the path itself and starts a desktop launcher. The CommandEntry
 * constants at the end bind the bodies to their wire names and argument names. All of them are
 * Blocking, so a body runs as a job on the blocking pool and answers with std::expected.
 */
#include "files/files_commands.hpp"

#include <fmt/format.h>

#include <cstring>

#include "changes/worktree_routing.hpp"
#include "core/files/directory_listing.hpp"
#include "core/files/file_content.hpp"
#include "core/files/file_image.hpp"
#include "core/files/file_operations.hpp"
#include "core/files/file_search.hpp"
#include "core/files/worktree_paths.hpp"
#include "core/process.hpp"
#include "ipc/command.hpp"

namespace tarn::files {

// A launcher that starts settles the result even when it fails: if xdg-open exits with status 3,
// the caller gets "xdg-open exited with status 3" and gio is not tried.
std::expected<void, std::string> open_in_file_manager(const std::filesystem::path& folder) {
  // The first word of each row is the program, and the rest are fixed arguments that go before the
  // folder. For /w/src the second row runs `gio open /w/src`.
  const std::vector<std::vector<std::string>> launchers = {
      {"xdg-open"}, {"gio", "open"}, {"gnome-open"}, {"kde-open", "--"}};
  std::string last = "no file manager launcher is installed";
  for (const auto& argv : launchers) {
    tarn_core::process::Command command;
    command.program = argv[0];
    command.args.assign(argv.begin() + 1, argv.end());
    command.args.push_back(folder.string());
    command.time_limit = std::chrono::seconds(30);  // a launcher that hangs must not hold the job forever
    auto ran = tarn_core::process::run(command);
    if (!ran) {
      // Only a launcher that cannot start passes the turn to the next.
      if (ran.error().kind == tarn_core::process::ErrorKind::TimedOut) {
        // A launcher that timed out did start and may already have opened a window, so trying the
        // next one could open the folder twice.
        return std::unexpected(fmt::format("{} did not finish in time", argv[0]));
      }
      // Each failed start overwrites the text before it, so when no launcher starts the caller
      // reads about the last row, kde-open.
      last = fmt::format("could not start {}: {}", argv[0], ran.error().message);
      continue;
    }
    if (ran->success()) return {};
    // A process ended by a signal has no exit code, so the code is asked for first and the signal
    // is named only without one.
    if (auto code = ran->exit_code()) return std::unexpected(fmt::format("{} exited with status {}", argv[0], *code));
    return std::unexpected(fmt::format("{} was ended by signal {}", argv[0], ran->term_signal().value_or(0)));
  }
  return std::unexpected(last);
}

namespace {

namespace core = tarn_core::files;
namespace op = remote_wire::operation;
namespace fs = std::filesystem;
using changes::on_worktree;
using changes::Result;
using Service = ipc::State<workspace::WorkspaceService>;
using Path = const fs::path&;
using Str = const std::string&;

// The lambda borrows the arguments by reference. They live in the blocking job's stored values
// until this body returns, so the lambda must not be kept beyond the call.
Result<core::DirectoryListing> list_directory(Str worktree, Str relative_path, Service service) {
  return on_worktree(*service, worktree, [&](Path p) { return core::list_directory(p, relative_path); },
                     op::Directory{relative_path});
}
// Two bools stand side by side in the parameters, the search_files call and op::Search. Swapping
// them in one place still compiles, so the order ignored, then hidden has to be kept by hand.
Result<std::vector<core::FileMatch>> search_worktree_files(Str worktree, Str directory, Str query,
                                                           bool include_ignored, bool include_hidden,
                                                           Service service) {
  return on_worktree(*service, worktree, [&](Path p) {
    return core::search_files(p, directory, query, include_ignored, include_hidden);
  }, op::Search{directory, query, include_ignored, include_hidden});
}
// The answer is the new entry's path relative to the worktree: directory "docs" with name "a.md"
// gives "docs/a.md".
Result<std::string> create_worktree_path(Str worktree, Str directory, Str name, bool folder, Service service) {
  return on_worktree(*service, worktree,
                     [&](Path p) { return core::create_entry_in_worktree(p, directory, name, folder); },
                     op::Create{directory, name, folder});
}
// `name` replaces just the last part of the path, so "docs/a.md" with "b.md" becomes "docs/b.md".
// A folder is refused as notAFile.
Result<std::string> rename_worktree_file(Str worktree, Str relative_path, Str name, Service service) {
  return on_worktree(*service, worktree, [&](Path p) { return core::rename_file_in_worktree(p, relative_path, name); },
                     op::Rename{relative_path, name});
}
Result<void> delete_worktree_file(Str worktree, Str relative_path, Service service) {
  return on_worktree(*service, worktree, [&](Path p) { return core::delete_file_in_worktree(p, relative_path); },
                     op::Delete{relative_path});
}
// The answer pairs the text with its hash, which the editor hands back to write_file as
// `expected_hash`.
Result<core::FileText> read_file(Str worktree, Str relative_path, Service service) {
  return on_worktree(*service, worktree, [&](Path p) { return core::read_text_file(p, relative_path); },
                     op::Read{relative_path});
}
Result<core::FileImage> read_file_image(Str worktree, Str relative_path, Service service) {
  return on_worktree(*service, worktree, [&](Path p) { return core::read_image_file(p, relative_path); },
                     op::Image{relative_path});
}
// A null or left-out `expected_hash` arrives as nullopt and skips the comparison with the file on
// disk. The answer carries the hash of the saved text, so the editor can save again without
// another read.
Result<core::FileText> write_file(Str worktree, Str relative_path, Str content,
                                  const std::optional<std::string>& expected_hash, Service service) {
  return on_worktree(*service, worktree,
                     [&](Path p) { return core::write_text_file(p, relative_path, content, expected_hash); },
                     op::Write{relative_path, content, expected_hash});
}
Result<void> reveal_in_file_manager(Str worktree, Str relative_path, Service service) {
  // Refused before the checkout is looked up: nothing of the host is needed.
  if (workspace::worktree_target::is_well_formed_ssh_worktree(worktree)) {
    return std::unexpected(error::AppError::ChangeRefused{"This path is on the SSH host, not in the local file manager."});
  }
  auto target = changes::resolve_command_worktree(*service, worktree);
  if (!target) return std::unexpected(target.error());
  // This counts on the target holding a local path, which is why the SSH form has to be refused
  // before this point.
  const fs::path p = std::get<std::string>(*target);
  auto item = core::resolve_in_worktree(p, relative_path);
  if (!item) return std::unexpected(error::AppError(item.error()));
  std::error_code ec;
  // The error_code overload returns false instead of throwing when the item cannot be examined,
  // and its parent is opened then. "src/main.c" and "src" both open src.
  fs::path folder = fs::is_directory(*item, ec) ? *item : item->parent_path();
  // parent_path is empty for a path of a single part, and a launcher needs a real folder, so the
  // worktree root takes its place.
  if (folder.empty()) folder = p;
  if (auto opened = open_in_file_manager(folder); !opened) {
    return std::unexpected(error::AppError(core::FileError::io(folder.string(), opened.error())));
  }
  return {};
}

}  // namespace

// The names in `args` pair with the body's UI parameters by position and reach the wire in
// camelCase, so "worktree_path" is read from "worktreePath". The service parameter is left out
// because the program supplies it. Renaming an entry here changes what the UI has to send.
constinit const ipc::CommandEntry kListDirectoryCommand = ipc::command<&list_directory>(
    {.name = "list_directory",
     .args = {"worktree_path", "relative_path"},
     .run = ipc::RunMode::Blocking,
     .doc = "One folder of a worktree. `relative_path` is empty for the root and uses `/`."});
constinit const ipc::CommandEntry kSearchWorktreeFilesCommand = ipc::command<&search_worktree_files>(
    {.name = "search_worktree_files",
     .args = {"worktree_path", "directory", "query", "include_ignored", "include_hidden"},
     .run = ipc::RunMode::Blocking,
     .doc = "Searches the files of a worktree by name (ignored and hidden optional)."});
// Creates a file or folder in a worktree.
constinit const ipc::CommandEntry kCreateWorktreePathCommand = ipc::command<&create_worktree_path>(
    {.name = "create_worktree_path",
     .args = {"worktree_path", "directory", "name", "folder"},
     .run = ipc::RunMode::Blocking});
// Renames a file of a worktree.
constinit const ipc::CommandEntry kRenameWorktreeFileCommand = ipc::command<&rename_worktree_file>(
    {.name = "rename_worktree_file",
     .args = {"worktree_path", "relative_path", "name"},
     .run = ipc::RunMode::Blocking});
// Deletes a file of a worktree.
constinit const ipc::CommandEntry kDeleteWorktreeFileCommand = ipc::command<&delete_worktree_file>(
    {.name = "delete_worktree_file",
     .args = {"worktree_path", "relative_path"},
     .run = ipc::RunMode::Blocking});
// The text of one file, for the editor.
constinit const ipc::CommandEntry kReadFileCommand = ipc::command<&read_file>(
    {.name = "read_file",
     .args = {"worktree_path", "relative_path"},
     .run = ipc::RunMode::Blocking});
// The bytes of one image, for the viewer.
constinit const ipc::CommandEntry kReadFileImageCommand = ipc::command<&read_file_image>(
    {.name = "read_file_image",
     .args = {"worktree_path", "relative_path"},
     .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kWriteFileCommand = ipc::command<&write_file>(
    {.name = "write_file",
     .args = {"worktree_path", "relative_path", "content", "expected_hash"},
     .run = ipc::RunMode::Blocking,
     .doc = "Saves the editor's text. `expected_hash` is the hash from the read; a file that changed since is\n"
            "refused, and `None` overwrites it."});
// Blocking matters here because each launcher may take up to its 30 second limit.
constinit const ipc::CommandEntry kRevealInFileManagerCommand = ipc::command<&reveal_in_file_manager>(
    {.name = "reveal_in_file_manager",
     .args = {"worktree_path", "relative_path"},
     .run = ipc::RunMode::Blocking,
     .doc = "Opens the folder that holds the item in the system file manager."});

}  // namespace tarn::files
