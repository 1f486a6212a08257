#pragma once
// The small pictures of the page list, made from the frames the host paints:
// each thumbnail pixel averages a square block of the frame, so the picture is
// at most 240 pixels wide, and is handed on as Base64 of an RGBA PNG.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarn::browser {

inline constexpr std::uint32_t kThumbnailMaxWidth = 240;
inline constexpr std::chrono::seconds kThumbnailInterval{1};

/// `pixels` are `width` x `height` BGRA pixels. Nothing for an empty picture,
/// a byte count that does not match, or a PNG that cannot be written.
std::optional<std::string> make_thumbnail(std::uint32_t width, std::uint32_t height,
                                          std::span<const std::uint8_t> pixels);

/// A page whose last thumbnail is at least a whole second old, or that has none, gets a new one.
bool thumbnail_due(std::optional<std::chrono::steady_clock::time_point> last, std::chrono::steady_clock::time_point now);

}  // namespace tarn::browser
