#pragma once
// A worktree file as text for the editor, with the content hash that lets a
// save notice another writer's change, and the safe save itself.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/files/file_error.hpp"
#include "core/json_record.hpp"

namespace tarn_core::files {

namespace fs = std::filesystem;

inline constexpr std::size_t kTextLimit = 2097152;  // bytes, both ways
inline constexpr std::size_t kNulProbe = 8000;      // bytes searched for a NUL

/// A file's whole text, byte for byte as stored, and the hash of those bytes.
struct FileText {
  std::string content;
  std::string hash;
  bool operator==(const FileText&) const = default;
};

/// SHA-256 of `bytes` as 64 lowercase hexadecimal digits.
std::string content_hash(std::string_view bytes);

/// Reads at most kTextLimit + 1 bytes of the open file `fd`; TooLarge beyond
/// the limit, Io on a failure. `path` names the file in errors.
std::expected<std::string, FileError> read_current_bytes(int fd, std::string_view path);

/// The text that read_text_file answers, without its hash (for readers that
/// never save); the same errors.
std::expected<std::string, FileError> read_text_content(const fs::path& worktree, std::string_view path);

/// The text of an existing regular file of at most 2 MiB with no NUL in its
/// first 8000 bytes and valid UTF-8 throughout (NotText otherwise).
std::expected<FileText, FileError> read_text_file(const fs::path& worktree, std::string_view path);

/// Replaces an existing regular file with `content` through a temporary file
/// beside it, keeping its permission bits. With `expected_hash`, fails with
/// Changed (leaving the file as it is) when the file's hash differs.
std::expected<FileText, FileError> write_text_file(const fs::path& worktree, std::string_view path,
                                                   std::string_view content,
                                                   const std::optional<std::string>& expected_hash);

}  // namespace tarn_core::files

template <>
struct tarn_core::json::Mapping<tarn_core::files::FileText> {
  using T = tarn_core::files::FileText;
  static constexpr std::string_view name = "FileText";
  static constexpr auto fields = std::tuple{
      field("content", &T::content),
      field("hash", &T::hash)
          .doc("Identifies this exact content. A write names the hash it started from, to notice a change on disk."),
  };
};
