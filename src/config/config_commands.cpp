/*
 * Binds the settings operations to named IPC commands and keeps no state of its own: locking,
 * validation and file writes belong to the ConfigStore handed in as ipc::State. A save goes
 * through the store and comes back as a reloaded snapshot, which then decides whether the
 * performance switch is applied. Opening the file first makes sure it exists, and the shell list
 * is read afresh on every call.
 */
#include "config/config_commands.hpp"

#include <sys/wait.h>

#include <fstream>
#include <set>

#include "config/config_validation.hpp"
#include "core/process.hpp"
#include "core/text_rules.hpp"

namespace tarn::config {
namespace fs = std::filesystem;

namespace {

// The desktop's openers, tried in order until one succeeds. Only each opener's
// own end is awaited: the editor it starts may stay open as long as the user likes.
std::expected<void, std::string> open_with_default_application(const fs::path& path) {
  const std::vector<std::vector<std::string>> launchers = {
      {"xdg-open", path.string()},
      {"gio", "open", path.string()},
      {"gnome-open", path.string()},
      {"kde-open", "--", path.string()},
  };
  for (const auto& argv : launchers) {
    // The first element names the program and the rest are its arguments, so {"gio", "open", path}
    // runs gio with open and the path.
    tarn_core::process::Command command{.program = argv[0], .args = {argv.begin() + 1, argv.end()}};
    auto status = tarn_core::process::run_detached_streams(command);
    // WIFEXITED comes first because WEXITSTATUS means nothing for a process ended by a signal. A
    // launcher that could not be started falls through to the next one.
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
  }
  return std::unexpected(std::string("no launcher worked, at least one error"));
}

}  // namespace

error::IpcError to_ipc_error(ConfigError failure) {
  // Access failures, like anything not matched below, stay Storage.
  error::IpcErrorKind kind = error::IpcErrorKind::Storage;
  if (failure.kind == ConfigError::Kind::BrokenFile) kind = error::IpcErrorKind::BrokenConfigFile;
  if (failure.kind == ConfigError::Kind::Invalid) kind = error::IpcErrorKind::InvalidConfig;
  return error::IpcError{kind, failure.message()};
}

ConfigSnapshot get_config(ipc::State<ConfigStore> store) { return store->current_snapshot(); }

std::expected<ConfigSnapshot, ConfigError> update_config(AppConfig config, ipc::State<ConfigStore> store) {
  auto snapshot = store->update_settings(config);
  // Decided on the snapshot read back from disk after the save, not on the record the caller sent.
  if (snapshot && !snapshot->config.performance.enabled) store->apply_performance_switch();
  return snapshot;
}

std::expected<void, ConfigError> open_config_file(ipc::State<ConfigStore> store) {
  if (auto ensured = store->ensure_config_file(); !ensured) return ensured;
  if (auto opened = open_with_default_application(store->path()); !opened) {
    ConfigError failure;
    failure.kind = ConfigError::Kind::Access;
    failure.path = store->path();
    // A launcher failure has no error code, so its text goes in error_text, which message()
    // prefers over the code.
    failure.error_text = opened.error();
    return std::unexpected(std::move(failure));
  }
  return {};
}

std::vector<std::string> list_shells_from(const fs::path& shells_file) {
  std::ifstream in(shells_file);
  std::vector<std::string> shells;
  if (!in) return shells;
  std::set<fs::path> seen;
  std::string line;
  while (std::getline(in, line)) {
    const std::string text(tarn_core::text::trim_unicode(line));
    // Drops blank lines, # comments and relative names in one test; an indented path still counts
    // because the line was trimmed.
    if (!text.starts_with("/")) continue;
    std::error_code error;
    fs::path canonical = fs::canonical(text, error);
    // canonical() fails for a path that does not exist, which drops uninstalled shells. Where /bin
    // links to /usr/bin, /bin/bash and /usr/bin/bash resolve to one path, and the spelling listed
    // first is kept.
    if (error || !seen.insert(canonical).second) continue;
    shells.push_back(text);
  }
  return shells;
}

std::vector<std::string> list_shells() { return list_shells_from("/etc/shells"); }

namespace {
// The command layer runs blocking bodies only when they answer std::expected.
std::expected<std::vector<std::string>, error::IpcError> list_shells_job() { return list_shells(); }
}  // namespace

// This command only copies the snapshot under a mutex; the ones below do file work or wait for a
// launcher, so they use Blocking.
constinit const ipc::CommandEntry kGetConfigCommand =
    ipc::command<&get_config>({.name = "get_config", .run = ipc::RunMode::Task});
constinit const ipc::CommandEntry kUpdateConfigCommand =
    ipc::command<&update_config>({.name = "update_config", .args = {"config"}, .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kOpenConfigFileCommand = ipc::command<&open_config_file>(
    {.name = "open_config_file",
     .run = ipc::RunMode::Blocking,
     .doc = "Opens the config file in the user's default editor, creating it first if needed."});
// Shells the settings can offer for new terminals.
constinit const ipc::CommandEntry kListShellsCommand = ipc::command<&list_shells_job>(
    {.name = "list_shells", .run = ipc::RunMode::Blocking});

}  // namespace tarn::config
