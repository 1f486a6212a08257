// tarn-view: the views of a bot's commands without tarn-ide's start, which
// would cost every command a bot's engine runs: Tarn's sealed mode, and the
// engine's shell prefix when started through a link named for it.

#include <cstdio>

#include "base/standard_streams.hpp"
#include "bots/isolation/engine_shell.hpp"
#include "bots/isolation/socket_seal.hpp"
#include "core/agents/child_env.hpp"
#include "core/descriptors.hpp"

int main(int argc, char** argv) {
  // As every mode of tarn-ide starts: no file it opens takes a standard stream's number.
  if (!tarn::open_closed_standard_streams()) {
    std::fputs("tarn: could not open /dev/null for a closed standard stream\n", stderr);
    return 1;
  }
  (void)tarn_core::descriptors::raise_soft_limit();
  tarn_core::agents::install_process_env_edit();
  if (auto code = tarn::bots::isolation::engine_shell_mode(argc, argv)) return *code;
  if (auto code = tarn::bots::isolation::sealed_mode(argc, argv)) return *code;
  std::fputs("usage: tarn-view --sealed [stand-ins] <program> [arguments], or through a link named "
             "tarn-engine-shell\n",
             stderr);
  return 2;
}
