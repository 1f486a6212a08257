#include "app/unavailable_modes.hpp"

#include <cstdio>

namespace tarn {

int bot_host_unavailable(const Args&) {
  std::fputs("Tarn bot host: the headless bot host is not available in this build\n", stderr);
  return 2;
}

std::optional<int> bot_cli_unavailable(const Args& args) {
  if (args.size() < 2 || args[1] != "bot") return std::nullopt;
  std::fputs("tarn: the bot command line is not available in this build\n", stderr);
  return 2;
}

}  // namespace tarn
