#pragma once
// The linked-folder failure. The errors sit below the workspace, so it
// becomes an AppError as a carried failure of kind linkedFolder.

#include <string>

#include "error/app_error.hpp"

namespace tarn::workspace {

/// The linked-folder failure; every case reaches the UI as kind linkedFolder.
struct LinkedFolderError {
  enum class Kind { IsRepository, Overlaps, Mirrored, NotLinked, CannotRead };
  Kind kind = Kind::Mirrored;
  std::string path;  // IsRepository, Overlaps, CannotRead: the directory

  /// The English message of the case.
  std::string message() const;
  /// Its message, carried with kind linkedFolder.
  operator error::AppError() const;
};

}  // namespace tarn::workspace
