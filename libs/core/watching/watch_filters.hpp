#pragma once
// The decisions of the worktree watcher, on path texts alone: which entries
// a folder walk keeps, what one event path says, and how a settled burst
// becomes one WorktreeChanged.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"

namespace tarn_core::watching {

namespace fs = std::filesystem;

inline constexpr std::size_t kListedFolderLimit = 200;

/// What one burst has gathered so far.
struct PendingWorktreeChanges {
  std::set<std::string> directories;  // relative, "/" between parts, "" is the root
  bool git_state_changed = false;     // git's index or HEAD was written
  bool ignore_rules_changed = false;  // a file of ignore rules changed
  bool events_lost = false;           // the kernel dropped notifications
  bool empty() const { return directories.empty() && !git_state_changed && !ignore_rules_changed && !events_lost; }
};

/// Payload of "worktree-changed".
struct WorktreeChanged {
  static constexpr std::string_view kEventName = "worktree-changed";
  std::string worktree_path;
  std::vector<std::string> directories;
  bool everything = false;
  bool git = false;
  bool operator==(const WorktreeChanged&) const = default;
};

/// False only for an entry named exactly ".git": the walk neither keeps nor enters it.
bool keep_walk_entry(std::string_view file_name);

/// Notes what the change of `event_path` means for the burst.
void note_event_path(PendingWorktreeChanges& pending, const fs::path& worktree,
                     const std::optional<fs::path>& git_folder, const fs::path& event_path);

/// The burst as one record: more than 200 folders, changed ignore rules or
/// lost notifications ask for everything, with no folder listed.
WorktreeChanged take_worktree_changed(PendingWorktreeChanges&& pending, std::string worktree_path);

}  // namespace tarn_core::watching

template <>
struct tarn_core::json::Mapping<tarn_core::watching::WorktreeChanged> {
  using T = tarn_core::watching::WorktreeChanged;
  static constexpr std::string_view name = "WorktreeChanged";
  static constexpr std::string_view doc =
      "Files changed in the watched worktree. Sent once a burst of changes has settled.";
  static constexpr auto fields = std::tuple{
      field("worktreePath", &T::worktree_path).doc("The watched path as the UI gave it."),
      field("directories", &T::directories)
          .doc("Folders whose contents changed, relative to the worktree; the empty text is the worktree folder "
               "itself."),
      field("everything", &T::everything)
          .doc("Too many folders changed to list: read everything that is open again."),
      field("git", &T::git)
          .doc("Git's own state moved: the index or `HEAD` was written (a stage, a commit, a checkout)."),
  };
};
