/*
 * Keeps the settings in memory as the last load of config.json and writes changes back to that
 * file. Saves run under update_mutex_: check the record, read the file again, merge into it,
 * write, then reload, so memory follows what is on disk. mutex_ guards only the loaded state and
 * is taken inside update_mutex_, not the other way round. The watcher thread waits for file
 * notifications or a timer, takes the same update_mutex_, and reloads and announces a change only
 * when the file's stamp differs from the loaded one.
 */
#include "config/config_store.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/events.hpp"
#include "config/config_validation.hpp"
#include "core/log.hpp"
#include "core/private_file.hpp"
#include "core/text_rules.hpp"
#include "core/thread_name.hpp"

namespace tarn::config {
namespace fs = std::filesystem;
namespace json = tarn_core::json;

namespace {

constexpr std::string_view kLogTarget = "tarn::config";

// A missing file is kept apart from a failed read, because callers treat it as empty settings and
// not as an error.
struct ReadOutcome {
  bool missing = false;
  std::error_code error;
  std::string bytes;
};

// On a read error the bytes gathered so far stay in the outcome, so callers must test error before
// using them.
ReadOutcome read_whole_file(const fs::path& path) {
  ReadOutcome outcome;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      outcome.missing = true;
    } else {
      outcome.error = std::error_code(errno, std::generic_category());
    }
    return outcome;
  }
  char buffer[16384];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      // A signal interrupted the read before any data arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      outcome.error = std::error_code(errno, std::generic_category());
      break;
    }
    if (got == 0) break;
    outcome.bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return outcome;
}

ConfigError access_error(const fs::path& path, std::error_code error) {
  ConfigError failure;
  failure.kind = ConfigError::Kind::Access;
  failure.path = path;
  failure.error = error;
  return failure;
}

ConfigError broken_file(std::string detail) {
  ConfigError failure;
  failure.kind = ConfigError::Kind::BrokenFile;
  failure.detail = std::move(detail);
  return failure;
}

// Copies the loaded state, so the caller must hold mutex_; the result can then be used without it.
ConfigSnapshot snapshot_of(const LoadedSettings& loaded) {
  return ConfigSnapshot{loaded.config, loaded.defaults, loaded.issues, loaded.path, loaded.file_exists,
                        loaded.file_broken};
}

bool status_readable(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

std::string ConfigError::message() const {
  switch (kind) {
    case Kind::BrokenFile:
      return "the config file is not valid JSON; fix it by hand before changing settings here: " + detail;
    case Kind::Invalid: {
      std::string text;
      for (const ConfigIssue& issue : issues) {
        if (!text.empty()) text += "; ";
        text += issue.key + ": " + issue.message;
      }
      return text;
    }
    case Kind::Access:
      break;
  }
  // error_text wins when set, since failures such as a launcher's have no std::error_code to
  // describe them.
  return "could not access the config file " + tarn_core::text::lossy_utf8(path.string()) + ": " +
         (error_text.empty() ? error.message() : error_text);
}

// Modification time and size stand for the file's content when looking for changes; nullopt means
// stat failed, for example because there is no file. stat follows links, so a linked config file
// is stamped by its target.
std::optional<FileStamp> file_stamp(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileStamp{static_cast<std::int64_t>(status.st_mtim.tv_sec), static_cast<std::uint32_t>(status.st_mtim.tv_nsec),
                   static_cast<std::uint64_t>(status.st_size)};
}

// Does not fail: problems end up in issues and file_broken, and the settings not read keep the
// values LoadedSettings starts with.
LoadedSettings load_settings(const fs::path& path, const fs::path& home) {
  LoadedSettings loaded;
  // The stamp is taken before the read. If the file changes in between, the older stamp no longer
  // matches and the next reload_if_changed loads it again; taken afterwards, it could hide that
  // change.
  loaded.stamp = file_stamp(path);
  loaded.path = tarn_core::text::lossy_utf8(path.string());
  ReadOutcome read = read_whole_file(path);
  if (read.missing) return loaded;
  // Anything but ENOENT counts as existing, so a file that may not be read is reported as broken
  // rather than absent.
  loaded.file_exists = true;
  if (read.error) {
    loaded.issues.push_back({"", "could not read the file: " + read.error.message()});
    loaded.file_broken = true;
    return loaded;
  }
  // An empty or blank file is accepted as one without settings, not reported as invalid JSON.
  if (tarn_core::text::trim_unicode(read.bytes).empty()) return loaded;
  auto document = json::parse(read.bytes);
  if (!document) {
    loaded.issues.push_back({"", "not valid JSON: " + document.error().message});
    loaded.file_broken = true;
    return loaded;
  }
  MergedSettings merged = merge_file_over_defaults(*document, home);
  loaded.config = std::move(merged.config);
  loaded.issues = std::move(merged.issues);
  // Valid JSON such as [] or 3 parses but cannot hold settings, so it still counts as broken.
  loaded.file_broken = !document->is_object();
  return loaded;
}

// An empty document is written as {} plus a newline, which loads as a valid object with no
// settings.
std::expected<void, ConfigError> write_document(const fs::path& path, const json::Object& document) {
  std::string text = document.empty() ? std::string("{}") : json::write_pretty(json::Value(document));
  text += '\n';
  auto written = tarn_core::private_file::write_private_file(path, text);
  if (!written) return std::unexpected(access_error(path, written.error().code));
  return {};
}

// The initializer reads path_ and home_, since the parameters have been moved from. Members are
// initialized in declaration order, so loaded_ must stay declared after both.
ConfigStore::ConfigStore(fs::path path, fs::path home)
    : path_(std::move(path)), home_(std::move(home)), loaded_(load_settings(path_, home_)) {
  // Saves cut short by a kill leave their temporary files; nothing else removes them.
  tarn_core::private_file::remove_stale_temp_files(path_);
}

AppConfig ConfigStore::snapshot_config() const {
  std::lock_guard lock(mutex_);
  return loaded_.config;
}

ConfigSnapshot ConfigStore::current_snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_of(loaded_);
}

