#pragma once
// The linked-folder failure, on its own so that AppError can hold it whole.

#include <string>

namespace tarn::workspace {

/// The linked-folder failure; every case reaches the UI as kind linkedFolder.
struct LinkedFolderError {
  enum class Kind { IsRepository, Overlaps, Mirrored, NotLinked, CannotRead };
  Kind kind = Kind::Mirrored;
  std::string path;  // IsRepository, Overlaps, CannotRead: the directory

  /// The English message of the case.
  std::string message() const;
};

}  // namespace tarn::workspace
