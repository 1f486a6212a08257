#pragma once
// The one settings store of a run: owns config.json and the effective
// record, hands out copies and snapshots, writes changes back keeping every
// key it does not own, and follows outside edits on its watcher thread.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/app_handle.hpp"
#include "config/app_config.hpp"

namespace tarn::config {

/// What the interface sees: the effective settings plus everything it should warn about.
struct ConfigSnapshot {
  AppConfig config;
  AppConfig defaults;
  std::vector<ConfigIssue> issues;
  std::string path;
  bool file_exists = false;
  bool file_broken = false;
};

/// The payload of "config-changed": the file changed outside the app.
struct ConfigChanged {
  static constexpr std::string_view kEventName = "config-changed";
  ConfigSnapshot snapshot;
};

/// The file's modification time and size, taken before each read.
struct FileStamp {
  std::int64_t secs = 0;
  std::uint32_t nanos = 0;
  std::uint64_t size = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

/// A failed store operation.
struct ConfigError {
  enum class Kind { BrokenFile, Invalid, Access };
  Kind kind = Kind::Access;
  std::string detail;               // BrokenFile: the reader's description
  std::vector<ConfigIssue> issues;  // Invalid
  std::filesystem::path path;       // Access
  std::error_code error;            // Access
  std::string error_text;           // Access: overrides `error`'s text when set

  /// The English message of the error.
  std::string message() const;
};

/// What one load of the file produced.
struct LoadedSettings {
  AppConfig config;
  AppConfig defaults;
  std::vector<ConfigIssue> issues;
  std::string path;
  bool file_exists = false;
  bool file_broken = false;
  std::optional<FileStamp> stamp;
};

/// The stamp of `path` (following links), or none when its status cannot be read.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

/// Loads the file into a record and its issues; never fails.
LoadedSettings load_settings(const std::filesystem::path& path, const std::filesystem::path& home);

/// Writes `document` in the pretty form with a final line feed through the
/// private-file writer; fails with Access naming the settings file.
std::expected<void, ConfigError> write_document(const std::filesystem::path& path,
                                                const tarn_core::json::Object& document);

class ConfigStore {
 public:
  /// Loads `path` once; every problem of the file becomes an issue. Removes
  /// the temporary files of saves that a kill cut short.
  ConfigStore(std::filesystem::path path, std::filesystem::path home);

  /// A copy of the current record.
  AppConfig snapshot_config() const;
  /// Copies of the current record, defaults, issues and file state, taken together.
  ConfigSnapshot current_snapshot() const;
  /// `worktrees.directory` with a leading "~" expanded; none when unset.
  std::optional<std::filesystem::path> worktrees_folder() const;
  /// `performance.enabled` of the current record.
  bool performance_enabled() const;
  /// `browser.agentAccess` and `browser.allowedSites` of the current record;
  /// the browser asks at each use, so an edit of the file applies to the next.
  AgentBrowserAccess browser_agent_access() const;
  std::vector<std::string> browser_allowed_sites() const;

  /// Loads the file again, replacing the whole state, and returns the snapshot.
  ConfigSnapshot reload_config();
  /// Reloads only when the file's stamp differs from the kept one.
  std::optional<ConfigSnapshot> reload_if_changed();

  /// Writes the empty document when the file's status cannot be read.
  std::expected<void, ConfigError> ensure_config_file();
  /// Checks `changed`, writes what differs from the defaults into the file
  /// (keeping every other key and its order) and returns the reloaded
  /// snapshot. Updates run one at a time.
  std::expected<ConfigSnapshot, ConfigError> update_settings(const AppConfig& changed);

  /// Applies `change` to the settings as the file holds them now and saves
  /// the result like `update_settings`, all under the update lock, so
  /// concurrent changes of different members never undo each other.
  std::expected<ConfigSnapshot, ConfigError> modify_settings(const std::function<void(AppConfig&)>& change);

  /// Installs, once, what stops a running performance capture; later calls are dropped.
  void install_performance_switch(std::function<void()> stop_capture);
  /// Runs the installed switch when the current record has performance capture off.
  void apply_performance_switch();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path home_;
  // Serialises whole updates (read, merge, write, reload); taken before `mutex_`.
  std::mutex update_mutex_;
  std::expected<ConfigSnapshot, ConfigError> update_locked(const AppConfig& changed);
  mutable std::mutex mutex_;
  LoadedSettings loaded_;
  std::mutex switch_mutex_;
  std::function<void()> performance_switch_;

  friend class ConfigWatcher;
};

/// The "config-watcher" thread: notices changes of the file (inotify on its
/// folder, and a look at its stamp once a second) and emits "config-changed".
class ConfigWatcher {
 public:
  ConfigWatcher(std::shared_ptr<ConfigStore> store, AppHandle app);
  /// Stops the thread and waits for it.
  ~ConfigWatcher();
  ConfigWatcher(const ConfigWatcher&) = delete;
  ConfigWatcher& operator=(const ConfigWatcher&) = delete;

 private:
  void run();
  bool watch_folder();

  std::shared_ptr<ConfigStore> store_;
  AppHandle app_;
  int inotify_fd_ = -1;
  int watch_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
};

/// Starts the watcher thread; none when it cannot be started (settings then
/// change only through updates).
std::unique_ptr<ConfigWatcher> spawn_config_watcher(std::shared_ptr<ConfigStore> store, AppHandle app);

/// `config.json` in the home folder.
std::filesystem::path config_file_path(const std::filesystem::path& home_folder);

}  // namespace tarn::config

template <>
struct tarn_core::json::Mapping<tarn::config::ConfigSnapshot> {
  static constexpr std::string_view name = "ConfigSnapshot";
  static constexpr std::string_view doc =
      "What the interface sees: the effective settings plus everything it should warn about.";
  static constexpr auto fields = std::tuple{
      field("config", &tarn::config::ConfigSnapshot::config),
      field("defaults", &tarn::config::ConfigSnapshot::defaults)
          .doc("What each setting is when the file does not set it. The interface reads defaults from here."),
      field("issues", &tarn::config::ConfigSnapshot::issues),
      field("path", &tarn::config::ConfigSnapshot::path),
      field("fileExists", &tarn::config::ConfigSnapshot::file_exists),
      field("fileBroken", &tarn::config::ConfigSnapshot::file_broken)
          .doc("The file exists but is not valid JSON, so settings cannot be saved over it."),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::config::ConfigChanged> {
  static constexpr std::string_view name = "ConfigChanged";
  static constexpr std::string_view doc =
      "The config file changed outside the app (an editor, a dotfiles sync, a script).";
  static constexpr auto fields = std::tuple{
      field("snapshot", &tarn::config::ConfigChanged::snapshot),
  };
};
