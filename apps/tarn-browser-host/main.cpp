// tarn-browser-host: the browser engine host the desktop starts. It connects
// to the desktop's socket, writes page pictures into the desktop's frame
// memory and keeps Chromium's files under the cache folder.

#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "protocol_loop.hpp"

namespace {

struct Arguments {
  std::string socket;
  std::string frames;
  std::string cache;
};

std::optional<Arguments> read_arguments(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--socket") {
      args.socket = argv[i + 1];
    } else if (name == "--frames") {
      args.frames = argv[i + 1];
    } else if (name == "--cache") {
      args.cache = argv[i + 1];
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || args.socket.empty() || args.frames.empty() || args.cache.empty()) return std::nullopt;
  return args;
}

tarn_core::UniqueFd connect_desktop(const std::string& path) {
  tarn_core::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd.get() < 0 || path.size() >= sizeof address.sun_path) return {};
  std::memcpy(address.sun_path, path.data(), path.size());
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = read_arguments(argc, argv);
  if (!args) {
    std::fprintf(stderr, "usage: tarn-browser-host --socket <path> --frames <path> --cache <folder>\n");
    return 2;
  }
  // A peer that went away is an error of its write, not the end of the host.
  ::signal(SIGPIPE, SIG_IGN);

  auto desktop = connect_desktop(args->socket);
  if (desktop.get() < 0) {
    std::fprintf(stderr, "tarn-browser-host: could not connect to %s: %s\n", args->socket.c_str(),
                 std::strerror(errno));
    return 1;
  }
  auto frames = tarn_browser_host::FrameWriter::open(args->frames);
  if (!frames) {
    std::fprintf(stderr, "tarn-browser-host: %s\n", frames.error().c_str());
    return 1;
  }
  // Before Chromium starts, so that every process of it lies under the ceiling.
  tarn_browser_host::MemoryCeiling ceiling;
  auto chromium = tarn_browser_host::launch_chromium(args->cache);
  if (!chromium) {
    std::fprintf(stderr, "tarn-browser-host: %s\n", chromium.error().c_str());
    return 1;
  }
  tarn_browser_host::ProtocolLoop loop(std::move(desktop), std::move(*frames), std::move(*chromium), ceiling);
  return loop.run();
}
