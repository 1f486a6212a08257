#pragma once
// Program entry: the first argument picks a mode from the keyword table; with
// no mode the desktop starts.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/args.hpp"
#include "base/standard_streams.hpp"

namespace tarn {

/// A mode gives nullopt when the first argument is not its keyword, or its exit code.
using Mode = std::function<std::optional<int>(const Args&)>;

struct PtySessionContext {
  std::filesystem::path daemon_folder;
  std::optional<std::filesystem::path> program;
};

struct EntryModes {
  std::function<std::optional<int>(int argc, char** argv)> codex_tui;  // reads the raw arguments
  // Always ends the process; told which standard streams stand in for closed ones.
  std::function<int(const Args&, const StandardStreams&)> bot_host;
  Mode hook_relay;
  Mode cli;
  Mode bot_cli;
  Mode pty_daemon;
  std::function<std::optional<int>(int argc, char** argv)> sealed;  // reads the raw arguments
  // Chosen by the program's name, not its first argument; reads the raw arguments.
  std::function<std::optional<int>(int argc, char** argv)> engine_shell;
  std::function<std::optional<int>(const Args&, const PtySessionContext&)> pty_session;
  std::function<int(const Args&)> desktop;
};

/// The slot of EntryModes that serves a first argument.
enum class ModeSlot { CodexTui, Sealed, BotHost, HookRelay, Cli, BotCli, PtyDaemon, PtySession };

struct ModeKeyword {
  std::string_view keyword;
  ModeSlot slot;
};

/// The first arguments that pick a mode, each with the slot the entry hands
/// it to; any other starts the desktop. The help has a line for each.
inline constexpr ModeKeyword kModeKeywords[] = {
    {"--codex-tui", ModeSlot::CodexTui}, {"--bot-host", ModeSlot::BotHost},
    {"--agent-hook", ModeSlot::HookRelay}, {"--agent-gate", ModeSlot::HookRelay},
    {"--mcp-relay", ModeSlot::HookRelay},  {"--cli", ModeSlot::Cli},
    {"--tool-pass", ModeSlot::Cli},
    {"bot", ModeSlot::BotCli},             {"--pty-daemon", ModeSlot::PtyDaemon},
    {"--pty-session", ModeSlot::PtySession}, {"--sealed", ModeSlot::Sealed},
};

/// What `app_run` decided: exit with `code`, or (for the enrolled-host refusal)
/// return normally after printing the refusal.
struct EntryOutcome {
  int code = 0;
  bool refused_enrolled_host = false;
};

inline constexpr std::string_view kEnrolledHostRefusal =
    "An enrolled host profile must run with --bot-host, not the desktop.\n";

// One line for every mode the first argument picks; each mode's own usage has the rest.
inline constexpr std::string_view kDesktopUsage =
    "usage: tarn-ide [--help | --version]\n"
    "\n"
    "Starts Tarn, the desktop workbench for coding agents. A second start\n"
    "brings the running window to the front.\n"
    "\n"
    "Modes for you:\n"
    "  bot create --name NAME ...        makes a bot from a terminal (bot --help)\n"
    "  --bot-host serve|webhook ...      runs bot triggers without a desktop (--bot-host --help)\n"
    "\n"
    "Agents, bots and Tarn's terminals call the program with these modes:\n"
    "  --cli <tool> [arguments]          one of Tarn's tools (--cli list names them)\n"
    "  --agent-hook <agent>              hands an agent's hook event to Tarn\n"
    "  --agent-gate <agent>              asks Tarn whether an agent's tool call may run\n"
    "  --mcp-relay <bot> <server>        reaches a bot's MCP server through Tarn during its turn\n"
    "  --tool-pass <pass>                runs a tool call that Tarn admitted for a bot's engine\n"
    "  --sealed <program> [arguments]    runs a bot's command with no way to a local socket\n"

    "  --codex-tui [arguments]           runs Codex with its conversation titles shown in Tarn\n"
    "  --pty-session <folder> [command]  opens a terminal that outlives the window\n"
    "  --pty-daemon <folder>             runs the terminal daemon that keeps terminals alive\n"
    "\n"
    "Settings and terminals live in ~/.tarn (or TARN_HOME), projects in\n"
    "~/.local/share/dev.tarn.tarn-ide; the guides are under Help in the window.\n";

/// Opens /dev/null on closed standard streams, raises the soft limit on open
/// descriptors to the hard one, then runs the mode order on the process
/// arguments and gives the exit code.
EntryOutcome run_entry(const EntryModes& modes, int argc, char** argv);

/// The terminal daemon folder: `<home>/daemon/pty-v1`.
std::filesystem::path daemon_dir(const std::filesystem::path& home);

}  // namespace tarn
