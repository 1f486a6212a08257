// tarn-server: run by tarn-ide on SSH hosts over the ssh connection's streams.

#include <cstdio>
#include <string_view>

#include "core/release.hpp"

namespace {

using tarn_core::release::kServerVersion;
constexpr std::string_view kUsage =
    "usage: tarn-server --version | --stdio [host-id] | --cli <tool> | --pty-daemon <dir> (Linux)\n";

}  // namespace

int main(int argc, char** argv) {
  const std::string_view first = argc >= 2 ? std::string_view(argv[1]) : std::string_view();
  if (first == "--version" && argc == 2) {
    std::printf("tarn-server %.*s\n", static_cast<int>(kServerVersion.size()), kServerVersion.data());
    return 0;
  }
  std::fputs(kUsage.data(), stderr);
  return 1;
}
