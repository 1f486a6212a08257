#pragma once
// The workspace's one typed event: a project got a worktree that the screen
// did not make itself (the orchestration service's workers), so the screen
// reads that project's worktree list again.

#include <string>
#include <string_view>

#include "core/json_record.hpp"

namespace tarn::workspace {

/// The payload of "worktree-created".
struct WorktreeCreated {
  static constexpr std::string_view kEventName = "worktree-created";
  std::string repo_id;  // a Repo id, local or SSH
  friend bool operator==(const WorktreeCreated&, const WorktreeCreated&) = default;
};

}  // namespace tarn::workspace

template <>
struct tarn_core::json::Mapping<tarn::workspace::WorktreeCreated> {
  static constexpr std::string_view name = "WorktreeCreated";
  static constexpr std::string_view doc =
      "A repository got a worktree the screen did not make itself, so the screen reads its list again.";
  static constexpr auto fields = std::tuple{field("repoId", &tarn::workspace::WorktreeCreated::repo_id)};
};
