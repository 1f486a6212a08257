#pragma once
// The view the commands of a bot's engine run in, nested inside the
// engine's own host view: made by the engine's shell prefix for each
// command, so it costs a command as little as it can. The engine's view has
// the commands' home ready (host_view.hpp): the person's home seen through
// the bot's own layer, with the commands' places on it; a nested view binds
// it over the home, one mount for all.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tarn::bots::isolation {

/// The command line, ending with "--", of a view nested inside an engine's
/// host view for the commands the engine runs there: a process namespace of
/// its own, so nothing of the engine shows in its /proc or takes its
/// signals; `commands_home` bound over the home when the engine's view made
/// it; `hidden` (the engine's run folder with its door) empty wherever the
/// commands' home does not leave it out already; the engine's configuration,
/// which it writes, read-only and its sign-in empty wherever they lie
/// outside that home. The seal and the read-only places of the view around
/// it hold. Why not, when a missing place of the engine's could not be kept
/// out. The sandbox must be started without what the commands may not see in
/// its environment: its /proc shows it.
std::expected<std::vector<std::string>, std::string> nested_view_args(
    const std::filesystem::path& sandbox, const std::vector<std::filesystem::path>& hidden,
    const std::filesystem::path& commands_home = {});

}  // namespace tarn::bots::isolation
