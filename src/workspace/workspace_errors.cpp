/*
 * Turns linked folder failures and plain remote failure text into AppError values.
 */
#include "workspace/workspace_errors.hpp"

#include <fmt/format.h>

namespace tarn::workspace {

// The message is formatted at conversion time, so the resulting error carries finished text and no
// longer needs this object or its path.
LinkedFolderError::operator error::AppError() const {
  return error::AppError::Carried{error::IpcErrorKind::LinkedFolder, message()};
}

std::string LinkedFolderError::message() const {
  switch (kind) {
    case Kind::IsRepository:
      return fmt::format("{} is a git repository; add it as a project instead", path);
    case Kind::Overlaps:
      return fmt::format("{} overlaps a folder that is already linked", path);
    case Kind::Mirrored:
      return "this comes from a linked folder on disk; unlink that folder to change it";
    case Kind::NotLinked:
      return "this folder is not linked to a folder on disk";
    case Kind::CannotRead:
      return fmt::format(
          "the linked directory could not be read; reconnect it or restore access and try again: {}", path);
  }
  // Each kind handled above returns from the switch; this covers a value outside them and gives
  // empty text.
  return {};
}

error::AppError remote_failure(std::string text) { return error::AppError::BackgroundTask{std::move(text)}; }

}  // namespace tarn::workspace
