#pragma once
// The browser's steps of setup and exit: the one BrowserService, built from
// the home folder with its events over the application and the frame sink
// the window shell registered, and the browser closed at exit.

#include <filesystem>

#include "base/app_handle.hpp"

namespace tarn::browser {

/// Builds and registers the BrowserService; no host starts until a command needs one.
void setup_browser_service(AppHandle& app, const std::filesystem::path& home);

/// The exit step: shuts the host of the registered service down, if any.
void close_browser_at_exit(AppHandle& app);

}  // namespace tarn::browser
