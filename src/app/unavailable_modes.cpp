/*
 * Answers a reserved mode with a stderr message and code 2.
 */
#include "app/unavailable_modes.hpp"

#include <cstdio>

namespace tarn {

int bot_host_unavailable(const Args&) {
  std::fputs("Tarn bot host: the headless bot host is not available in this build\n", stderr);
  return 2;
}

}  // namespace tarn
