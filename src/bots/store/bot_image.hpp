#pragma once
// Chat pictures: the check that turns an upload into an accepted PNG, and the
// files under a conversation's `images` folder, each named by its id and
// ".png". Links are never followed when a picture is read back.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bots/model/chat_image.hpp"
#include "core/files/file_image.hpp"

namespace tarn::bots {

inline constexpr std::string_view kImageRefused = "attach a valid PNG up to 4 MiB and 4096 pixels per side";
inline constexpr std::string_view kImageUnavailable = "that image is not available in this conversation";
inline constexpr std::size_t kImageByteLimit = 4'194'304;
inline constexpr std::size_t kImageBase64Limit = 5'592'408;
inline constexpr std::uint32_t kImageSideLimit = 4096;
inline constexpr std::size_t kImageDecoderMemory = 83'886'080;

/// The upload as an accepted picture, or kImageRefused whatever step refused it:
/// strict padded Base64, at most 4 MiB, a PNG that decodes within 4096 pixels a
/// side and 80 MiB. The name is cleaned (last path part, no control characters,
/// 120 characters, trimmed; "image.png" when empty).
std::expected<AcceptedImage, std::string> check_image_upload(const ImageUpload& upload);

/// The same check for bytes already decoded, with the media type they came with.
std::expected<AcceptedImage, std::string> check_image_bytes(std::vector<std::uint8_t> bytes, std::string_view mime,
                                                            std::string_view name);

/// Whether `id` is 32 hexadecimal digits (either case).
bool valid_image_id(std::string_view id);

/// The picture's file in the conversation folder; kImageUnavailable for a bad id.
std::expected<std::filesystem::path, std::string> image_path(const std::filesystem::path& conversation,
                                                             std::string_view id);

/// Keeps the picture privately under a new random id; its record for the message.
std::expected<ChatImage, std::string> save_image(const std::filesystem::path& conversation,
                                                 const AcceptedImage& image, std::optional<std::string> provider);

/// The stored PNG bytes; kImageUnavailable when the folder or file is missing
/// or a link, kImageRefused for a file too large or not a PNG.
std::expected<std::vector<std::uint8_t>, std::string> read_image_bytes(const std::filesystem::path& conversation,
                                                                       std::string_view id);

/// The stored picture as "image/png" and Base64, for an engine.
std::expected<tarn_core::files::FileImage, std::string> load_chat_image(const std::filesystem::path& conversation,
                                                                        std::string_view id);

/// Removes the picture's file; a bad id or a failure is ignored.
void delete_image(const std::filesystem::path& conversation, std::string_view id);

}  // namespace tarn::bots
