/*
 * Carries out engine install, removal, status and cancel on BrowserService and exposes each as an
 * ipc command. Install and removal share one atomic busy flag, taken through a guard that refuses
 * a second holder instead of waiting, so the two never change the engine folder together. Status
 * and cancel bypass the flag and are answered while an install runs. Failures travel back as
 * EngineError values; install progress goes out as events beside the reply.
 */
#include "browser/engine_commands.hpp"

#include "base/events.hpp"
#include "browser/engine_build.hpp"
#include "browser/engine_manifest.hpp"
#include "core/text_rules.hpp"

namespace tarn::browser {

namespace e = engine_error;
using ipc::RunMode;

namespace {

/// Owns the install guard from a successful take until it goes; an install
/// arms its stop switch for as long.
class EngineGuard {
 public:
  // The exchange tests and sets the flag in one step, so of two racing threads only one reads
  // false and owns it. The loser gets a null stop and cannot arm or finish the switch of the
  // install under way. Members are initialised in declaration order, so owned_ must stay declared
  // before stop_, which reads it.
  explicit EngineGuard(std::atomic<bool>& busy, http::TransferStop* stop = nullptr)
      : busy_(busy), owned_(!busy.exchange(true)), stop_(owned_ ? stop : nullptr) {
    if (stop_) stop_->arm();
  }
  // The switch is finished before the flag is freed; the other way round, a new install could arm
  // it and then have this guard finish it.
  ~EngineGuard() {
    if (stop_) stop_->finish();
    if (owned_) busy_.store(false);
  }
  EngineGuard(const EngineGuard&) = delete;
  EngineGuard& operator=(const EngineGuard&) = delete;
  bool owned() const { return owned_; }

 private:
  std::atomic<bool>& busy_;
  bool owned_;
  http::TransferStop* stop_;
};

}  // namespace

EngineStatus BrowserService::engine_status() const { return browser::engine_status(home_); }

std::expected<EngineStatus, EngineError> BrowserService::engine_install(bool force,
                                                                        const EngineProgressFn& on_progress) {
  if (!kEngineBuiltForThisComputer) return std::unexpected(EngineError{e::Unsupported{}});
  EngineGuard guard(engine_busy_, &engine_stop_);
  if (!guard.owned()) return std::unexpected(EngineError{e::Busy{}});
  // The callback asks for the host link each time it is called, so it sees a browser that started
  // or closed during the install.
  EngineInstall install{home_, manifest_address(engine_download_base()), engine_key_, force,
                        [host = host_] { return host->host_link() != nullptr; }};
  install.stop = &engine_stop_;
  if (auto installed = install_engine(install, on_progress); !installed) {
    return std::unexpected(std::move(installed.error()));
  }
  // A browser that failed for want of this engine can be opened again; a
  // running one keeps the engine it started with.
  if (host_->clear_failure()) {
    std::lock_guard state(state_lock_);
    publish_locked();
  }
  return engine_status();
}

std::expected<EngineStatus, EngineError> BrowserService::engine_remove() {
  EngineGuard guard(engine_busy_);
  if (!guard.owned()) return std::unexpected(EngineError{e::Busy{}});
  // Closed only once the guard is held, so a refused removal leaves a running browser alone.
  close_browser();
  if (auto removed = remove_engine_files(home_); !removed) {
    // Only an error code comes back, so the message names the whole engine folder rather than the
    // entry that failed.
    return std::unexpected(EngineError{
        e::WriteFailed{tarn_core::text::lossy_utf8(engine_dir(home_).native()), removed.error()}});
  }
  return engine_status();
}

// Takes no guard, since the install it is meant to stop is holding it.
void BrowserService::engine_cancel() { engine_stop_.stop(); }

// Blocking like the other two: it reads the disk. It never fails.
std::expected<EngineStatus, EngineError> browser_engine_status(ipc::State<BrowserService> service) {
  return service->engine_status();
}

std::expected<EngineStatus, EngineError> browser_engine_install(bool force, AppHandle app,
                                                                ipc::State<BrowserService> service) {
  return service->engine_install(force, [app](const EngineProgress& progress) mutable {
    // A lost progress event must not stop the install.
    (void)events::emit_json(app, kBrowserEngineProgressEvent,
                            tarn_core::json::to_json(BrowserEngineProgress{progress}));
  });
}

std::expected<EngineStatus, EngineError> browser_engine_remove(ipc::State<BrowserService> service) {
  return service->engine_remove();
}

void browser_engine_cancel(ipc::State<BrowserService> service) { service->engine_cancel(); }

constinit const ipc::CommandEntry kBrowserEngineStatusCommand = ipc::command<&browser_engine_status>(
    {.name = "browser_engine_status",
     .run = RunMode::Blocking,
     .doc = "Whether the browser engine is installed and fits this app."});
constinit const ipc::CommandEntry kBrowserEngineInstallCommand = ipc::command<&browser_engine_install>(
    {.name = "browser_engine_install",
     .args = {"force"},
     .run = RunMode::Blocking,
     .doc = "Downloads the engine and puts it in place, reporting progress as events. With `force`, an\n"
            "engine of the same version is installed again."});
constinit const ipc::CommandEntry kBrowserEngineRemoveCommand = ipc::command<&browser_engine_remove>(
    {.name = "browser_engine_remove",
     .run = RunMode::Blocking,
     .doc = "Stops the browser and removes the engine's files."});
constinit const ipc::CommandEntry kBrowserEngineCancelCommand = ipc::command<&browser_engine_cancel>(
    {.name = "browser_engine_cancel",
     .doc = "Stops the engine install under way, which then fails with \"the engine install was cancelled\"; "
            "nothing happens when none runs."});

}  // namespace tarn::browser
