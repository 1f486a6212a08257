#pragma once
// What a command left in a folder that gives git another repository to read,
// found and disarmed once the command ends. Inside a view the folder's own
// git stays as it was, but a command can still make, below the top, a `.git`
// folder or file, or a folder that is itself a git folder: its configuration
// names programs (core.fsmonitor, filters, hooks) that the person's next
// `git status` there, or in the folder when it is a populated gitlink, would
// run outside every view. Disarming renames, so nothing is lost and the
// person can rename it back.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tarn::bots::isolation {

/// A moment as the file system stamps files, for `disarm_made_repositories`.
using FileTime = std::chrono::system_clock::time_point;

/// Now, read from the clock file times are taken from: whatever is made or
/// changed after this call is stamped at or after it (a finer clock can be
/// ahead of the stamps by a tick).
FileTime file_time_now();

/// What was found.
enum class MadeKind {
  GitFolder,         // a `.git` folder below the top
  GitFile,           // a `.git` file (or any other entry that is no folder or link)
  GitLink,           // a `.git` symbolic link
  RepositoryFolder,  // a folder that is a git folder itself: HEAD with objects and refs, or a commondir
  Submodules,        // a `.gitmodules` made or changed: shown, never changed
  Unread,            // a folder the command changed that Tarn could not look into
};

/// One rename done, both places relative to the folder, in the order done.
struct Renamed {
  std::filesystem::path from;
  std::filesystem::path to;
};

/// One finding of `disarm_made_repositories`.
struct MadeRepository {
  // Relative to the folder: the folder holding the `.git`, the git folder
  // itself, the `.gitmodules` file, or the folder not looked into ("." for
  // the top).
  std::filesystem::path place;
  MadeKind kind = MadeKind::GitFolder;
  // True: made since the moment; false: there before, and its configuration
  // changed (a `.gitmodules` is always changed: git writes it anew each time).
  bool made = true;
  std::vector<Renamed> renamed;
  // Empty when all was done; else why not, in English (what was renamed before it stays renamed).
  std::string error;
};

/// Walks `folder` (its own top `.git` left out unless it is a link made
/// since, which no view can keep read-only, links never followed, no
/// other file system entered, no `.git` folder entered) and disarms each
/// repository made or changed at or after `since`.
///
/// A `.git` entry is made when it was born at or after `since`; a folder
/// that is a git folder when the oldest of its HEAD, objects, refs and
/// commondir was. Where the file system keeps no birth time, the change time
/// stands in; for a `.git` folder, the oldest change time of its HEAD,
/// objects, refs and config. A repository changed when one of its
/// configuration places changed at or after `since` (change time, which no
/// command can set back): config, config.worktree, commondir, info/attributes,
/// hooks and what is in it, each also through a link; those of the folder its
/// commondir names; and for a `.git` file or link its own text and those of
/// the git folder it names. Commits, fetches, checkouts and garbage
/// collection change none of them, so the person's repositories and
/// submodules stay as they are.
///
/// Disarming renames to the first free "<name>.disarmed", "<name>.disarmed-2"…:
/// a `.git` itself, then in the git folder its HEAD, config, hooks and
/// commondir, so the renamed `.git` is no repository either, and putting it
/// back arms nothing until one of them is renamed back too, which the next
/// call sees as a change. A folder the command made unwritable or unreadable
/// is opened for the walk and the rename, and given its mode back. A
/// `.gitmodules` changed at the top or beside a `.git` left in place is
/// only reported. Whether a repository counts is judged for all before any
/// is renamed (one can name another's folder as its commondir). Findings come
/// sorted by place.
std::vector<MadeRepository> disarm_made_repositories(const std::filesystem::path& folder, FileTime since);

/// The finding in one short English line, for the person's chat and the log.
std::string person_line(const MadeRepository& finding);

/// The finding in one short Portuguese line, for the bot's tool answers.
std::string bot_line(const MadeRepository& finding);

}  // namespace tarn::bots::isolation
