#pragma once
// Image files of a worktree for the editor's picture view, as base64.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/files/file_error.hpp"
#include "core/json_record.hpp"

namespace tarn_core::files {

inline constexpr std::size_t kImageLimit = 20971520;  // bytes

struct FileImage {
  std::string mime;
  std::string data;
  bool operator==(const FileImage&) const = default;
};

/// The media type of a path's extension (png, jpg, jpeg, gif, webp, avif,
/// bmp, ico in any case); none for any other.
std::optional<std::string_view> image_mime(std::string_view path);

/// The bytes of an image file of at most 20 MiB, base64; NotText for a path
/// whose extension is not an image's, before the disk is looked at.
std::expected<FileImage, FileError> read_image_file(const std::filesystem::path& worktree, std::string_view path);

}  // namespace tarn_core::files

template <>
struct tarn_core::json::Mapping<tarn_core::files::FileImage> {
  using T = tarn_core::files::FileImage;
  static constexpr std::string_view name = "FileImage";
  static constexpr auto fields =
      std::tuple{field("mime", &T::mime), field("data", &T::data).doc("The file's bytes, base64.")};
};
