/*
 * Finds Chromium, prepares its folders under the cache and starts it with two pipes as its
 * descriptors 3 and 4. launch_chromium first holds the refusing port, because the command line
 * must name it, then makes the pipes and spawns. A failure at any step returns a text, and the
 * descriptors opened so far are closed by their owners. The caller gets the process, our two pipe
 * ends and the held port.
 */
#include "chromium_launch.hpp"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>

namespace tarn_browser_host {

namespace fs = std::filesystem;

namespace {

constexpr const char* kChromium = "/usr/lib/chromium/chromium";

// Only the last --disable-features switch counts, so every feature that
// phones home is in this one list.
constexpr const char* kQuietFeatures =
    "--disable-features=NetworkTimeServiceQuerying,Translate,OptimizationHints,OptimizationHintsFetching,"
    "OptimizationGuideModelDownloading,MediaRouter,DialMediaRouteProvider,AutofillServerCommunication,"
    "CertificateTransparencyComponentUpdater,InterestFeedContentSuggestions,SafeBrowsingEnhancedProtection,"
    "PrivacySandboxSettings4,AcceptCHFrame,SpareRendererForSitePerProcess";

/// A loopback port bound but never listening: connections to it are refused,
/// and nobody else can take it while it is held.
std::expected<std::pair<tarn_core::UniqueFd, int>, std::string> refusing_port() {
  tarn_core::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(std::string(std::strerror(errno)));
  // The port is left at zero, which asks the kernel for any free one; getsockname then tells which
  // it chose.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  // The descriptor goes along with the number, since closing it would free the port for others.
  return std::pair{std::move(fd), static_cast<int>(ntohs(address.sin_port))};
}

}  // namespace

std::optional<fs::path> find_chromium() {
  if (::access(kChromium, X_OK) == 0) return fs::path(kChromium);
  return tarn_core::process::find_on_path("chromium");
}

std::vector<std::string> chromium_arguments(const fs::path& cache, int updater_port, bool as_root) {
  std::vector<std::string> args = {
      "--remote-debugging-pipe",
      "--headless=new",
      "--disable-gpu",
      "--user-data-dir=" + (cache / "profile").string(),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-default-apps",
      "--disable-extensions",
      "--disable-domain-reliability",
      "--disable-client-side-phishing-detection",
      "--disable-breakpad",
      "--metrics-recording-only",
      "--no-pings",
      "--password-store=basic",
      "--use-mock-keychain",
      kQuietFeatures,
      fmt::format("--component-updater=url-source=http://127.0.0.1:{}/cu", updater_port),
  };
  if (as_root) args.push_back("--no-sandbox");
  // The first page is blank, so starting up loads no site.
  args.push_back("about:blank");
  return args;
}

std::expected<RunningChromium, std::string> launch_chromium(const fs::path& cache) {
  const auto program = find_chromium();
  if (!program) return std::unexpected(std::string("Chromium is not installed (no ") + kChromium + ")");
  // Chromium writes crash reports under XDG_CONFIG_HOME whatever its flags
  // say, so every folder it may use lies under the cache.
  const fs::path home = cache / "home";
  // Parents come before children because mkdir makes one level only; the folder above `cache` must
  // exist already. Folders left from an earlier start are accepted and keep their mode.
  for (const fs::path& folder :
       {cache, home, home / ".config", home / ".cache", home / ".local", home / ".local/share"}) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(fmt::format("could not make {}: {}", folder.string(), std::strerror(errno)));
    }
  }
  auto port = refusing_port();
  if (!port) return std::unexpected("could not hold a loopback port: " + port.error());

  int commands[2], replies[2];
  // Close-on-exec keeps these ends out of other programs started from here; the child gets its two
  // through extra_fds.
  if (::pipe2(commands, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  // Owned at once, so that a failure of the second pipe2 closes the first pair.
  tarn_core::UniqueFd commands_read(commands[0]), commands_write(commands[1]);
  if (::pipe2(replies, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  tarn_core::UniqueFd replies_read(replies[0]), replies_write(replies[1]);

  tarn_core::process::Command command;
  command.program = program->string();
  // The effective user decides about the sandbox switch.
  command.args = chromium_arguments(cache, port->second, ::geteuid() == 0);
  command.env.set = {{"HOME", home.string()},
                     {"XDG_CONFIG_HOME", (home / ".config").string()},
                     {"XDG_CACHE_HOME", (home / ".cache").string()},
                     {"XDG_DATA_HOME", (home / ".local/share").string()}};
  tarn_core::process::SpawnOptions options;
  // With --remote-debugging-pipe Chromium reads commands from descriptor 3 and writes its messages
  // to 4.
  options.extra_fds = {{commands_read.get(), 3}, {replies_write.get(), 4}};
  auto child = tarn_core::process::spawn(command, options);
  if (!child) return std::unexpected("Chromium could not be started: " + child.error().message);
  // The child's two ends are not returned and close here. If this process kept replies_write open,
  // reading from_browser would never see the end of the stream after Chromium exits.
  return RunningChromium{std::move(*child), std::move(commands_write), std::move(replies_read), std::move(port->first)};
}

}  // namespace tarn_browser_host
