#pragma once
// The `--codex-tui` wrapper that a Codex terminal runs in place of `codex`:
// it starts Codex's app server on a loopback WebSocket that only a holder of
// a fresh token may use, publishes port and token in the terminal's endpoint
// file for the desktop's title reader, runs the Codex interface against that
// server, and cleans up when the interface exits. Anything that fails before
// the interface starts falls back to plain Codex.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.hpp"

namespace tarn::agents {

/// The port of an app server's announcement line ("listening on:
/// ws://127.0.0.1:" and 1 to 65535, blanks around ignored); none otherwise.
std::optional<std::uint16_t> announced_port(std::string_view line);

/// The command that runs `codex` with `args` directly: the process-wide
/// environment edit, the three TARN_CODEX_ variables removed, in `worktree`
/// when one is given.
tarn_core::process::Command run_codex_directly(std::vector<std::string> args,
                                               const std::optional<std::filesystem::path>& worktree);

/// The bridge: the wait status of the Codex interface (or of plain Codex
/// after a fallback), or the error of starting that last program. The
/// endpoint is used only inside the home folder's `codex-terminals` folder.
std::expected<int, tarn_core::process::Error> run_codex_tui(const std::filesystem::path& endpoint,
                                                            std::vector<std::string> args,
                                                            const std::optional<std::filesystem::path>& worktree);

/// The mode: declines unless the first raw argument is "--codex-tui"; else
/// runs Codex (bridged when TARN_CODEX_TITLE_ENDPOINT is set) and answers its
/// exit code, 1 when a signal ended it or when it could not start.
std::optional<int> codex_tui_mode(int argc, char** argv);

}  // namespace tarn::agents
