#include "server/terminal_daemon.hpp"

#include <cstdio>

#include "core/file_text.hpp"
#include "core/release.hpp"
#include "core/text_rules.hpp"
#include "pty_daemon/server.hpp"
#include "server/kept_hooks.hpp"

namespace tarn_server::terminal_daemon {

namespace fs = std::filesystem;
namespace client = pty_daemon::client;

DaemonConfig server_daemon_config() {
  return DaemonConfig{std::string(tarn_core::release::kServerDaemonVersion), {}, std::chrono::seconds(60)};
}

std::expected<void, std::string> run_pty_daemon(const fs::path& folder, const DaemonConfig& config) {
  pty_daemon::server::DaemonOptions options;
  options.version = config.version;
  options.environment_editor = config.prepare;
  options.idle_time = config.idle_time;
  options.open_history = [](const fs::path&) { return open_kept_hooks(); };
  auto served = pty_daemon::server::run_daemon(folder, options);
  if (!served) return std::unexpected(served.error().message);
  return {};
}

int pty_daemon_mode(const fs::path& folder) {
  auto served = run_pty_daemon(folder, server_daemon_config());
  if (served) return 0;
  std::fprintf(stderr, "%s\n", served.error().c_str());
  return 1;
}

bool daemon_running(const fs::path& folder) { return pty_daemon::server::daemon_running(folder); }

bool version_file_current(const fs::path& folder) {
  const auto text = tarn_core::read_regular_file(folder / "version");
  if (!text || tarn_core::text::lossy_utf8(*text) != *text) return false;
  return tarn_core::text::trim_unicode(*text) == tarn_core::release::kServerDaemonVersion;
}

std::expected<DaemonConnection, std::string> open_daemon(const fs::path& folder) {
  auto connection = client::connect_and_start(folder);
  if (!connection) return std::unexpected(connection.error().message);
  return std::move(*connection);
}

std::expected<void, std::string> write_daemon_request(DaemonConnection& connection, const pty_daemon::Request& request) {
  if (auto sent = client::send_request(connection, request); !sent) return std::unexpected(sent.error().message);
  return {};
}

std::expected<pty_daemon::Message, std::string> request_reply(DaemonConnection& connection,
                                                             const pty_daemon::Request& request,
                                                             std::chrono::nanoseconds wait) {
  if (auto sent = write_daemon_request(connection, request); !sent) return std::unexpected(sent.error());
  auto received = client::read_reply(connection, wait);
  auto* message = std::get_if<pty_daemon::Message>(&received);
  if (message == nullptr) return std::unexpected(std::string("the terminal daemon did not answer"));
  if (auto* error = std::get_if<pty_daemon::message::Error>(message)) return std::unexpected(error->message);
  return std::move(*message);
}

}  // namespace tarn_server::terminal_daemon
