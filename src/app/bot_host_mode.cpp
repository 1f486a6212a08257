#include "app/bot_host_mode.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/app_log.hpp"
#include "bots/headless/bot_host.hpp"
#include "bots/headless/host_error.hpp"
#include "bots/headless/host_serve.hpp"
#include "bots/headless/host_webhook.hpp"
#include "core/sigpipe_guard.hpp"
#include "core/thread_name.hpp"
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

// How long a stop signal waits for the running job's outcome: the service
// ends within 5 s of it.
constexpr std::chrono::seconds kEndLimit{4};

// The signals that stop the service (a service manager's SIGTERM, Ctrl-C, a
// closed terminal) reach only the thread that waits for them, as every other
// thread blocks them. It ends the running turn as interrupted, waits for its
// outcome, then ends the process by that signal. The engine runs in a group
// of its own: a signal sent to this process alone would leave it running.
void end_on_signal(headless::BotHost& host) {
  sigset_t ends;
  sigemptyset(&ends);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ends, signal);
  pthread_sigmask(SIG_BLOCK, &ends, nullptr);
  try {
    std::thread([&host, ends] {
      tarn_core::name_this_thread("tarn-host-stop");
      int signal = 0;
      while (sigwait(&ends, &signal) != 0) {
      }
      headless::end_host_serve(host, kEndLimit);
      pthread_sigmask(SIG_UNBLOCK, &ends, nullptr);
      ::raise(signal);
    }).detach();
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_UNBLOCK, &ends, nullptr);
  }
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
    end_on_signal(**host);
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
