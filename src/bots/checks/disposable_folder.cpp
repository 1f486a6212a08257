/*
 * Makes a uniquely named folder with mkdtemp and ties its removal to the lifetime of the object
 * that holds its path.
 */
#include "bots/checks/disposable_folder.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <system_error>
#include <utility>

namespace tarn::bots::trigger_checks {
namespace fs = std::filesystem;

std::expected<DisposableFolder, std::string> DisposableFolder::create() {
  const char* tmpdir = std::getenv("TMPDIR");
  const fs::path base = tmpdir != nullptr && *tmpdir != '\0' ? fs::path(tmpdir) : fs::path("/tmp");
  // mkdtemp draws the six letters and digits and makes the folder only when it is new.
  std::string name = (base / "tarn-trigger-check-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) {
    return std::unexpected(std::string("Could not create a private checkout for trigger checks."));
  }
  return DisposableFolder(fs::path(std::move(name)));
}

// The source must end up with an empty path, since the destructor takes that to mean it owns
// nothing. Otherwise the moved-from object would delete the folder its successor still uses.
DisposableFolder::DisposableFolder(DisposableFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

DisposableFolder::~DisposableFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace tarn::bots::trigger_checks
