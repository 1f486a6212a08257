#pragma once
// The self-update state and its checker: whether this copy can replace
// itself, the status the screen shows, and the release the last check found
// until an install takes it. Every change is published as
// "update-status-changed" after the lock is released.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/app_handle.hpp"
#include "updates/update_state.hpp"
#include "updates/updater.hpp"

namespace tarn::config {
class ConfigStore;
}

namespace tarn::updates {

namespace update_error {
struct Unsupported {};
struct NoUpdate {};
struct Updater {
  std::string detail;
};
}  // namespace update_error

struct UpdateError : std::variant<update_error::Unsupported, update_error::NoUpdate, update_error::Updater> {
  using variant::variant;
};

/// "this copy of Tarn cannot update itself" and the other sentences.
std::string update_error_text(const UpdateError& error);

/// The updater as this build configures it, or why it cannot be used.
using UpdaterSource = std::function<std::expected<UpdaterSettings, std::string>()>;

class UpdateService {
 public:
  /// `appimage` is the running AppImage when the copy can replace itself.
  UpdateService(AppHandle app, std::optional<std::filesystem::path> appimage, UpdaterSource updater);

  /// Built from `APPIMAGE` and the build's updater settings.
  static std::shared_ptr<UpdateService> from_environment(AppHandle app);

  bool supported() const { return appimage_.has_value(); }
  const std::optional<std::filesystem::path>& appimage() const { return appimage_; }

  UpdateStatus status() const;
  /// The check; every failure ends in `Failed`.
  UpdateStatus check();
  bool begin_check();
  /// Sets the check's time; its release and phase only while the phase is
  /// still `Checking`, as an install that started meanwhile keeps its own.
  UpdateStatus finish_check(std::optional<FoundRelease> release, UpdatePhase phase, std::string checked_at);
  std::expected<FoundRelease, UpdateError> take_pending_update();
  UpdateStatus set_phase(UpdatePhase phase);
  void publish_status(const UpdateStatus& status);

  /// The updater for an install; the same source the checks use.
  std::expected<UpdaterSettings, std::string> updater() const { return updater_(); }

 private:
  UpdateStatus copy_locked() const;

  AppHandle app_;
  const std::optional<std::filesystem::path> appimage_;
  UpdaterSource updater_;
  mutable std::mutex lock_;
  std::optional<FoundRelease> pending_update_;
  std::string current_version_;
  std::optional<std::string> checked_at_;
  UpdatePhase phase_;
};

/// `APPIMAGE` when it names an existing regular file.
std::optional<std::filesystem::path> running_appimage();

/// The build's endpoint list and key. A test build takes them from
/// TARN_TEST_UPDATE_ENDPOINT and TARN_UPDATER_PUBLIC_KEY when set.
std::expected<UpdaterSettings, std::string> build_updater_settings();

/// Starts the "update-checks" thread: 20 s after start, then every six
/// hours, a check while `updates.checkAutomatically` is on.
void spawn_update_checks(std::shared_ptr<UpdateService> service, std::shared_ptr<config::ConfigStore> settings);

}  // namespace tarn::updates
