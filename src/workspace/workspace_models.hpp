#pragma once
// The records in which the workspace reaches the UI: projects, sidebar
// folders, worktrees and the outcome of a worktree removal.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "core/json.hpp"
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

namespace json = tarn_core::json;

/// JSON objects with camelCase members in record order; optional members as
/// null, except `destination`, which is left out when absent.
json::Value to_value(const Repo& repo);
json::Value to_value(const Folder& folder);
json::Value to_value(const WorktreeDestination& destination);
json::Value to_value(const WorktreeInfo& info);
json::Value to_value(const RemoveWorktreeResult& result);
json::Value to_value(const LinkedFolderPreview& preview);

/// Reads an SSH host's removal answer: `branch` and `branchKeptReason` may be
/// missing or null; a missing `branchDeleted` fails with "missing field `branchDeleted`".
std::expected<RemoveWorktreeResult, std::string> remove_worktree_result_from(const json::Value& value);

namespace workspace_models {

/// The WorktreeInfo of a listed entry: name from the path, base ref looked up
/// by the exact path text, no destination.
WorktreeInfo worktree_info(const tarn_core::git::worktree_manager::WorktreeEntry& entry, bool is_main,
                           const std::map<std::string, std::string>& base_refs);

/// The last component of a path as text; the whole text when it has none.
std::string name_from_path(const std::string& path);

}  // namespace workspace_models
}  // namespace tarn::workspace
