#include "app/bot_host_mode.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/app_log.hpp"
#include "bots/headless/bot_host.hpp"
#include "bots/headless/host_error.hpp"
#include "bots/headless/host_serve.hpp"
#include "bots/headless/host_webhook.hpp"
#include "core/sigpipe_guard.hpp"
#include "core/write_all.hpp"

namespace tarn {
namespace headless = bots::trigger_headless;

namespace {

bool shaped(const Args& args, std::initializer_list<std::pair<std::size_t, std::string_view>> words) {
  for (const auto& [at, word] : words) {
    if (args[at] != word) return false;
  }
  return true;
}

int failed(const headless::HostError& error) {
  tarn_core::SigpipeGuard quiet;  // a reader that has gone must not turn exit 1 into a signal
  std::fprintf(stderr, "Tarn bot host: %s\n", headless::bot_host_error_text(error).c_str());
  return 1;
}

}  // namespace

int bot_host_mode(const Args& args, const StandardStreams& streams) {
  if (args.size() == 3 && args[2] == "--help") {
    std::fputs(kBotHostUsage.data(), stdout);
    return 0;
  }
  const bool serve = args.size() == 7 && shaped(args, {{2, "serve"}, {3, "--profile"}, {5, "--claude"}});
  const bool webhook =
      args.size() == 11 &&
      shaped(args, {{2, "webhook"}, {3, "--profile"}, {5, "--claude"}, {7, "--bot"}, {9, "--config"}});
  if (!serve && !webhook) {
    std::fputs(kBotHostUsage.data(), stderr);
    return 2;
  }
  auto host = headless::check_bot_host_paths(args[4], args[6]);
  if (!host) return failed(host.error());
  if (serve) {
    // What the service meets while it runs (a failed accept, a failed pass) has no one to tell but its log.
    if (auto log = open_app_log((*host)->profile); !log) {
      std::fprintf(stderr, "Tarn bot host: could not start the log: %s\n", log.error().message().c_str());
    }
    return failed(headless::bot_host_serve(**host));
  }
  const auto show = [&streams](std::string_view lines) -> std::optional<std::string> {
    // The stand-in for a closed output would swallow the secret unseen.
    if (streams.output_closed) return std::string("standard output is closed");
    // Past stdio, whose buffer would be written again at exit; a reader that
    // has gone fails the write with EPIPE instead of ending the process.
    tarn_core::SigpipeGuard quiet;
    if (tarn_core::write_all(STDOUT_FILENO, lines)) return std::nullopt;
    return std::error_code(errno, std::generic_category()).message();
  };
  if (auto made = headless::bot_host_webhook(**host, args[8], args[10], show); !made) return failed(made.error());
  return 0;
}

}  // namespace tarn
