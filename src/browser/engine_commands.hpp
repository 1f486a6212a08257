/*
 * Declares what the ipc layer needs to drive the engine: plain functions that take the service as
 * ipc state and forward to it, and a command entry wrapping each one. The entries are extern, so a
 * command list can refer to them while their definitions stay in one source file. Install progress
 * is not part of the reply but goes out as separate events.
 */
#pragma once
// The engine's commands: its status, its install with progress events, and
// its removal, each one job on the blocking pool, and the cancel of an install.

#include <expected>
#include <string_view>

#include "base/app_handle.hpp"
#include "browser/browser_service.hpp"
#include "browser/engine_installer.hpp"
#include "core/json_record.hpp"
#include "ipc/command.hpp"

namespace tarn::browser {

inline constexpr std::string_view kBrowserEngineProgressEvent = "browser-engine-progress";

struct BrowserEngineProgress {
  // The same constant is used when the event is emitted, so type and event name cannot drift
  // apart.
  static constexpr std::string_view kEventName = kBrowserEngineProgressEvent;
  EngineProgress progress;
  friend bool operator==(const BrowserEngineProgress&, const BrowserEngineProgress&) = default;
};

std::expected<EngineStatus, EngineError> browser_engine_status(ipc::State<BrowserService> service);
std::expected<EngineStatus, EngineError> browser_engine_install(bool force, AppHandle app,
                                                                ipc::State<BrowserService> service);
std::expected<EngineStatus, EngineError> browser_engine_remove(ipc::State<BrowserService> service);
void browser_engine_cancel(ipc::State<BrowserService> service);

extern const ipc::CommandEntry kBrowserEngineStatusCommand;
extern const ipc::CommandEntry kBrowserEngineInstallCommand;
extern const ipc::CommandEntry kBrowserEngineRemoveCommand;
extern const ipc::CommandEntry kBrowserEngineCancelCommand;

}  // namespace tarn::browser

// The progress record nests under one key, as in
// {"progress":{"phase":"done","received":0,"total":0}}.
template <>
struct tarn_core::json::Mapping<tarn::browser::BrowserEngineProgress> {
  using T = tarn::browser::BrowserEngineProgress;
  static constexpr std::string_view name = "BrowserEngineProgress";
  static constexpr std::string_view doc = "Sent while the engine downloads and unpacks.";
  static constexpr auto fields = std::tuple{field("progress", &T::progress)};
};