std::optional<fs::path> ConfigStore::worktrees_folder() const {
  // Works on a copy, so the lock is released before the path is expanded.
  const AppConfig config = snapshot_config();
  if (!config.worktrees.directory) return std::nullopt;
  return expand_home(*config.worktrees.directory, home_);
}

bool ConfigStore::performance_enabled() const {
  std::lock_guard lock(mutex_);
  return loaded_.config.performance.enabled;
}

AgentBrowserAccess ConfigStore::browser_agent_access() const {
  std::lock_guard lock(mutex_);
  return loaded_.config.browser.agent_access;
}

std::vector<std::string> ConfigStore::browser_allowed_sites() const {
  std::lock_guard lock(mutex_);
  return loaded_.config.browser.allowed_sites;
}

ConfigSnapshot ConfigStore::reload_config() {
  std::lock_guard lock(mutex_);
  loaded_ = load_settings(path_, home_);
  return snapshot_of(loaded_);
}

// Returns nullopt when nothing changed. Two absent stamps compare equal, so a file that stays
// missing is no change, while one that appears or disappears is.
std::optional<ConfigSnapshot> ConfigStore::reload_if_changed() {
  std::lock_guard lock(mutex_);
  if (file_stamp(path_) == loaded_.stamp) return std::nullopt;
  loaded_ = load_settings(path_, home_);
  return snapshot_of(loaded_);
}

// Creates the file only when stat finds none, and holds update_mutex_ so that a save cannot create
// it between the check and the write.
std::expected<void, ConfigError> ConfigStore::ensure_config_file() {
  std::lock_guard update(update_mutex_);
  if (status_readable(path_)) return {};
  if (auto written = write_document(path_, json::Object()); !written) return written;
  // Refreshes the stamp as well, so the watcher does not report this write as an outside edit.
  reload_config();
  return {};
}

std::expected<ConfigSnapshot, ConfigError> ConfigStore::update_settings(const AppConfig& changed) {
  // One update at a time: each reads the file, merges and renames over it, so
  // two running together would otherwise lose one of the changes.
  std::lock_guard update(update_mutex_);
  return update_locked(changed);
}

// The callback runs with update_mutex_ held, so it must not call update_settings, modify_settings
// or ensure_config_file on this store, which would lock the mutex a second time.
std::expected<ConfigSnapshot, ConfigError> ConfigStore::modify_settings(
    const std::function<void(AppConfig&)>& change) {
  std::lock_guard update(update_mutex_);
  // Starts from the file as it is now, so an outside edit the watcher has not picked up yet is not
  // overwritten with older values.
  AppConfig current = reload_config().config;
  change(current);
  return update_locked(current);
}

