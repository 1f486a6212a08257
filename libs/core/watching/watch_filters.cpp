#include "core/watching/watch_filters.hpp"

#include "core/git.hpp"

namespace tarn_core::watching {
namespace {

// The rest of `path` below `folder` when it lies there, compared by components.
std::optional<fs::path> rest_below(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f) {
    if (f->empty()) continue;  // a trailing "/"
    if (p == path.end() || *p != *f) return std::nullopt;
    ++p;
  }
  fs::path rest;
  for (; p != path.end(); ++p) {
    if (!p->empty()) rest /= *p;
  }
  return rest;
}

bool valid_utf8(const std::string& text) { return git::lossy_utf8(text) == text; }

}  // namespace

bool keep_walk_entry(std::string_view file_name) { return file_name != ".git"; }

void note_event_path(PendingWorktreeChanges& pending, const fs::path& worktree,
                     const std::optional<fs::path>& git_folder, const fs::path& event_path) {
  if (git_folder) {
    if (auto rest = rest_below(event_path, *git_folder)) {
      std::string text = rest->native();
      if (!valid_utf8(text)) text.clear();
      if (text == "info/exclude" || text == "info\\exclude") pending.ignore_rules_changed = true;
      if (text == "index" || text == "HEAD") pending.git_state_changed = true;
      return;
    }
  }
  const auto rest = rest_below(event_path, worktree);
  if (!rest) return;
  for (const auto& part : *rest) {
    if (part == ".git") return;
  }
  if (rest->filename() == ".gitignore") pending.ignore_rules_changed = true;
  std::string parent;
  for (const auto& part : rest->parent_path()) {
    if (!valid_utf8(part.native())) continue;
    if (!parent.empty()) parent += '/';
    parent += part.native();
  }
  pending.directories.insert(std::move(parent));
}

WorktreeChanged take_worktree_changed(PendingWorktreeChanges&& pending, std::string worktree_path) {
  WorktreeChanged changed;
  changed.worktree_path = std::move(worktree_path);
  changed.everything =
      pending.directories.size() > kListedFolderLimit || pending.ignore_rules_changed || pending.events_lost;
  if (!changed.everything) changed.directories.assign(pending.directories.begin(), pending.directories.end());
  changed.git = pending.git_state_changed;
  pending = {};
  return changed;
}

}  // namespace tarn_core::watching
