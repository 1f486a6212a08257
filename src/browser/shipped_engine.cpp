/*
 * Installs a release folder in stages: check that the shipped one is usable and newer, copy it to
 * a staging folder, rename that into place, then switch "current" to it. Reasons not to install
 * return false, while file errors after that point return an EngineError.
 */
#include "browser/shipped_engine.hpp"

#include "browser/engine_installer.hpp"
#include "browser/engine_manifest.hpp"
#include "core/file_text.hpp"
#include "core/text_rules.hpp"

namespace tarn::browser {

namespace fs = std::filesystem;

namespace {

std::unexpected<EngineError> shipped_write_failed(const fs::path& path, std::error_code error) {
  return std::unexpected(EngineError{engine_error::WriteFailed{tarn_core::text::lossy_utf8(path.native()), error}});
}

}  // namespace

std::expected<bool, EngineError> install_shipped_engine(const fs::path& home, const fs::path& shipped) {
  std::error_code ec;
  if (!fs::is_regular_file(shipped / "tarn-browser-host", ec)) return false;
  const auto text = tarn_core::read_regular_file(shipped / "engine.json");
  if (!text) return false;
  const auto info = tarn_core::json::from_json<Info>(*text);
  if (!info || !info->version || info->protocol != ENGINE_PROTOCOL) return false;
  const EngineStatus status = engine_status(home);
  // All three must hold to skip the install, so an engine that is present but not ready is
  // replaced whatever its version.
  if (status.state == EngineState::Ready && status.version && compare_versions(*status.version, *info->version) >= 0) {
    return false;
  }

  // Staged under the name the downloaded install uses, then renamed whole.
  const fs::path engine = engine_dir(home);
  const fs::path release = engine / ("release-" + *info->version);
  fs::path staging = release;
  staging += ".partial";
  // Clears what an interrupted install may have left, so old files don't mix with the new copy.
  fs::remove_all(staging, ec);
  fs::create_directories(engine, ec);
  if (ec) return shipped_write_failed(engine, ec);
  fs::copy(shipped, staging, fs::copy_options::recursive, ec);
  if (!ec) fs::permissions(staging / "tarn-browser-host", fs::perms(0755), fs::perm_options::replace, ec);
  if (ec) {
    // A separate code keeps the copy's error in ec for the report.
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return shipped_write_failed(staging, ec);
  }
  // A folder of this version may already exist, and a rename cannot replace a directory that has
  // files in it.
  fs::remove_all(release, ec);
  if (!ec) fs::rename(staging, release, ec);
  if (ec) return shipped_write_failed(release, ec);
  if (auto switched = switch_current(home, release); !switched) return std::unexpected(std::move(switched.error()));
  // Called before this program starts a host, so the older releases can go.
  remove_old_releases(engine, release);
  return true;
}

}  // namespace tarn::browser
