#pragma once
// Which files Tarn changes in each agent's own configuration, the exact
// command lines and texts it writes there, and the record of which entries
// in a settings file, and which whole files, are Tarn's (hook-ownership.json).

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/agents/harness.hpp"
#include "core/agents/hook_files.hpp"

namespace tarn_core::agents {

/// A file Tarn owns whole; it is Tarn's when its text begins with `marker`.
struct PluginFile {
  std::filesystem::path path;
  std::string marker;
  std::optional<std::string> text;  // none without a relay program path
  std::vector<std::string> events;
};

struct ClaudeHookTarget {
  std::filesystem::path settings_path;
  std::filesystem::path ownership_path;
  std::optional<std::string> command;
  std::optional<std::string> rule;
};

struct CodexHookTarget {
  std::filesystem::path codex_home;
  std::filesystem::path ownership_path;
  std::optional<std::string> command;
};

struct OpencodeHookTarget {
  PluginFile status_plugin;
  PluginFile tui_plugin;
  std::filesystem::path plugins_folder;
};

struct OmpHookTarget {
  PluginFile extension;
};

/// Everything the installers need, built once at start-up.
struct HookTargets {
  std::array<std::filesystem::path, 4> skills;  // per harness index
  std::filesystem::path codex_home;
  std::filesystem::path opencode_config;
  std::optional<std::string> relay_path;
  ClaudeHookTarget claude;
  CodexHookTarget codex;
  OpencodeHookTarget opencode;
  OmpHookTarget omp;
  std::function<std::string(const std::string&)> skill_text;

  /// The skills folder of `harness`.
  const std::filesystem::path& skills_folder(HarnessId harness) const {
    return skills[static_cast<std::size_t>(harness)];
  }
};

/// Hook commands and permission rules Tarn wrote into one settings file; for
/// a file Tarn writes whole, the SHA-256 of the bytes it wrote.
struct Owned {
  std::vector<std::string> commands;
  std::vector<std::string> rules;
  std::optional<std::string> sha256;

  bool empty() const { return commands.empty() && rules.empty() && !sha256; }
};

namespace hook_targets {

/// `path` between single quotes, inner quotes written as '\''.
std::string shell_quote(std::string_view path);

/// Builds the targets from the environment (CLAUDE_CONFIG_DIR, CODEX_HOME,
/// OPENCODE_CONFIG_DIR, XDG_CONFIG_HOME), the home folders and the relay
/// program path. A variable that is set is used even when empty. Never fails.
HookTargets discover_hook_targets(const std::filesystem::path& home, const std::filesystem::path& tarn_home,
                                  const std::optional<std::string>& relay_path);

}  // namespace hook_targets

namespace ownership {

/// The whole record; anything unreadable reads as empty.
std::map<std::string, Owned> load(const std::filesystem::path& ownership_path);

/// The recorded entry of `settings_path`, with the current command and rule
/// appended: the texts that count as Tarn's in that file now.
Owned known_entries(const std::filesystem::path& ownership_path, const std::filesystem::path& settings_path,
                    const std::optional<std::string>& command, const std::optional<std::string>& rule);

/// Stores `entry` as the record of `settings_path` (an empty entry removes the
/// key). Fails as a settings edit does, naming the ownership file.
std::expected<void, HookInstallError> save(const std::filesystem::path& ownership_path,
                                           const std::filesystem::path& settings_path, const Owned& entry);

}  // namespace ownership
}  // namespace tarn_core::agents
