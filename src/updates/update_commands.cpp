/*
 * Puts the update service behind three commands for the screen. Status and check pass straight
 * through to the service, while the install is driven from here: it takes the found release,
 * downloads it with progress, and sets the phase that ends it.
 */
#include "updates/update_commands.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

namespace tarn::updates {

using ipc::RunMode;

error::IpcError to_ipc_error(const UpdateError& error) {
  return {error::IpcErrorKind::Update, update_error_text(error)};
}

std::expected<UpdateStatus, error::IpcError> get_update_status(ipc::State<UpdateService> service) {
  return service->status();
}

std::expected<UpdateStatus, error::IpcError> check_for_updates(ipc::State<UpdateService> service) {
  return service->check();
}

// The release is taken before the settings are read, so a failure from there on has used it up,
// and another check must find it again before a retry. Taking it first also makes a second install
// that overlaps this one end with NoUpdate.
std::expected<UpdateStatus, UpdateError> install_update(ipc::State<UpdateService> service) {
  if (!service->supported()) return std::unexpected(update_error::Unsupported{});
  auto release = service->take_pending_update();
  if (!release) return std::unexpected(std::move(release.error()));
  // Ends an install once the release is taken: the phase must leave Downloading here, since
  // begin_check refuses to start while it stands.
  auto fail = [&](std::string detail) -> std::expected<UpdateStatus, UpdateError> {
    std::fprintf(stderr, "tarn: update install failed: %s\n", detail.c_str());
    (void)service->set_phase(phase::Failed{});
    return std::unexpected(update_error::Updater{std::move(detail)});
  };
  auto settings = service->updater();
  if (!settings) return fail(std::move(settings.error()));
  // The take above published "no percent"; only a changed whole percent follows.
  std::optional<std::uint32_t> last;
  auto installed = download_and_install(*settings, *release, *service->appimage(),
                                        [&](std::uint64_t received, std::optional<std::uint64_t> total) {
                                          const auto percent = progress_percent(received, total);
                                          // Several chunks can fall within one percent; only the
                                          // first is published. With an unknown size the percent
                                          // stays none, equal to the initial value, so nothing
                                          // follows the first event.
                                          if (percent == last) return;
                                          last = percent;
                                          (void)service->set_phase(phase::Downloading{release->version, percent});
                                        });
  if (!installed) return fail(std::move(installed.error()));
  // From this phase on begin_check refuses, so the installed version is not looked up again before
  // the restart.
  return service->set_phase(phase::ReadyToRestart{release->version});
}

constinit const ipc::CommandEntry kGetUpdateStatusCommand =
    ipc::command<&get_update_status>({.name = "get_update_status"});
constinit const ipc::CommandEntry kCheckForUpdatesCommand = ipc::command<&check_for_updates>(
    {.name = "check_for_updates",
     .run = RunMode::Blocking,
     .doc = "Looks for a newer version now. A failed check comes back as the status, not as an error."});
constinit const ipc::CommandEntry kInstallUpdateCommand = ipc::command<&install_update>(
    {.name = "install_update",
     .run = RunMode::Blocking,
     .doc = "Downloads and installs the version the last check found."});

}  // namespace tarn::updates
