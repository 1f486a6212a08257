#pragma once
// The one failure of every worktree file operation (paths, text, images,
// listing, search, create, rename, delete). Its message is what the UI shows.

#include <cstdint>
#include <string>
#include <system_error>

namespace tarn_core::files {

struct FileError {
  enum class Kind {
    InvalidPath,      // "not a valid path inside the worktree: {path}"
    NotFound,         // "{path} does not exist"
    NotAFolder,       // "{path} is not a folder"
    OutsideWorktree,  // "{path} points outside the worktree"
    NotAFile,         // "{path} is not a file"
    TooLarge,         // "{path} is larger than the {limit} bytes Tarn opens as text"
    NotText,          // "{path} is not a text file Tarn can edit"
    Changed,          // "{path} changed on disk since it was opened"
    Io,               // "could not read {path}: {detail}"
  };
  Kind kind = Kind::Io;
  std::string path;            // as the caller gave it (a name for create)
  std::uint64_t limit = 0;     // TooLarge: the byte limit
  std::string detail;          // Io: the system error's text

  static FileError of(Kind kind, std::string path) { return {kind, std::move(path), 0, {}}; }
  static FileError too_large(std::string path, std::uint64_t limit) {
    return {Kind::TooLarge, std::move(path), limit, {}};
  }
  static FileError io(std::string path, std::string detail) { return {Kind::Io, std::move(path), 0, std::move(detail)}; }
  /// An Io failure with the system's text for `code` ("File exists (os error 17)").
  static FileError io(std::string path, const std::error_code& code);

  /// The display text shown to the user.
  std::string message() const;
  bool operator==(const FileError&) const = default;
};

/// The system's text for an error number, with the number: "File exists (os error 17)".
std::string system_error_text(int error_number);
/// `system_error_text` for a system or generic error, the code's own message for any other.
std::string error_code_text(const std::error_code& code);

}  // namespace tarn_core::files
