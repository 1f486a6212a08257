#pragma once
// Starting Debian's Chromium for the host: headless, rendering in software,
// with a profile and home of its own under the cache folder, and none of the
// background traffic it would otherwise send out.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "core/unique_fd.hpp"

namespace tarn_browser_host {

/// The real Chromium program (not the wrapper script that adds keys and
/// extension flags), else "chromium" on PATH; none when neither is there.
std::optional<std::filesystem::path> find_chromium();

/// The command line after the program. `updater_port` is a loopback port that
/// refuses connections, where the component updater is pointed instead of
/// Google; the sandbox is turned off only for root, which it refuses.
std::vector<std::string> chromium_arguments(const std::filesystem::path& cache, int updater_port, bool as_root);

struct RunningChromium {
  tarn_core::process::Child process;  // in a process group of its own
  tarn_core::UniqueFd to_browser;     // its fd 3
  tarn_core::UniqueFd from_browser;   // its fd 4
  tarn_core::UniqueFd updater_port;   // held so the port stays refusing
};

/// Makes the folders under `cache` and starts Chromium on the debugging pipe.
/// Fails with an English text.
std::expected<RunningChromium, std::string> launch_chromium(const std::filesystem::path& cache);

}  // namespace tarn_browser_host