// The caller must hold update_mutex_ but not mutex_, which reload_config takes. The record is
// checked before the file is touched, so an invalid one changes nothing and reports its issues
// together.
std::expected<ConfigSnapshot, ConfigError> ConfigStore::update_locked(const AppConfig& changed) {
  CheckedRecord checked = check_changed_record(changed, home_);
  if (!checked.issues.empty()) {
    ConfigError failure;
    failure.kind = ConfigError::Kind::Invalid;
    failure.issues = std::move(checked.issues);
    return std::unexpected(std::move(failure));
  }
  const json::Value defaults = to_full_value(AppConfig{});

  // The document starts from the file's own content, so keys that no check row covers survive the
  // save.
  json::Object document;
  ReadOutcome read = read_whole_file(path_);
  if (!read.missing) {
    if (read.error) return std::unexpected(access_error(path_, read.error));
    if (!tarn_core::text::trim_unicode(read.bytes).empty()) {
      auto parsed = json::parse(read.bytes);
      // Refusing here keeps a file with a typo intact for the user to repair; going on would
      // replace it with a document built from nothing.
      if (!parsed) return std::unexpected(broken_file(parsed.error().message));
      if (!parsed->is_object()) return std::unexpected(broken_file("the top level must be an object"));
      document = std::move(*parsed->as_object());
    }
  }

  for (const CheckRow& row : check_rows()) {
    if (row.kind == CheckKind::LaunchArguments) continue;
    const json::Value* wanted = value_at(checked.tree, row.key);
    const json::Value* fallback = value_at(defaults, row.key);
    // Only values that differ from the default are stored; setting one back to its default removes
    // its key. A key without a default is stored whenever the record has a value for it.
    if (wanted != nullptr && (fallback == nullptr || !(*wanted == *fallback))) {
      set_or_remove_at(document, row.key, *wanted);
    } else {
      set_or_remove_at(document, row.key, std::nullopt);
    }
  }

  // Launch arguments are merged entry by entry so that names outside the four known kinds are
  // kept. With claude and other in the file and only codex in the record, claude is dropped, other
  // stays and codex is added.
  json::Object arguments;
  if (const json::Value* agents = document.find("agents"); agents != nullptr && agents->is_object()) {
    if (const json::Value* current = agents->as_object()->find("launchArguments"); current && current->is_object()) {
      arguments = *current->as_object();
    }
  }
  // Erased first because an entry the record no longer has would otherwise stay in the file.
  for (std::string_view kind : {"claude", "codex", "opencode", "omp"}) arguments.erase(kind);
  if (const json::Value* entries = value_at(checked.tree, "agents.launchArguments"); entries && entries->is_object()) {
    for (const auto& [name, value] : *entries->as_object()) arguments.set(name, value);
  }
  if (arguments.empty()) {
    set_or_remove_at(document, "agents.launchArguments", std::nullopt);
  } else {
    set_or_remove_at(document, "agents.launchArguments", json::Value(std::move(arguments)));
  }

  // With no file and nothing but defaults, no file is created. An existing file is written even
  // when the document is empty, or its old values would remain.
  if (!document.empty() || status_readable(path_)) {
    if (auto written = write_document(path_, document); !written) return std::unexpected(written.error());
  }
  // Answers what the file now holds, and updates the stamp before update_mutex_ is released.
  return reload_config();
}

void ConfigStore::install_performance_switch(std::function<void()> stop_capture) {
  std::lock_guard lock(switch_mutex_);
  // The first callback installed stays; later ones are ignored.
  if (!performance_switch_) performance_switch_ = std::move(stop_capture);
}

void ConfigStore::apply_performance_switch() {
  std::function<void()> stop;
  {
    std::lock_guard lock(switch_mutex_);
    // Copied out so the callback runs without switch_mutex_ held and may take its time or use the
    // switch itself.
    stop = performance_switch_;
  }
  if (stop && !performance_enabled()) stop();
}

// ---- watcher ----

ConfigWatcher::ConfigWatcher(std::shared_ptr<ConfigStore> store, AppHandle app)
    : store_(std::move(store)), app_(app) {
  inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  stop_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Everything run() uses must be set up before the thread starts, so the thread comes last.
  watch_folder();
  thread_ = std::thread([this] { run(); });
}

