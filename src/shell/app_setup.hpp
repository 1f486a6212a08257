#pragma once
// The ordered start-up of the desktop backend, run once on the main thread
// before any command is handled.

#include <expected>
#include <string>

#include "app/app_handle.hpp"
#include "app/events.hpp"

namespace tarn::shell {

/// Builds and registers the shared services in their fixed order. Fails with
/// a text when a step that must succeed (the user home) does not.
std::expected<void, std::string> app_setup(AppHandle& app, const events::EventSet& event_set);

}  // namespace tarn::shell
