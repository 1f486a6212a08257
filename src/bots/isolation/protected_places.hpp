#pragma once
// What a bot's command must not reach, where the bot's own layer of the
// home (home_layer.hpp) does not keep it from the person already: the
// cookies and keyrings that open the person's display and bus to anyone who
// can reach them (over TCP the seal cannot stop), the agents' sign-in, which
// a layer shows as it is, and, in the projects the commands write, which
// are real, what runs later where nobody sees it change. A change to a
// project's files shows in the Changes view; these show nowhere, so the
// views make them read-only, by what programs read rather than by today's
// files: a place that does not exist yet holds too (stand_ins.hpp).
//
// Runs later: of each writable folder, everything by which its git folders
// tell git what to run or where their configuration is (configuration and
// the files it includes, hooks, `commondir`, `gitdir`, what git reads in
// `info`, the linked worktrees' and submodules' own, a `.git` file), its
// agents' and editors' settings, and the agents' programs it holds; the
// engine's (Claude Code's) configuration stays the engine's to write; and
// the agents' sign-in files are out of sight, the engine's own but to the
// engine.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "bots/isolation/stand_ins.hpp"

namespace tarn::bots::isolation {

/// What opens the model's account to whoever holds it, in the environment:
/// the engine's alone, never a command's.
inline constexpr std::string_view kModelCredentials[] = {
    "ANTHROPIC_API_KEY",       "ANTHROPIC_AUTH_TOKEN",            "ANTHROPIC_CUSTOM_HEADERS",
    "CLAUDE_CODE_OAUTH_TOKEN", "CLAUDE_CODE_OAUTH_REFRESH_TOKEN", "AWS_BEARER_TOKEN_BEDROCK"};

/// The account places of the process's environment (HOME, XDG_CONFIG_HOME,
/// XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME, XAUTHORITY,
/// CLAUDE_CONFIG_DIR, CODEX_HOME, OPENCODE_CONFIG_DIR).
struct AccountPlaces {
  std::filesystem::path home;
  std::filesystem::path config;      // XDG_CONFIG_HOME, else home/.config
  std::filesystem::path data;        // XDG_DATA_HOME, else home/.local/share
  std::filesystem::path cache;       // XDG_CACHE_HOME, else home/.cache
  std::filesystem::path state;       // XDG_STATE_HOME, else home/.local/state
  std::filesystem::path xauthority;  // XAUTHORITY; empty when unset
  std::filesystem::path claude;      // CLAUDE_CONFIG_DIR, else home/.claude
  std::filesystem::path codex;       // CODEX_HOME, else home/.codex
  std::filesystem::path opencode;    // OPENCODE_CONFIG_DIR, else config/opencode

  /// From this process's environment; an empty home when HOME is unset.
  static AccountPlaces from_environment();
};

/// How the views treat a protected place.
enum class PlaceRole {
  RunsLater,     // read-only in every view
  EngineConfig,  // Claude Code's own: read-only to commands, the engine's view keeps writing it
  EngineSignIn,  // Claude Code's sign-in: out of commands' sight, the engine's view reads it
  SignIn,        // another agent's sign-in: out of every view's sight
};

struct ProtectedPlace {
  /// As the kernel resolves it; the missing end of it appended as named.
  std::filesystem::path path;
  PlaceRole role = PlaceRole::RunsLater;
  /// What stands in while the place is missing; none where any stand-in
  /// would change what reads it (an empty ~/.bash_login hides ~/.profile),
  /// so the folder it would appear in is shown read-only instead.
  std::optional<stand_ins::Kind> stand_in = stand_ins::Kind::Folder;
};

struct Protection {
  /// Each place once, none inside another of the same role.
  std::vector<ProtectedPlace> places;
  /// Folders inside read-only places that commits write (a linked worktree's
  /// or a submodule's own git folder inside the repository's): bound back
  /// writable, their own places read-only again.
  std::vector<std::filesystem::path> reopened;
};

/// The git folders a working folder uses: its own ".git", or a worktree's
/// folder in its repository and the repository's common one.
std::vector<std::filesystem::path> git_folders(const std::filesystem::path& folder);

/// The cookie files and keyring folders of the person's display, session
/// manager and bus that exist, as the kernel resolves them.
std::vector<std::filesystem::path> cookie_places(const AccountPlaces& account);

/// What the views protect for commands that may write `writable` and, with
/// `account`'s home set, of the account; of `own_folders`, folders of
/// Tarn's own they write (the engine's working folder), the engine's
/// settings there.
Protection protected_places(const std::vector<std::filesystem::path>& writable, const AccountPlaces& account,
                            const std::vector<std::filesystem::path>& own_folders = {});

/// The engine's own configuration and sign-in in the account (of what
/// `protected_places` gives, the places of EngineConfig and EngineSignIn):
/// what the views of its commands, nested in its own, keep from them.
std::vector<ProtectedPlace> engine_places(const AccountPlaces& account);

/// The path as the kernel resolves its existing part, the rest appended.
std::filesystem::path resolved_path(const std::filesystem::path& path);

/// Whether `path` is `folder` or lies inside it, part by part.
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder);

/// Whether anything, a link included, is at `path`.
bool present(const std::filesystem::path& path);

/// The first part of `path` that does not exist (`path` itself when its
/// folder does).
std::filesystem::path first_missing(const std::filesystem::path& path);

}  // namespace tarn::bots::isolation
