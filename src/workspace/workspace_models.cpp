#include "workspace/workspace_models.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "core/git.hpp"

namespace tarn::workspace {
namespace {

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// A member that may be missing or null; any other non-string type is an error.
std::expected<std::optional<std::string>, std::string> read_optional_text(const json::Object& object,
                                                                          std::string_view key) {
  const json::Value* found = object.find(key);
  if (!found || found->is_null()) return std::optional<std::string>();
  if (const std::string* text = found->as_string()) return std::optional<std::string>(*text);
  return std::unexpected(fmt::format("invalid type for `{}`, expected a string", key));
}

}  // namespace

json::Value to_value(const Repo& repo) {
  return json::Object{{"id", repo.id},
                      {"name", repo.name},
                      {"path", repo.path},
                      {"folderId", optional_text(repo.folder_id)},
                      {"linkedRootId", optional_text(repo.linked_root_id)},
                      {"missing", repo.missing}};
}

json::Value to_value(const Folder& folder) {
  return json::Object{{"id", folder.id},
                      {"name", folder.name},
                      {"parentId", optional_text(folder.parent_id)},
                      {"collapsed", folder.collapsed},
                      {"sourcePath", optional_text(folder.source_path)},
                      {"linkedRootId", optional_text(folder.linked_root_id)},
                      {"missing", folder.missing}};
}

json::Value to_value(const WorktreeDestination& destination) {
  return json::Object{{"hostId", destination.host_id}, {"label", destination.label}, {"path", destination.path}};
}

json::Value to_value(const WorktreeInfo& info) {
  json::Object object{{"path", info.path},
                      {"name", info.name},
                      {"branch", optional_text(info.branch)},
                      {"head", optional_text(info.head)},
                      {"baseRef", optional_text(info.base_ref)},
                      {"isMain", info.is_main},
                      {"locked", info.locked},
                      {"prunable", info.prunable}};
  if (info.destination) object.set("destination", to_value(*info.destination));
  return object;
}

json::Value to_value(const RemoveWorktreeResult& result) {
  return json::Object{{"branch", optional_text(result.branch)},
                      {"branchDeleted", result.branch_deleted},
                      {"branchKeptReason", optional_text(result.branch_kept_reason)}};
}

json::Value to_value(const LinkedFolderPreview& preview) {
  return json::Object{{"folders", preview.folders}, {"projects", preview.projects}, {"truncated", preview.truncated}};
}

std::expected<RemoveWorktreeResult, std::string> remove_worktree_result_from(const json::Value& value) {
  const json::Object* object = value.as_object();
  if (!object) return std::unexpected(std::string("invalid type, expected struct RemoveWorktreeResult"));
  RemoveWorktreeResult result;
  auto branch = read_optional_text(*object, "branch");
  if (!branch) return std::unexpected(branch.error());
  result.branch = std::move(*branch);
  const json::Value* deleted = object->find("branchDeleted");
  if (!deleted) return std::unexpected(std::string("missing field `branchDeleted`"));
  auto flag = deleted->as_bool();
  if (!flag) return std::unexpected(std::string("invalid type for `branchDeleted`, expected a boolean"));
  result.branch_deleted = *flag;
  auto reason = read_optional_text(*object, "branchKeptReason");
  if (!reason) return std::unexpected(reason.error());
  result.branch_kept_reason = std::move(*reason);
  return result;
}

namespace workspace_models {

std::string name_from_path(const std::string& path) {
  std::filesystem::path p(path);
  // "a/b/" names b, as a folder's last component.
  if (!p.has_filename() && p.has_parent_path() && p.parent_path() != p.root_path()) p = p.parent_path();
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
  if (auto found = base_refs.find(info.path); found != base_refs.end()) info.base_ref = found->second;
  info.is_main = is_main;
  info.locked = entry.locked;
  info.prunable = entry.prunable;
  return info;
}

}  // namespace workspace_models
}  // namespace tarn::workspace
