#pragma once
// The shell prefix of a bot's engine: the engine runs each of its shell
// commands, hooks and MCP servers through the program its prefix names, a
// link to tarn-ide called "tarn-engine-shell" in the turn's run folder, with
// what it runs as one argument. The engine and its hooks share a view with
// the turn's door to the hub; a command must not, or it could speak for the
// engine. So only the engine's own approval hook, the relays of its MCP
// servers and the tool calls Tarn's gate admitted (tool_pass.hpp) run beside
// the engine, each as Tarn's own program with its fixed words; every other
// command runs in a view nested inside (host_view.hpp): no door, no hub
// variables, and a process namespace of its own, so the engine is out of its
// sight and reach.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::bots::isolation {

/// The name tarn-ide, and the small program beside it, answer to as the
/// engine's shell.
inline constexpr std::string_view kEngineShellName = "tarn-engine-shell";

/// The small program beside tarn-ide that makes views (the sealed mode and
/// the engine's shell) without tarn-ide's start.
inline constexpr std::string_view kViewProgramName = "tarn-view";

/// Where, in the run folder `run_folder`, the engine's view keeps the home
/// its commands see (the bot's own layer over the person's home), which
/// each command's nested view binds over the home.
inline std::filesystem::path commands_home(const std::filesystem::path& run_folder) { return run_folder / "home"; }

/// The projects of the turn whose run folder is `run_folder`, where the
/// engine's shell looks once each command ends for a repository the command
/// made there (made_repositories.hpp); written by Tarn, out of the
/// commands' sight. None when it is missing or unreadable.
std::vector<std::filesystem::path> turn_projects(const std::filesystem::path& run_folder);

/// Writes `projects` for the engine's shell of the turn in `run_folder`; why not.
std::expected<void, std::string> write_turn_projects(const std::filesystem::path& run_folder,
                                                     const std::vector<std::filesystem::path>& projects);

/// Where, in `run_folder`, the engine's shell notes what it disarmed: a
/// folder the engine's view writes and its commands' views do not show.
inline std::filesystem::path notes_folder(const std::filesystem::path& run_folder) { return run_folder / "notes"; }

/// The person's lines the engine's shell noted in `run_folder` of what it
/// disarmed, taken away: each is read once.
std::vector<std::string> take_made_repository_notes(const std::filesystem::path& run_folder);

/// The program that makes views: the small one beside `tarn_ide`, or
/// `tarn_ide` itself where there is none.
std::filesystem::path view_program(const std::filesystem::path& tarn_ide);

/// Makes the prefix in `run_folder`: "tarn-engine-shell", a link to the
/// view program, "tarn-ide", a link to `tarn_ide` (the program the hook
/// names), and "sandbox", a link to the sandbox its commands' views are
/// made with. Its path, or why the engine cannot run its commands apart: a
/// path with white space, which the engine cannot name, or a link that
/// could not be made.
std::expected<std::filesystem::path, std::string> place_engine_shell(const std::filesystem::path& run_folder,
                                                                     const std::filesystem::path& tarn_ide,
                                                                     const std::filesystem::path& sandbox);

/// Whether a prefix could be placed for these paths (place_engine_shell's first check).
bool engine_shell_nameable(const std::filesystem::path& run_folder, const std::filesystem::path& tarn_ide);

/// A start as "tarn-engine-shell" with what the engine runs: the engine's
/// hook, an MCP relay or an admitted tool call runs in this process (the
/// tool list through tarn-ide), anything else through the shell in the
/// nested view, after which what the command made in the turn's projects
/// that gives git another repository to read is disarmed, the bot told on
/// the command's error stream and the person's line noted for the turn.
/// Exits 2 for another number of arguments, 126 when the view cannot be
/// made, 127 when nothing could be run; none when the program was started
/// under another name.
std::optional<int> engine_shell_mode(int argc, char** argv);

}  // namespace tarn::bots::isolation
