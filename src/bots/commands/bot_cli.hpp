#pragma once
// `tarn-ide bot create`: makes a bot from a terminal, without the window or
// the app database, writing it straight into the bots folder of the home
// folder, and prints the new bot as one compact JSON line.

#include <cstdio>
#include <optional>

#include "base/args.hpp"

namespace tarn::bots {

/// The usage text: two lines, the last without its newline.
extern const char* const kBotCliUsage;

/// Declines unless the first argument is "bot"; else runs the command and
/// gives its exit code: 0 done, 2 a wrong command line or unusable
/// instructions, 1 no home folder, a refused bot or a failed output.
std::optional<int> bot_cli(const Args& args);

/// bot_cli over the given streams.
std::optional<int> bot_cli(const Args& args, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace tarn::bots
