#pragma once
// The rewrite that runs an interactive Codex command line through the
// desktop's `--codex-tui` wrapper, so that its conversation titles reach Tarn.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::terminal::codex_bridge {

/// Where the wrapper's endpoint files live and which program is the wrapper.
struct BridgeSettings {
  std::filesystem::path folder;   // `codex-terminals` in the home folder
  std::filesystem::path program;  // the desktop program
};

/// Whether `word` keeps Codex from opening its interactive screen (help,
/// version) or already names a remote server.
bool is_passthrough_flag(std::string_view word);
/// Whether any word of `words` is a passthrough flag.
bool has_passthrough_flag(std::string_view words);

/// The quoted program, " --codex-tui" and the rest of `command` after
/// "codex"; none for another program, a subcommand, a passthrough flag or a
/// program path the shell cannot be given.
std::optional<std::string> route_codex_command(const BridgeSettings& settings, std::string_view command);

/// The endpoint file of terminal `id` in `folder`; none when the id is no UUID.
std::optional<std::filesystem::path> endpoint_path(const std::filesystem::path& folder, std::string_view id);

}  // namespace tarn::terminal::codex_bridge
