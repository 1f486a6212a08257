#pragma once
// The constant context tarn-ide is built with: the shell configuration, the
// asset table, the default window icon and the package details. Built once,
// read-only.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/package_details.hpp"
#include "shell/asset_table.hpp"
#include "shell/window_icon.hpp"

namespace tarn::shell {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Tarn";
  int width = 1280;
  int height = 800;
  int min_width = 900;
  int min_height = 560;
};

/// What packaging makes; data only, nothing at run time acts on it.
struct PackagingConfig {
  bool active = true;
  std::string kinds = "all";  // every package kind of the build platform
  bool update_files = true;   // update archives and their signatures
  std::vector<std::string> icons;
  // Source folder -> folder in the installed program's resource folder.
  std::vector<std::pair<std::string, std::string>> resources;
};

struct UpdaterConfig {
  std::string pubkey;  // Base64 of a minisign public-key file
  std::vector<std::string> endpoints;
  std::string windows_install_mode = "passive";
};

/// How the UI is built and served while developing; no part at run time.
struct UiBuildConfig {
  std::string dev_server;
  std::string before_dev;
  std::string before_build;
  std::string dist;  // relative to the build folder; the asset table's source
};

struct ShellConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::optional<std::string> content_security_policy;
  PackagingConfig packaging;
  UpdaterConfig updater;
  UiBuildConfig build;
  /// The whole document as JSON text; plugin settings are read from it.
  std::string text;
};

struct ApplicationContext {
  ShellConfiguration config;
  const AssetTable* assets = nullptr;
  WindowIcon icon;
  PackageDetails package;
};

/// The configuration as a JSON document: windows leave out the label and
/// address when they are the defaults, plugin settings sit under "plugins".
std::string configuration_text(const ShellConfiguration& config);

/// Assembles the context from constant data; no failure of its own.
ApplicationContext generated_context(const AssetTable& assets);

/// Runs `build` on a new thread with an 8 MiB stack and waits for it. Fails
/// with the text of the step that failed: the thread could not be made, or
/// `build` ended abnormally.
std::expected<ApplicationContext, std::string> build_on_context_thread(
    std::function<ApplicationContext()> build);

}  // namespace tarn::shell
