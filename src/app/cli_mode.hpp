#pragma once
// `--cli`: the tool command line of agents and bots, run from their shells.

#include <optional>

#include "base/args.hpp"

namespace tarn {

/// The tool command line; `list` shows a bot's session the bot's tools.
std::optional<int> cli_mode(const Args& args);

}  // namespace tarn
