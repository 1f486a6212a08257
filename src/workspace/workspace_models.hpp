#pragma once
// The records in which the workspace reaches the UI: projects, sidebar
// folders, worktrees and the outcome of a worktree removal.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/json_record.hpp"
#include "core/worktree_list.hpp"

namespace tarn::workspace {

/// A git repository registered as a project.
struct Repo {
  std::string id;
  std::string name;
  std::string path;  // the main worktree's path
  std::optional<std::string> folder_id;
  std::optional<std::string> linked_root_id;
  bool missing = false;
  friend bool operator==(const Repo&, const Repo&) = default;
};

/// A user-made folder that groups repositories and other folders in the sidebar.
struct Folder {
  std::string id;
  std::string name;
  std::optional<std::string> parent_id;
  bool collapsed = false;
  std::optional<std::string> source_path;
  std::optional<std::string> linked_root_id;
  bool missing = false;
  friend bool operator==(const Folder&, const Folder&) = default;
};

/// Where a worktree lives when its folder is on an SSH host.
struct WorktreeDestination {
  std::string host_id;
  std::string label;
  std::string path;
  friend bool operator==(const WorktreeDestination&, const WorktreeDestination&) = default;
};

/// One worktree of a project, as listed by git.
struct WorktreeInfo {
  std::string path;
  std::string name;
  std::optional<std::string> branch;
  std::optional<std::string> head;
  std::optional<std::string> base_ref;
  bool is_main = false;
  bool locked = false;
  bool prunable = false;
  std::optional<WorktreeDestination> destination;
  friend bool operator==(const WorktreeInfo&, const WorktreeInfo&) = default;
};

/// What became of the branch when a worktree was removed.
struct RemoveWorktreeResult {
  std::optional<std::string> branch;
  bool branch_deleted = false;
  std::optional<std::string> branch_kept_reason;
  friend bool operator==(const RemoveWorktreeResult&, const RemoveWorktreeResult&) = default;
};

/// What linking a directory would bring in, shown before anything is created.
struct LinkedFolderPreview {
  std::uint32_t folders = 0;
  std::uint32_t projects = 0;
  bool truncated = false;
  friend bool operator==(const LinkedFolderPreview&, const LinkedFolderPreview&) = default;
};

namespace workspace_models {

/// The WorktreeInfo of a listed entry: name from the path, base ref looked up
/// by the exact path text, no destination.
WorktreeInfo worktree_info(const tarn_core::git::worktree_manager::WorktreeEntry& entry, bool is_main,
                           const std::map<std::string, std::string>& base_refs);

/// The last component of a path as text; the whole text when it has none.
std::string name_from_path(const std::string& path);

}  // namespace workspace_models
}  // namespace tarn::workspace

// JSON forms: camelCase members in record order; optional members written as
// null, except `destination`, which a local worktree leaves out.
template <>
struct tarn_core::json::Mapping<tarn::workspace::Repo> {
  using T = tarn::workspace::Repo;
  static constexpr std::string_view name = "Repo";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("path", &T::path)
          .doc("Path of the repository's main worktree."),
      field("folderId", &T::folder_id)
          .doc("The folder the repo sits in; `None` at the top level."),
      field("linkedRootId", &T::linked_root_id)
          .doc("The linked folder that found this repo; `None` for a repo added by hand."),
      field("missing", &T::missing)
          .doc("A linked repo that the last scan no longer found on disk."),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::workspace::Folder> {
  using T = tarn::workspace::Folder;
  static constexpr std::string_view name = "Folder";
  static constexpr std::string_view doc =
      "A user-made folder that groups repositories and other folders in the sidebar.";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("parentId", &T::parent_id)
          .doc("`None` for a folder at the top level."),
      field("collapsed", &T::collapsed),
      field("sourcePath", &T::source_path)
          .doc("Directory this folder mirrors. Set on a linked folder and on the folders made under it."),
      field("linkedRootId", &T::linked_root_id)
          .doc("The linked folder this one belongs to: its own id for the linked folder itself."),
      field("missing", &T::missing)
          .doc("A mirrored folder that the last scan no longer found on disk."),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::workspace::WorktreeDestination> {
  using T = tarn::workspace::WorktreeDestination;
  static constexpr std::string_view name = "WorktreeDestination";
  static constexpr auto fields = std::tuple{
      field("hostId", &T::host_id),
      field("label", &T::label),
      field("path", &T::path),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::workspace::WorktreeInfo> {
  using T = tarn::workspace::WorktreeInfo;
  static constexpr std::string_view name = "WorktreeInfo";
  static constexpr auto fields = std::tuple{
      field("path", &T::path),
      field("name", &T::name)
          .doc("Directory name; the repository name for the main worktree."),
      field("branch", &T::branch)
          .doc("`None` when HEAD is detached."),
      field("head", &T::head),
      field("baseRef", &T::base_ref)
          .doc("Ref the worktree was created from; unknown for worktrees made outside the app."),
      field("isMain", &T::is_main),
      field("locked", &T::locked),
      field("prunable", &T::prunable)
          .doc("The worktree directory is gone; `git worktree prune` would drop the entry."),
      field("destination", &T::destination).omit_empty(),
  };
};
// Also read from an SSH host's removal answer: `branch` and `branchKeptReason`
// may be missing or null; `branchDeleted` must be there.
template <>
struct tarn_core::json::Mapping<tarn::workspace::RemoveWorktreeResult> {
  using T = tarn::workspace::RemoveWorktreeResult;
  static constexpr std::string_view name = "RemoveWorktreeResult";
  static constexpr auto fields = std::tuple{
      field("branch", &T::branch),
      field("branchDeleted", &T::branch_deleted),
      field("branchKeptReason", &T::branch_kept_reason)
          .doc("Why the branch was kept, when it was."),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::workspace::LinkedFolderPreview> {
  using T = tarn::workspace::LinkedFolderPreview;
  static constexpr std::string_view name = "LinkedFolderPreview";
  static constexpr std::string_view doc =
      "What linking a directory would bring in, shown before anything is created.";
  static constexpr auto fields = std::tuple{
      field("folders", &T::folders)
          .doc("Folders that would be made under the linked one."),
      field("projects", &T::projects),
      field("truncated", &T::truncated)
          .doc("A limit cut the scan short, so there may be more."),
  };
};
