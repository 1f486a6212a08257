#pragma once
// What a bot's command must not reach in the account it otherwise shares:
// the cookies and keyrings that open the person's display and bus to anyone
// who can reach them (over TCP the seal cannot stop), and what runs later
// where nobody sees it change (git's configuration and hooks, the agents' and
// editors' settings in a project, shell start-up files, ~/.ssh, autostart and
// user services). A change to a project's files shows in the Changes view;
// these show nowhere, so the view makes them read-only instead.

#include <filesystem>
#include <vector>

namespace tarn::bots::isolation {

/// The account places of the process's environment (HOME, XDG_CONFIG_HOME,
/// XAUTHORITY, CLAUDE_CONFIG_DIR, CODEX_HOME, OPENCODE_CONFIG_DIR).
struct AccountPlaces {
  std::filesystem::path home;
  std::filesystem::path config;      // XDG_CONFIG_HOME, else home/.config
  std::filesystem::path data;        // XDG_DATA_HOME, else home/.local/share
  std::filesystem::path xauthority;  // XAUTHORITY; empty when unset
  std::filesystem::path claude;      // CLAUDE_CONFIG_DIR, else home/.claude
  std::filesystem::path codex;       // CODEX_HOME, else home/.codex
  std::filesystem::path opencode;    // OPENCODE_CONFIG_DIR, else config/opencode

  /// From this process's environment; an empty home when HOME is unset.
  static AccountPlaces from_environment();
};

/// The git folders a working folder uses: its own ".git", or a worktree's
/// folder in its repository and the repository's common one.
std::vector<std::filesystem::path> git_folders(const std::filesystem::path& folder);

/// The cookie files and keyring folders of the person's display, session
/// manager and bus that exist, as the kernel resolves them.
std::vector<std::filesystem::path> cookie_places(const AccountPlaces& account);

/// What runs later and must stay read-only: of each writable folder, the
/// configuration and hooks of its git folder (a worktree's common one, its
/// submodules' too) and its agents' and editors' settings folders; of the
/// account, its git configuration, shell start-up files, ~/.ssh, autostart
/// and user services, and the agents' own settings. Only places that exist,
/// as the kernel resolves them, each once.
std::vector<std::filesystem::path> later_run_places(const std::vector<std::filesystem::path>& writable,
                                                    const AccountPlaces& account);

}  // namespace tarn::bots::isolation
