#pragma once
// The engine release an installed Tarn carries beside its executable, put
// into the home folder's engine folder when none as new is there, so the
// browser works with nothing downloaded.

#include <expected>
#include <filesystem>

#include "browser/engine_files.hpp"

namespace tarn::browser {

/// Copies the release folder `shipped` into the engine folder of `home` and
/// makes it "current", unless its "engine.json" does not speak this program's
/// protocol with a version, or the engine there is ready and not older. True
/// when it installed; no shipped release is no failure.
std::expected<bool, EngineError> install_shipped_engine(const std::filesystem::path& home,
                                                        const std::filesystem::path& shipped);

}  // namespace tarn::browser
