#pragma once
// Writes the checked files of a commit into an empty folder, streamed one by
// one from git's object store through a single `cat-file --batch`.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "bots/checks/commit_tree.hpp"
#include "bots/checks/git_run.hpp"
#include "core/process.hpp"

namespace tarn::bots::trigger_checks {

/// Writes `files` below `checkout` (mode 0600, 0700 when executable), each
/// exactly as git's batch reader gives its object; `git` is the checkout's
/// `git_command` with "cat-file", "--batch" added.
std::expected<void, std::string> materialize_tree(const tarn_core::process::Command& git, Deadline deadline,
                                                  const std::vector<TreeFile>& files,
                                                  const std::filesystem::path& checkout);

}  // namespace tarn::bots::trigger_checks