ConfigWatcher::~ConfigWatcher() {
  if (stop_fd_ >= 0) {
    // An eventfd takes an 8-byte integer; the write makes it readable and wakes the thread from
    // poll.
    std::uint64_t one = 1;
    (void)::write(stop_fd_, &one, sizeof one);
  }
  // The join comes before the closes, because the thread polls and reads these descriptors until
  // it returns.
  if (thread_.joinable()) thread_.join();
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

// Can be called repeatedly: it does nothing while a watch holds, and tries again after one was
// lost or the folder was missing.
bool ConfigWatcher::watch_folder() {
  if (inotify_fd_ < 0 || watch_ >= 0) return watch_ >= 0;
  // The folder is watched rather than the file, because a save that renames a new file into place
  // would leave a file watch on the old one. A bare file name has an empty parent, hence ".".
  const fs::path folder = store_->path().parent_path();
  watch_ = ::inotify_add_watch(inotify_fd_, folder.empty() ? "." : folder.c_str(),
                               IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF);
  return watch_ >= 0;
}

void ConfigWatcher::run() {
  tarn_core::name_this_thread("config-watcher");
  using Clock = std::chrono::steady_clock;
  const std::string file_name = store_->path().filename().string();
  auto next_look = Clock::now() + std::chrono::seconds(1);

  // Drains pending notifications; true when one concerns the settings file.
  auto drain = [&]() {
    bool relevant = false;
    alignas(inotify_event) char buffer[8192];
    while (true) {
      ssize_t got = ::read(inotify_fd_, buffer, sizeof buffer);
      if (got <= 0) break;
      for (char* at = buffer; at < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        // The watch no longer covers the folder at this path. Clearing it makes the loop look once
        // a second until watch_folder succeeds again.
        if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
          watch_ = -1;
          relevant = true;
        } else if (event->len > 0 && file_name == event->name) {
          relevant = true;
        }
        // Events vary in length: the fixed header is followed by len bytes of name.
        at += sizeof(inotify_event) + event->len;
      }
    }
    return relevant;
  };

  // While the folder watch holds, its notifications say when to look; the
  // once-a-second look is only for when there is none (no folder yet, no
  // inotify) or the file is a link whose target may change elsewhere.
  const auto notified = [&] {
    std::error_code error;
    return watch_ >= 0 && !fs::is_symlink(store_->path(), error);
  };
  while (true) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_look - Clock::now());
    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
    // -1 sleeps until a notification or the stop signal. Otherwise it is the time left until the
    // next look: 400 ms ahead gives 400, and 20 ms overdue gives 0.
    const int timeout = notified() ? -1 : static_cast<int>(std::max<std::int64_t>(0, wait.count()));
    int ready = ::poll(fds, inotify_fd_ >= 0 ? 2 : 1, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) break;

    bool look = Clock::now() >= next_look;
    if (inotify_fd_ >= 0 && (fds[1].revents & POLLIN) && drain()) {
      // An editor's save is several events; wait until they settle so one
      // save is reported once, with its final content.
      const auto settle_limit = Clock::now() + std::chrono::milliseconds(500);
      while (Clock::now() < settle_limit) {
        pollfd quiet[2] = {{stop_fd_, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
        // 100 ms without an event ends the wait; steady events end it at about 500 ms through the
        // limit above.
        if (::poll(quiet, 2, 100) <= 0) break;
        if (quiet[0].revents & POLLIN) return;
        drain();
      }
      look = true;
    }
    if (!look) continue;
    next_look = Clock::now() + std::chrono::seconds(1);
    // Renewed before the reload, so a change made just after the file is read still raises a
    // notification.
    watch_folder();

    std::optional<ConfigSnapshot> changed;
    {
      // Waits for an update in progress, so the store's own write is never
      // mistaken for an outside edit.
      std::lock_guard update(store_->update_mutex_);
      changed = store_->reload_if_changed();
    }
    // The store's own saves end here: they also raise events, but their reload already recorded
    // the new stamp.
    if (!changed) continue;
    // An outside edit can turn capture off too, so the switch is applied here just as
    // update_config does after a save.
    if (!changed->config.performance.enabled) store_->apply_performance_switch();
    auto emitted = events::emit_json(app_, ConfigChanged::kEventName, json::to_json(ConfigChanged{std::move(*changed)}));
    if (!emitted) tarn_core::log::debug(kLogTarget, "config-changed not delivered: {}", emitted.error());
  }
}

// Starting the thread can throw std::system_error. The caller then gets null, and the store works
// without picking up outside edits by itself.
std::unique_ptr<ConfigWatcher> spawn_config_watcher(std::shared_ptr<ConfigStore> store, AppHandle app) {
  try {
    return std::make_unique<ConfigWatcher>(std::move(store), app);
  } catch (const std::system_error& error) {
    tarn_core::log::warn(kLogTarget, "could not start the config watcher: {}", error.what());
    return nullptr;
  }
}

fs::path config_file_path(const fs::path& home_folder) { return home_folder / "config.json"; }

}  // namespace tarn::config
