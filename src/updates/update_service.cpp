/*
 * Keeps the update status behind one mutex and moves it from phase to phase. A check passes
 * through begin_check, the network request and finish_check; an install takes the pending release
 * and reports through set_phase. The lock is not held during the request, so a check and an
 * install can overlap, and the phase found under the lock decides which of them may go on. A
 * change copies the status under the lock and publishes that copy afterwards.
 */
#include "updates/update_service.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "base/events.hpp"
#include "base/package_details.hpp"
#include "browser/engine_manifest.hpp"
#include "config/config_store.hpp"
#include "core/json.hpp"
#include "core/thread_name.hpp"
#include "updates/update_events.hpp"

// From the build's settings (src/CMakeLists.txt).
#ifndef TARN_UPDATE_ENDPOINT
#define TARN_UPDATE_ENDPOINT ""
#endif
#ifndef TARN_UPDATER_PUBLIC_KEY
#define TARN_UPDATER_PUBLIC_KEY ""
#endif

namespace tarn::updates {

namespace {

// The environment is read only where TARN_TEST_OVERRIDES is compiled in; other builds use the
// built-in value whatever the variable says, which leaves the parameter unused there.
std::string build_setting([[maybe_unused]] const char* variable, std::string_view built_in) {
#ifdef TARN_TEST_OVERRIDES
  // Test builds point the updater at a loopback fake signed with a test key.
  if (const char* set = std::getenv(variable); set != nullptr && *set != '\0') return set;
#endif
  return std::string(built_in);
}

}  // namespace

std::string update_error_text(const UpdateError& error) {
  if (std::holds_alternative<update_error::Unsupported>(error)) return "this copy of Tarn cannot update itself";
  if (std::holds_alternative<update_error::NoUpdate>(error)) return "there is no update to install";
  return "the update could not be installed: " + std::get<update_error::Updater>(error).detail;
}

// Existence alone is not enough: a folder passes stat and is then refused by S_ISREG.
std::optional<std::filesystem::path> running_appimage() {
  const char* set = std::getenv("APPIMAGE");
  if (set == nullptr || *set == '\0') return std::nullopt;
  struct stat info {};
  if (::stat(set, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return std::filesystem::path(set);
}

std::expected<UpdaterSettings, std::string> build_updater_settings() {
  UpdaterSettings settings;
  settings.current_version = std::string(kPackageDetails.version_text);
  const std::string endpoint = build_setting("TARN_TEST_UPDATE_ENDPOINT", TARN_UPDATE_ENDPOINT);
  if (endpoint.empty()) return std::unexpected("no update endpoint is configured");
  settings.endpoints.push_back(endpoint);
  settings.pubkey = build_setting("TARN_UPDATER_PUBLIC_KEY", TARN_UPDATER_PUBLIC_KEY);
  // A key that cannot be read would fail every install: refuse it at once.
  if (auto key = browser::read_public_key(settings.pubkey.empty() ? std::nullopt : std::optional(settings.pubkey));
      !key) {
    return std::unexpected("the updater's public key is unusable: " + browser::engine_error_message(key.error()));
  }
  return settings;
}

UpdateService::UpdateService(AppHandle app, std::optional<std::filesystem::path> appimage, UpdaterSource updater)
    : app_(std::move(app)),
      appimage_(std::move(appimage)),
      updater_(std::move(updater)),
      current_version_(kPackageDetails.version_text),
      phase_(appimage_ ? UpdatePhase{phase::Idle{}} : UpdatePhase{phase::Unsupported{}}) {}

std::shared_ptr<UpdateService> UpdateService::from_environment(AppHandle app) {
  return std::make_shared<UpdateService>(std::move(app), running_appimage(), build_updater_settings);
}

// The caller must hold lock_. The mutex is not recursive, so calling status() from a locked
// section would deadlock.
UpdateStatus UpdateService::copy_locked() const { return {current_version_, checked_at_, phase_}; }

UpdateStatus UpdateService::status() const {
  std::lock_guard hold(lock_);
  return copy_locked();
}

// Testing the phase and setting Checking happen under one lock, so of two checks started together
// only one goes on. Downloading and ReadyToRestart refuse as well, because a check would overwrite
// the phase of the install.
bool UpdateService::begin_check() {
  UpdateStatus copy;
  {
    std::lock_guard hold(lock_);
    if (std::holds_alternative<phase::Checking>(phase_) || std::holds_alternative<phase::Downloading>(phase_) ||
        std::holds_alternative<phase::ReadyToRestart>(phase_)) {
      return false;
    }
    phase_ = phase::Checking{};
    copy = copy_locked();
  }
  // Published with the lock released, so a listener that calls status() in answer does not
  // deadlock.
  publish_status(copy);
  return true;
}

UpdateStatus UpdateService::finish_check(std::optional<FoundRelease> release, UpdatePhase phase,
                                         std::string checked_at) {
  UpdateStatus copy;
  {
    std::lock_guard hold(lock_);
    // The time is set in both branches: the check did end, even where an install keeps its phase.
    checked_at_ = std::move(checked_at);
    if (std::holds_alternative<phase::Checking>(phase_)) {
      pending_update_ = std::move(release);
      phase_ = std::move(phase);
    } else {
      // An install took the earlier found release while this check ran: its
      // phase stands, and no release is held that a second install could
      // download beside it or after it ended.
      pending_update_.reset();
    }
    copy = copy_locked();
  }
  publish_status(copy);
  return copy;
}

// Emptying the pending release and entering Downloading are one step under the lock. Two installs
// therefore cannot get the same release, and a check that ends later finds the phase changed and
// leaves it alone.
std::expected<FoundRelease, UpdateError> UpdateService::take_pending_update() {
  FoundRelease release;
  UpdateStatus copy;
  {
    std::lock_guard hold(lock_);
    if (!pending_update_) return std::unexpected(update_error::NoUpdate{});
    release = std::move(*pending_update_);
    pending_update_.reset();
    phase_ = phase::Downloading{release.version, std::nullopt};
    copy = copy_locked();
  }
  publish_status(copy);
  return release;
}

UpdateStatus UpdateService::set_phase(UpdatePhase phase) {
  UpdateStatus copy;
  {
    std::lock_guard hold(lock_);
    phase_ = std::move(phase);
    copy = copy_locked();
  }
  publish_status(copy);
  return copy;
}

void UpdateService::publish_status(const UpdateStatus& status) {
  // A lost event leaves the state as it is; the screen reads it again.
  (void)events::emit_json(app_, kUpdateStatusChangedEvent, tarn_core::json::to_json(UpdateStatusChanged{status}));
}

UpdateStatus UpdateService::check() {
  // A copy that cannot update stops at supported() and publishes nothing. A refused begin_check
  // answers with the status as it stands, for example Checking while another check runs.
  if (!supported() || !begin_check()) return status();
  // From here on each way out must go through finish_check; otherwise the phase would stay
  // Checking and refuse all later checks.
  auto settings = updater_();
  if (!settings) {
    std::fprintf(stderr, "tarn: update check failed: %s\n", settings.error().c_str());
    return finish_check(std::nullopt, phase::Failed{}, rfc3339_utc(std::chrono::system_clock::now()));
  }
  auto outcome = check_for_release(*settings);
  std::string checked_at = rfc3339_utc(std::chrono::system_clock::now());
  if (!outcome) {
    std::fprintf(stderr, "tarn: update check failed: %s\n", outcome.error().c_str());
    return finish_check(std::nullopt, phase::Failed{}, std::move(checked_at));
  }
  // The outcome has two layers: an error means the check failed, an empty value means there is
  // nothing newer.
  if (!*outcome) return finish_check(std::nullopt, phase::UpToDate{}, std::move(checked_at));
  FoundRelease& found = **outcome;
  // Copies the texts it needs before the release is moved into finish_check below.
  phase::Available available{found.version, found.notes,
                             found.pub_date ? rfc3339_utc_seconds(*found.pub_date) : std::nullopt};
  return finish_check(std::move(found), std::move(available), std::move(checked_at));
}

void spawn_update_checks(std::shared_ptr<UpdateService> service, std::shared_ptr<config::ConfigStore> settings) {
  try {
    // The detached thread owns shared references to both objects, so they stay alive as long as it
    // runs.
    std::thread([service = std::move(service), settings = std::move(settings)] {
      tarn_core::name_this_thread("update-checks");
      std::this_thread::sleep_for(std::chrono::seconds(20));
      for (;;) {
        // The setting is read anew in each round, so switching it takes effect at the next round
        // without a restart. The result is dropped because check() has already published it.
        if (settings && settings->snapshot_config().updates.check_automatically) (void)service->check();
        std::this_thread::sleep_for(std::chrono::hours(6));
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without the thread only checks by hand run.
  }
}

}  // namespace tarn::updates
