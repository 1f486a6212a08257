#pragma once
// The constant context tarn-ide is built with: identity, its one configured
// window, the asset table and the package details. Built once, read-only.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/package_details.hpp"
#include "shell/asset_table.hpp"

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

struct ShellConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
};

struct ApplicationContext {
  ShellConfiguration config;
  const AssetTable* assets = nullptr;
  PackageDetails package;
};

/// Assembles the context from constant data; no failure of its own.
ApplicationContext generated_context(const AssetTable& assets);

/// Runs `build` on a new thread with an 8 MiB stack and waits for it. Fails
/// with the text of the step that failed: the thread could not be made, or
/// `build` ended abnormally.
std::expected<ApplicationContext, std::string> build_on_context_thread(
    std::function<ApplicationContext()> build);

}  // namespace tarn::shell
