/*
 * Turns failures into the text the user reads: a system error code becomes words when the
 * FileError is made, and message() later fits the stored path, limit or detail into the sentence
 * for its kind.
 */
#include "core/files/file_error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace tarn_core::files {

std::string system_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

std::string error_code_text(const std::error_code& code) {
  // Both categories hold errno numbers on POSIX, which strerror can name; another category numbers
  // its errors its own way.
  return code.category() == std::system_category() || code.category() == std::generic_category()
             ? system_error_text(code.value())
             : code.message();
}

FileError FileError::io(std::string path, const std::error_code& code) { return io(std::move(path), error_code_text(code)); }

std::string FileError::message() const {
  switch (kind) {
    case Kind::InvalidPath: return fmt::format("not a valid path inside the worktree: {}", path);
    case Kind::NotFound: return fmt::format("{} does not exist", path);
    case Kind::NotAFolder: return fmt::format("{} is not a folder", path);
    case Kind::OutsideWorktree: return fmt::format("{} points outside the worktree", path);
    case Kind::NotAFile: return fmt::format("{} is not a file", path);
    case Kind::TooLarge: return fmt::format("{} is larger than the {} bytes Tarn opens as text", path, limit);
    case Kind::NotText: return fmt::format("{} is not a text file Tarn can edit", path);
    case Kind::Changed: return fmt::format("{} changed on disk since it was opened", path);
    case Kind::Io: return fmt::format("could not read {}: {}", path, detail);
  }
  // Reached only by a value outside the enumeration, since each kind returns above.
  return {};
}

}  // namespace tarn_core::files
