#pragma once
// The browser's steps of setup and exit: the engine an installed Tarn
// carries, put into the home folder; the one BrowserService, built from
// the home folder with its events over the application and the frame sink
// the window shell registered, the agents' entry to it, and the browser
// closed at exit.

#include <filesystem>

#include "base/app_handle.hpp"

namespace tarn::browser {

/// Puts the engine release an installed Tarn carries ("engine/release-<version>"
/// in `executable_dir`) into the engine folder of `home` when none as new is
/// there; logs what it did. Call before any host starts.
void install_shipped_engine_at_start(const std::filesystem::path& home, const std::filesystem::path& executable_dir);

/// Builds and registers the BrowserService; no host starts until a command needs one.
void setup_browser_service(AppHandle& app, const std::filesystem::path& home);

/// Builds and registers the agents' way into the browser: the session
/// owners the terminal manager fills and the bridge the hub hands browser
/// tools to, over the registered BrowserService and settings.
void setup_agent_browser_bridge(AppHandle& app);

/// The exit step: shuts the host of the registered service down, if any.
void close_browser_at_exit(AppHandle& app);

}  // namespace tarn::browser
