#pragma once
// `tarn-ide --bot-host …`: the headless bot host. Its two command shapes are
// matched at fixed positions; anything else prints the usage.

#include <string_view>

#include "base/args.hpp"
#include "base/standard_streams.hpp"

namespace tarn {

inline constexpr std::string_view kBotHostUsage =
    "Usage:\n"
    "  tarn-ide --bot-host serve --profile /absolute/host-profile --claude /absolute/claude\n"
    "  tarn-ide --bot-host webhook --profile /absolute/host-profile --claude /absolute/claude --bot <id> --config "
    "/absolute/webhook.json\n";

/// Runs the mode; 0 for the help and a finished webhook command, 1 after a
/// host error, 2 for any other shape. Serving never returns while it runs.
/// The webhook's secret is never shown to a stand-in for a closed output.
int bot_host_mode(const Args& args, const StandardStreams& streams);

}  // namespace tarn
