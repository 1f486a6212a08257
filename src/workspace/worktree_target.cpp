#include "workspace/worktree_target.hpp"

namespace tarn::workspace::worktree_target {
namespace {

bool is_canonical_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool is_well_formed_ssh_worktree(std::string_view path) {
  constexpr std::string_view kScheme = "tarn-ssh://";
  return path.starts_with(kScheme) && is_canonical_uuid(path.substr(kScheme.size()));
}

}  // namespace tarn::workspace::worktree_target
