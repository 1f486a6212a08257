#pragma once
// The ordered start-up of the desktop backend, run once on its own thread
// while the first page loads; no command is handled before it has finished.
// A step must not call GTK or WebKit.

#include <expected>
#include <string>

#include "base/app_handle.hpp"
#include "base/events.hpp"

namespace tarn {

/// Builds and registers the shared services in their fixed order. Fails with
/// a text when a step that must succeed (the user home) does not.
std::expected<void, std::string> app_setup(AppHandle& app, const events::EventSet& event_set);

}  // namespace tarn
