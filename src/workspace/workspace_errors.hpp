#pragma once
// How the workspace's failures become the command layer's AppError.

#include <string>
#include <string_view>

#include "core/git.hpp"
#include "error/app_error.hpp"
#include "persistence/app_database.hpp"

namespace tarn::workspace {

/// The linked-folder failure; every case reaches the UI as kind linkedFolder.
struct LinkedFolderError {
  enum class Kind { IsRepository, Overlaps, Mirrored, NotLinked, CannotRead };
  Kind kind = Kind::Mirrored;
  std::string path;  // IsRepository, Overlaps, CannotRead: the directory

  /// The English message of the case.
  std::string message() const;
};

/// A git failure as kind git with the runner's text.
error::AppError git_failure(const tarn_core::git::GitError& error);
/// A database failure as kind storage with its message.
error::AppError storage_failure(const persistence::AppDatabaseError& error);
/// A linked-folder failure as kind linkedFolder.
error::AppError linked_failure(LinkedFolderError error);
/// An SSH registry or target refusal: kind internal, "background task failed: {}".
error::AppError remote_failure(std::string text);

}  // namespace tarn::workspace
