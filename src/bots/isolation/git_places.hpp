#pragma once
// Where git finds what to run and where its configuration is, for a working
// folder: what a command that may write the folder must find read-only.
// Commits, fetches and pushes write elsewhere in the git folder (objects,
// refs, logs, the index, HEAD, packed-refs and their lock files), which stays
// writable.

#include <filesystem>
#include <vector>

#include "bots/isolation/protected_places.hpp"

namespace tarn::bots::isolation {

/// Adds the places of `folder`'s git: a `.git` file and the folders it
/// names, or a `.git` folder; for each repository folder its configuration
/// (and what that includes), configuration per worktree, hooks (and a hooks
/// path it names), `commondir`, what it reads in `info`, and its `worktrees` and `modules`
/// folders read-only with each linked worktree's and submodule's own folder
/// reopened and protected in turn, the submodules' `.git` files included.
void add_git_places(const std::filesystem::path& folder, const std::filesystem::path& home, Protection& out);

/// Adds the files a git configuration file includes, at any depth and
/// whatever the condition, and the hooks folder it names (relative to
/// `worktree`, none for the account's own), read-only. `home` expands "~/".
void add_git_config_places(const std::filesystem::path& config, const std::filesystem::path& worktree,
                           const std::filesystem::path& home, Protection& out);

}  // namespace tarn::bots::isolation
