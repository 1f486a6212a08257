/*
 * Turns a worktree entry as git lists it into the record the UI reads, naming it after the last
 * component of its path.
 */
#include "workspace/workspace_models.hpp"

#include <filesystem>

#include "core/git.hpp"

namespace tarn::workspace {
namespace workspace_models {

std::string name_from_path(const std::string& path) {
  std::filesystem::path p(path);
  // "a/b/" names b, as a folder's last component.
  if (!p.has_filename() && p.has_parent_path() && p.parent_path() != p.root_path()) p = p.parent_path();
  // Reached for a root such as "/", which has no last component, so its whole text becomes the
  // name.
  if (!p.has_filename()) return tarn_core::git::lossy_utf8(path);
  return tarn_core::git::lossy_utf8(p.filename().string());
}

WorktreeInfo worktree_info(const tarn_core::git::worktree_manager::WorktreeEntry& entry, bool is_main,
                           const std::map<std::string, std::string>& base_refs) {
  WorktreeInfo info;
  info.path = tarn_core::git::lossy_utf8(entry.path);
  info.name = name_from_path(entry.path);
  info.branch = entry.branch;
  info.head = entry.head;
  // Matched on the converted text, not on entry.path, so the map's keys must be in that form.
  if (auto found = base_refs.find(info.path); found != base_refs.end()) info.base_ref = found->second;
  info.is_main = is_main;
  info.locked = entry.locked;
  info.prunable = entry.prunable;
  return info;
}

}  // namespace workspace_models
}  // namespace tarn::workspace
